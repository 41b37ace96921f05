#include "migration/reports/printable_text.h"

std::u16string MakePrintable(std::u16string_view text, size_t limit) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string out;
  out.reserve(text.size() < limit ? text.size() : limit);
  for (const char16_t c : text) {
    if (c < 32 || c == 127) {
      if (out.size() + 4 > limit) break;
      out.append(u"\\x");
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0xF]);
    } else {
      if (out.size() + 1 > limit) break;
      out.push_back(c);
    }
  }
  return out;
}
