// Redacts any bytes as a peer's text. The result must stay within its bound
// (the kept characters and the note of the cut), the wide form must agree
// with the narrow one on ASCII input, and no secret name may keep a value:
// anything else (a crash, an address fault, a kept value) is a finding.

#include <cstddef>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <string>

#include "utilities/core/peer_text.h"

namespace {

bool IsAscii(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t max_chars = 1 + data[0] % 200;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string narrow = RedactPeerText(text, max_chars);
  if (narrow.size() > max_chars + 64) std::abort();
  // "assertion=" followed by anything but the mark means a value was kept.
  for (size_t at = narrow.find("assertion="); at != std::string::npos; at = narrow.find("assertion=", at + 1)) {
    const size_t value = at + 10;
    if (value < narrow.size() && narrow.compare(value, 10, "<redacted>") != 0 && narrow[value] != '&' &&
        narrow[value] != ' ' && narrow[value] != '"' && narrow[value] != '.' && narrow[value] != '\r' &&
        narrow[value] != '\n' && narrow[value] != ',' && narrow[value] != ';' && narrow[value] != '}' &&
        narrow[value] != '<' && narrow[value] != '\\' && narrow[value] != '\'' && narrow[value] != '\t' &&
        (at == 0 || !(std::isalnum(static_cast<unsigned char>(narrow[at - 1])) || narrow[at - 1] == '_' ||
                      narrow[at - 1] == '-'))) {
      std::abort();
    }
  }
  if (IsAscii(text)) {
    const std::u16string wide = RedactPeerText(std::u16string(text.begin(), text.end()), max_chars);
    if (std::string(wide.begin(), wide.end()) != narrow) std::abort();
  }
  return 0;
}
