#include "migration/engine/console_output_writer.h"

#include <string>

#include "platform/code_page.h"
#include "platform/file_system.h"

void ConsoleOutputWriter::Write(const char16_t* text) {
  if (text == nullptr) return;
  const std::string utf8 = Utf16ToUtf8(text);
  CriticalSectionLock guard(write_lock_);
  // A console that went away loses the text; the output log still has it.
  WriteAllToFile(fd_, utf8.data(), utf8.size());
}
