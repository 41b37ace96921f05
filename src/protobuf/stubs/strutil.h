// Text utilities of the runtime: C-style escaping, integer and
// floating-point text that does not depend on the locale, and joining.
#pragma once

#include <string>

#include "protobuf/stubs/common.h"

namespace vorlix::protobuf {

// Escapes for a C-like string literal: \n \r \t, a backslash before " ' \,
// printable ASCII as it is, every other byte as a backslash and three octal
// digits.
std::string CEscape(const std::string& text);
// The same, but bytes 0x80 and above are copied unchanged.
std::string CEscapeKeepHighBytes(const std::string& text);

// Decodes C escapes from the NUL-terminated source into dest (which may be
// the source itself), NUL-terminates it and returns the bytes written.
int UnescapeCEscapeSequences(const char* source, char* dest);
std::string UnescapeCEscapeString(const std::string& text);

// Integer text. The *BufferRight forms fill a buffer of kInt32BufferRightSize
// (kInt64BufferRightSize) bytes from its end and return the first character;
// the unsigned forms write from the start and return the terminating NUL.
inline constexpr int kInt32BufferRightSize = 12;
inline constexpr int kInt64BufferRightSize = 22;
inline constexpr int kUInt64ToBufferSize = 21;
char* Int32ToBufferRight(int32 value, char* buffer);
char* Int64ToBufferRight(int64 value, char* buffer);
char* UInt32ToBuffer(uint32 value, char* buffer);
char* UInt64ToBuffer(uint64 value, char* buffer);

std::string IntegerToText(int32 value);
std::string IntegerToText(uint32 value);
std::string IntegerToText(int64 value);
std::string IntegerToText(uint64 value);

// Writes exactly `digits` lower-case hexadecimal digits of value and a NUL.
char* HexToBuffer(uint64 value, char* buffer, int digits);

// Shortest of 15 (double) or 6 (float) significant digits that reads back
// as the same value, else 17 (double) or 9 (float); always '.' as radix.
inline constexpr int kDoubleToBufferSize = 32;
inline constexpr int kFloatToBufferSize = 24;
char* DoubleToBuffer(double value, char* buffer);
char* FloatToBuffer(float value, char* buffer);
std::string DoubleToText(double value);
std::string FloatToText(float value);

// Replaces the locale's radix character(s) in printed number text by '.'.
void FixDecimalPoint(char* buffer);

// The text with the '.' at radix_position replaced by the locale's radix.
void LocaliseDecimalPoint(const char* input, const char* radix_position, std::string* output);

// strtod that also accepts '.' as radix in any locale; *end (when given)
// points after the last character parsed.
double ParseDoubleCLocale(const char* text, const char** end);

// Joins the strings of [begin, end) with ", " into *result.
template <typename Iterator>
void JoinStrings(Iterator begin, Iterator end, std::string* result) {
  VX_PB_CHECK(result != NULL);
  result->clear();
  size_t length = 0;
  for (Iterator it = begin; it != end; ++it) {
    if (it != begin) length += 2;
    length += it->size();
  }
  result->reserve(length);
  for (Iterator it = begin; it != end; ++it) {
    if (it != begin) result->append(", ");
    result->append(*it);
  }
}

}  // namespace vorlix::protobuf
