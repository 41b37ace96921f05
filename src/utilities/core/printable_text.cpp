#include "utilities/core/printable_text.h"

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

std::u16string Escape(std::u16string_view text, size_t limit, bool keep_lines) {
  std::u16string out;
  out.reserve(text.size() < limit ? text.size() : limit);
  char16_t escaped[6];
  for (const char16_t c : text) {
    const size_t length = EscapeCharacter(c, keep_lines, escaped);
    const size_t needed = length == 0 ? 1 : length;
    if (out.size() + needed > limit) break;
    if (length == 0) {
      out.push_back(c);
    } else {
      out.append(escaped, length);
    }
  }
  return out;
}

}  // namespace

size_t EscapeCharacter(char16_t c, bool keep_lines, char16_t out[6]) {
  if (keep_lines && (c == u'\n' || c == u'\t')) return 0;
  if (c < 32 || c == 127 || (c <= 0xFF && IsFormatting(c))) {
    out[0] = u'\\';
    out[1] = u'x';
    out[2] = kDigits[c >> 4];
    out[3] = kDigits[c & 0xF];
    return 4;
  }
  if (!IsFormatting(c)) return 0;
  out[0] = u'\\';
  out[1] = u'u';
  for (int i = 0; i < 4; ++i) out[2 + i] = kDigits[(c >> (12 - 4 * i)) & 0xF];
  return 6;
}

std::u16string MakePrintable(std::u16string_view text, size_t limit) { return Escape(text, limit, false); }

std::u16string MakePrintableLines(std::u16string_view text) { return Escape(text, kPrintableNoLimit, true); }
