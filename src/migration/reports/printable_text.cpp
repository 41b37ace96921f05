#include "migration/reports/printable_text.h"

namespace {

constexpr char16_t kDigits[] = u"0123456789abcdef";

// Characters that change how a terminal shows what follows: the C1 controls
// (a single 0x9B is a control sequence introducer) and the marks and
// overrides of the bidirectional algorithm, which make text read in another
// order than it was written.
bool IsFormatting(char16_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::u16string MakePrintable(std::u16string_view text, size_t limit) {
  std::u16string out;
  out.reserve(text.size() < limit ? text.size() : limit);
  for (const char16_t c : text) {
    if (c < 32 || c == 127 || (c <= 0xFF && IsFormatting(c))) {
      if (out.size() + 4 > limit) break;
      out.append(u"\\x");
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0xF]);
    } else if (IsFormatting(c)) {
      if (out.size() + 6 > limit) break;
      out.append(u"\\u");
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(c >> shift) & 0xF]);
    } else {
      if (out.size() + 1 > limit) break;
      out.push_back(c);
    }
  }
  return out;
}
