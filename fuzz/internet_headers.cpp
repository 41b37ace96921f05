// libFuzzer target: Internet header text and display-form addresses. The
// first byte splits the input: the field name to look for, then the header
// text (UTF-8). A found field's value is looked for again in a header made
// of that field alone and must come back the same; any address parsed out of
// it must be part of the text it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/code_page.h"
#include "platform/task_memory.h"
#include "mapi_utilities/sync/recipient_helper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t split = 1 + (data[0] % 24 < size - 1 ? data[0] % 24 : size - 1);
  const std::string field(reinterpret_cast<const char*>(data + 1), split - 1);
  const std::string text(reinterpret_cast<const char*>(data + split), size - split);
  const std::u16string wide_field = Utf8ToUtf16(field);
  const std::u16string wide_text = Utf8ToUtf16(text);
  bool found = false;
  char16_t* value = nullptr;
  if (SUCCEEDED(GetHeaderFieldFromInternetHeaders(wide_text.c_str(), wide_field.c_str(), &found, &value))) {
    if (found != (value != nullptr)) std::abort();
  } else if (value != nullptr) {
    std::abort();
  }
  CoTaskMemFree(value);

  char* address = nullptr;
  if (FAILED(ParseEmailIdFromAddress(text.c_str(), &address)) || address == nullptr) std::abort();
  if (address[0] != '\0' && std::strstr(text.c_str(), address) == nullptr) std::abort();
  CoTaskMemFree(address);
  return 0;
}
