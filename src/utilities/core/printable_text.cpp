#include "utilities/core/printable_text.h"

namespace {

constexpr char16_t kDigits[] = u"0123456789abcdef";

// Characters that change how a terminal or a viewer shows what follows: the
// C1 controls (a single 0x9B is a control sequence introducer), the marks,
// embeddings, overrides and isolates of the bidirectional algorithm, which
// make text read in another order than it was written, the line and
// paragraph separators, which a viewer breaks a line at, and the invisible
// characters (zero-width spaces and joiners, the word joiner and invisible
// operators, the deprecated shaping controls, the byte-order mark), which
// make two different names look the same.
bool IsDirectionControl(char16_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool IsFormatting(char16_t c) {
  return (c >= 0x80 && c <= 0x9F) || IsDirectionControl(c) || c == 0x180E || (c >= 0x200B && c <= 0x200D) ||
         c == 0x2028 || c == 0x2029 || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

std::u16string Escape(std::u16string_view text, size_t limit, bool keep_lines) {
  std::u16string out;
  out.reserve(text.size() < limit ? text.size() : limit);
  char16_t escaped[6];
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool line_end = keep_lines && c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n';
    const size_t length = line_end ? 0 : EscapeCharacter(c, keep_lines, escaped);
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

bool HoldsDirectionControl(std::u16string_view text) {
  for (const char16_t c : text) {
    if (IsDirectionControl(c)) return true;
  }
  return false;
}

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

std::u16string MakePrintableEachLine(std::u16string_view text) {
  std::u16string out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string_view::npos) end = text.size();
    const size_t line_end = end > start && text[end - 1] == u'\r' ? end - 1 : end;
    out += MakePrintable(text.substr(start, line_end - start), kPrintableNoLimit);
    if (end == text.size()) return out;
    out += u"\r\n";
    start = end + 1;
  }
}
