#include "migration/engine/failed_item_line.h"

#include "migration/engine/migration_output_writer.h"
#include "migration_db/error_code_text.h"
#include "migration/engine/output_messages.h"
#include "platform/win_format.h"
#include "utilities/core/printable_text.h"
#include "utilities/core/tracer.h"

namespace {
std::u16string ItemName(const char16_t* noun, const char16_t* name, const char16_t* id) {
  const bool named = name != nullptr && name[0] != u'\0';
  const std::u16string item = named ? std::u16string(noun) + u" '" + name + u"'"
                                    : std::u16string(noun) + u" with id " + (id != nullptr ? id : u"");
  return MakePrintable(item, kPrintableNoLimit);
}
}  // namespace

std::u16string FailedItemLine(const char16_t* noun, const char16_t* name, const char16_t* id, const char16_t* folder,
                              const char16_t* store, HRESULT result) {
  std::u16string line;
  FormatWide(&line, u"Failure: %s of folder %s for store=%s Error: %08x", ItemName(noun, name, id).c_str(),
             folder != nullptr ? folder : u"", store != nullptr ? store : u"", static_cast<uint32_t>(result));
  return line;
}

std::u16string RepairedItemLine(const char16_t* noun, const char16_t* name, const char16_t* id,
                                const char16_t* folder, const char16_t* store) {
  std::u16string line;
  FormatWide(&line,
             u"Warning: %s of folder %s for store=%s: one changed bit of its data in the file was set back from its "
             u"checksum before it was read.",
             ItemName(noun, name, id).c_str(), folder != nullptr ? folder : u"", store != nullptr ? store : u"");
  return line;
}

std::u16string UnreadFolderLine(const std::u16string& subject, HRESULT result) {
  std::u16string line = FailureCauseLine(subject, result);
  if (line.empty()) line = u"Failure: " + subject + u" could not be read. Error: " + ErrorCodeTextWide(result);
  return line;
}

void TellFailedItem(const char* function, unsigned category, const std::u16string& line) {
  TRACE_LINE(function, TRACE_LEVEL_ERROR, category, u"%s", line.c_str());
  NotifyGlobalOutputWriter(kOutputMessageText, line.c_str());
}
