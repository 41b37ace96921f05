#include "utilities/core/trace_line.h"

#include <cstring>

#include "platform/code_page.h"
#include "utilities/core/printable_text.h"

void TraceLine::AppendChar(char16_t c) {
  if (size_ >= kUnits) {
    overflow_ = true;
    return;
  }
  units_[size_++] = c;
}

void TraceLine::AppendText(std::u16string_view text) {
  if (text.size() > kUnits - size_) {
    overflow_ = true;
    text = text.substr(0, kUnits - size_);
  }
  std::memcpy(units_ + size_, text.data(), text.size() * sizeof(char16_t));
  size_ += text.size();
}

void TraceLine::AppendUtf8(const char* text) {
  size_t i = 0;
  for (; text[i] != '\0' && static_cast<unsigned char>(text[i]) < 0x80; ++i) AppendChar(static_cast<char16_t>(text[i]));
  if (text[i] != '\0') AppendText(Utf8ToUtf16(text + i));
}

void TraceLine::AppendNumber(int64_t value, int width, char pad, bool plus, unsigned base) {
  const bool negative = value < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char digits[24];
  int count = 0;
  do {
    digits[count++] = "0123456789abcdef"[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  const char sign = negative ? '-' : (plus ? '+' : '\0');
  int fill = width - count - (sign != '\0' ? 1 : 0);
  if (pad != '0') {
    for (; fill > 0; --fill) AppendChar(u' ');
  }
  if (sign != '\0') AppendChar(static_cast<char16_t>(sign));
  for (; fill > 0; --fill) AppendChar(u'0');
  while (count > 0) AppendChar(static_cast<char16_t>(digits[--count]));
}

void TraceLine::Finish(std::u16string_view message, size_t limit) {
  if (limit > kUnits - 2) limit = kUnits - 2;
  // Names from outside reach the trace through its messages: a terminal's
  // control characters in them are written visibly (line feeds and tabs of
  // the message's own layout stay, a carriage return before a line feed
  // too), so that reading the trace on a console
  // never rings, colours or rewrites it. An escape is never cut in two.
  char16_t escaped[6];
  for (size_t i = 0; i < message.size(); ++i) {
    const char16_t c = message[i];
    const bool line_end = c == u'\r' && i + 1 < message.size() && message[i + 1] == u'\n';
    const size_t length = line_end ? 0 : EscapeCharacter(c, true, escaped);
    const size_t needed = length == 0 ? 1 : length;
    if (size_ + needed > limit) break;
    if (length == 0) {
      units_[size_++] = c;
    } else {
      AppendText(std::u16string_view(escaped, length));
    }
  }
  AppendChar(u'\r');
  AppendChar(u'\n');
}

std::string_view TraceLine::Utf8() {
  size_t i = 0;
  for (; i < size_ && units_[i] < 0x80; ++i) bytes_[i] = static_cast<char>(units_[i]);
  if (i == size_) return std::string_view(bytes_, size_);  // ASCII: one byte a unit, within kBytes
  wide_spill_ = Utf16ToUtf8(std::u16string_view(units_, size_));
  if (wide_spill_.size() > kBytes) {
    size_t cut = kBytes - 2;
    while (cut > 0 && (static_cast<unsigned char>(wide_spill_[cut]) & 0xC0) == 0x80) --cut;
    wide_spill_.resize(cut);
    wide_spill_ += "\r\n";
  }
  return wide_spill_;
}
