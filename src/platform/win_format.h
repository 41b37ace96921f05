// printf-style formatting with the Windows conventions that every format of the
// system follows, for char16_t and char formats.
//
// In a wide (char16_t) format "%s" and "%ls" take wide text and "%S" and "%hs"
// 8-bit text (decoded as UTF-8); in an 8-bit format "%s" and "%hs" take 8-bit
// text and "%S" and "%ls" wide text (encoded as UTF-8). "%c" follows the same
// rule. Sizes: "%d" and "%ld" are 32-bit, "%hd" 16-bit, "%lld", "%I64d" and
// "%I64u" 64-bit, "%Iu" and "%zu" size_t. "%p" prints 16 upper-case digits.
// Conversions: d i u o x X c s p f F e E g G a A and "%%"; flags "-+ #0",
// width and precision (also "*"). "%n" and anything else make the whole call
// fail. A null string argument prints "(null)". Precision bounds how much of a
// string argument is read, so unterminated buffers are safe with "%.*s".
#pragma once

#include <cstdarg>
#include <string>

// Appends the formatted text to *out and returns the number of code units
// appended, or -1 for a malformed format (then *out is unchanged).
int FormatWideV(std::u16string* out, const char16_t* format, va_list args);
int FormatNarrowV(std::string* out, const char* format, va_list args);
int FormatWide(std::u16string* out, const char16_t* format, ...);
int FormatNarrow(std::string* out, const char* format, ...);
