// One trace line built in fixed buffers: the wide text (prefix, message cut
// to the line's size, "\r\n") and the UTF-8 bytes that go to the trace file.
// Lines of ASCII text, the common case, never touch the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TraceLine {
 public:
  // The wide line with its "\r\n" and a terminator, and its UTF-8 form.
  static constexpr size_t kUnits = 2048;
  static constexpr size_t kBytes = 3072;

  void Clear() {
    size_ = 0;
    overflow_ = false;
  }

  void AppendChar(char16_t c);
  void AppendText(std::u16string_view text);
  void AppendText(const char16_t* text) { AppendText(std::u16string_view(text)); }
  // 8-bit text decoded as UTF-8 (malformed bytes become U+FFFD).
  void AppendUtf8(const char* text);
  // An integer as printf prints it with a width, space or zero padding, an
  // optional forced sign and base 10 or 16 (lower-case digits).
  void AppendNumber(int64_t value, int width, char pad, bool plus, unsigned base);

  // Whether a piece did not fit the line.
  bool overflowed() const { return overflow_; }
  size_t size() const { return size_; }

  // Appends as much of the message as keeps the line within `limit` units,
  // then "\r\n".
  void Finish(std::u16string_view message, size_t limit);

  // The line in UTF-8, cut at a character boundary so that it and its final
  // "\r\n" stay within kBytes. Valid until the next change of the line.
  std::string_view Utf8();

 private:
  char16_t units_[kUnits];
  size_t size_ = 0;
  bool overflow_ = false;
  char bytes_[kBytes];
  std::string wide_spill_;  // the UTF-8 form of a line with non-ASCII text
};
