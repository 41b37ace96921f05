/*
 * Converts between values and their text: C escapes, integers, hexadecimal digits and
 * floating-point numbers. The integer functions share one digit writer that works from right to
 * left, and the std::string forms wrap the buffer forms. The floating-point functions use the C
 * library, whose radix character follows the locale, so printing replaces that character by '.'
 * afterwards and parsing puts it in before a second attempt. Callers supply buffers of the sizes
 * named in the header; the writers do not check them.
 */
#include "protobuf/stubs/strutil.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace vorlix::protobuf {

namespace {

std::string CEscapeInternal(const std::string& text, bool keep_high_bytes) {
  std::string result;
  // The worst case is four characters per byte, as in \001, so the result does not reallocate
  // while it grows.
  result.reserve(4 * text.size() + 1);
  // Reading the bytes as unsigned keeps 0x80 and above positive, which the range tests and the
  // octal output rely on.
  for (unsigned char c : text) {
    switch (c) {
      case '\n':
        result += "\\n";
        break;
      case '\r':
        result += "\\r";
        break;
      case '\t':
        result += "\\t";
        break;
      case '\"':
        result += "\\\"";
        break;
      case '\'':
        result += "\\\'";
        break;
      case '\\':
        result += "\\\\";
        break;
      default:
        if ((c >= 0x20 && c <= 0x7E) || (keep_high_bytes && c >= 0x80)) {
          result += static_cast<char>(c);
        } else {
          char octal[5];
          // Always three digits, so a digit that follows cannot be read as part of the escape:
          // byte 1 and then '2' becomes \0012.
          std::snprintf(octal, sizeof(octal), "\\%03o", c);
          result += octal;
        }
        break;
    }
  }
  return result;
}

bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

const char kTwoDigits[] =
    "0001020304050607080910111213141516171819"
    "2021222324252627282930313233343536373839"
    "4041424344454647484950515253545556575859"
    "6061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of value right to left before `end`.
char* UnsignedDigitsRight(uint64 value, char* end) {
  char* p = end;
  // Two digits per division: 1234 writes "34", leaves 12 and then writes "12". Zero still gives
  // one digit, and no NUL is written.
  while (value >= 100) {
    p -= 2;
    std::memcpy(p, kTwoDigits + 2 * (value % 100), 2);
    value /= 100;
  }
  if (value >= 10) {
    p -= 2;
    std::memcpy(p, kTwoDigits + 2 * value, 2);
  } else {
    *--p = static_cast<char>('0' + value);
  }
  return p;
}

// Right-aligned signed digits; the most negative value is never negated:
// its last digit comes from value + 10.
template <typename Signed>
char* SignedToBufferRight(Signed value, char* buffer, int nul_index) {
  char* p = buffer + nul_index;
  *p = '\0';
  if (value >= 0) {
    return UnsignedDigitsRight(static_cast<uint64>(value), p);
  }
  // One-digit values are handled apart because value + 10 would be positive for them and the
  // remainder below negative.
  if (value > -10) {
    *--p = static_cast<char>('0' - value);
  } else {
    // For -123, last is 113: its final digit 3 is written, and 113 / 10 + 1 = 12 supplies the
    // digits before it.
    Signed last = -(value + 10);
    *--p = static_cast<char>('0' + last % 10);
    p = UnsignedDigitsRight(static_cast<uint64>(last / 10 + 1), p);
  }
  *--p = '-';
  return p;
}

bool IsFloatTextChar(char c) { return (c >= '0' && c <= '9') || c == 'e' || c == 'E' || c == '+' || c == '-'; }

// Reads the text back as a float: false when it is empty, is not consumed
// entirely or sets errno.
bool ReadBackFloat(const char* text, float* value) {
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // look like a failure.
  errno = 0;
  char* end = nullptr;
  *value = static_cast<float>(std::strtod(text, &end));
  return *text != '\0' && *end == '\0' && errno == 0;
}

// Writes the three texts of values without digits; false for finite values.
template <typename Number>
bool SpecialNumberText(Number value, char* buffer) {
  if (value == std::numeric_limits<Number>::infinity()) {
    std::strcpy(buffer, "inf");
  } else if (value == -std::numeric_limits<Number>::infinity()) {
    std::strcpy(buffer, "-inf");
  } else if (std::isnan(value)) {
    std::strcpy(buffer, "nan");
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string CEscape(const std::string& text) { return CEscapeInternal(text, false); }

std::string CEscapeKeepHighBytes(const std::string& text) { return CEscapeInternal(text, true); }

// An escape takes at least two characters and yields at most one byte, so the write position does
// not overtake the read position; this is what makes decoding in place work. The result may
// contain NUL bytes, so callers need the returned length.
int UnescapeCEscapeSequences(const char* source, char* dest) {
  char* d = dest;
  const char* p = source;
  // In place, the leading run without escapes stays where it is.
  while (p == d && *p != '\0' && *p != '\\') {
    ++p;
    ++d;
  }
  while (*p != '\0') {
    if (*p != '\\') {
      *d++ = *p++;
      continue;
    }
    // Each case leaves p on the last character of its escape; the increment after the switch steps
    // past it.
    switch (*++p) {
      case '\0':  // a backslash as the last character ends the text
        *d = '\0';
        return static_cast<int>(d - dest);
      case 'a':
        *d++ = '\a';
        break;
      case 'b':
        *d++ = '\b';
        break;
      case 'f':
        *d++ = '\f';
        break;
      case 'n':
        *d++ = '\n';
        break;
      case 'r':
        *d++ = '\r';
        break;
      case 't':
        *d++ = '\t';
        break;
      case 'v':
        *d++ = '\v';
        break;
      case '\\':
      case '?':
      case '\'':
      case '"':
        *d++ = *p;
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        unsigned value = static_cast<unsigned>(*p - '0');
        // At most three octal digits belong to the escape: \1234 gives the byte 0123, which is
        // 'S', and then the character '4'.
        for (int more = 0; more < 2 && IsOctalDigit(p[1]); ++more) {
          value = value * 8 + static_cast<unsigned>(*++p - '0');
        }
        *d++ = static_cast<char>(value & 0xFF);
        break;
      }
      case 'x':
      case 'X': {
        // Without a hexadecimal digit the escape produces nothing, and the x is dropped too.
        if (!IsHexDigit(p[1])) break;
        unsigned value = 0;
        // Takes every hexadecimal digit that follows and keeps the low byte: \x41B gives 0x1B, not
        // 'A' and 'B'.
        while (IsHexDigit(p[1])) {
          value = (value << 4) + static_cast<unsigned>(HexDigitValue(*++p));
        }
        *d++ = static_cast<char>(value & 0xFF);
        break;
      }
      default:  // an escape we do not know produces nothing
        break;
    }
    ++p;
  }
  *d = '\0';
  return static_cast<int>(d - dest);
}

std::string UnescapeCEscapeString(const std::string& text) {
  std::unique_ptr<char[]> unescaped(new char[text.size() + 1]);
  // Decoding stops at the first NUL in text, since the source is passed as a C string.
  int length = UnescapeCEscapeSequences(text.c_str(), unescaped.get());
  return std::string(unescaped.get(), static_cast<size_t>(length));
}

char* Int32ToBufferRight(int32 value, char* buffer) {
  return SignedToBufferRight(value, buffer, kInt32BufferRightSize - 1);
}

char* Int64ToBufferRight(int64 value, char* buffer) {
  return SignedToBufferRight(value, buffer, kInt64BufferRightSize - 1);
}

char* UInt32ToBuffer(uint32 value, char* buffer) {
  char digits[16];
  char* end = digits + sizeof(digits);
  // The digits are built at the end of a local array, then moved to the start of the caller's
  // buffer, which needs 11 bytes at most.
  char* start = UnsignedDigitsRight(value, end);
  size_t length = static_cast<size_t>(end - start);
  std::memcpy(buffer, start, length);
  buffer[length] = '\0';
  return buffer + length;
}

char* UInt64ToBuffer(uint64 value, char* buffer) {
  if (value <= kuint32max) return UInt32ToBuffer(static_cast<uint32>(value), buffer);
  // Splits off the low nine digits and writes the rest first; the recursive call returns the
  // position where the nine digits go. They keep their leading zeros: 5000000007 gives "5" and
  // then "000000007".
  buffer = UInt64ToBuffer(value / 1000000000, buffer);
  uint32 rest = static_cast<uint32>(value % 1000000000);
  for (int i = 8; i >= 0; --i) {
    buffer[i] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  buffer[9] = '\0';
  return buffer + 9;
}

std::string IntegerToText(int32 value) {
  char buffer[kInt32BufferRightSize];
  return Int32ToBufferRight(value, buffer);
}

std::string IntegerToText(uint32 value) { return IntegerToText(static_cast<uint64>(value)); }

std::string IntegerToText(int64 value) {
  char buffer[kInt64BufferRightSize];
  return Int64ToBufferRight(value, buffer);
}

std::string IntegerToText(uint64 value) {
  char buffer[kUInt64ToBufferSize];
  UInt64ToBuffer(value, buffer);
  return buffer;
}

// The buffer needs digits + 1 bytes. Higher digits that do not fit are dropped: 0x1234 with two
// digits gives "34".
char* HexToBuffer(uint64 value, char* buffer, int digits) {
  static const char kHexDigits[] = "0123456789abcdef";
  buffer[digits] = '\0';
  for (int i = digits - 1; i >= 0; --i) {
    buffer[i] = kHexDigits[value & 0xF];
    value >>= 4;
  }
  return buffer;
}

char* DoubleToBuffer(double value, char* buffer) {
  if (SpecialNumberText(value, buffer)) return buffer;
  std::snprintf(buffer, kDoubleToBufferSize, "%.*g", 15, value);
  // The volatile store forces the value to double precision, so extra register precision cannot
  // upset the comparison. 0.1 passes with 15 digits, while 0.1 + 0.2 needs 17 and prints as
  // 0.30000000000000004.
  volatile double parsed = std::strtod(buffer, nullptr);
  if (parsed != value) {
    std::snprintf(buffer, kDoubleToBufferSize, "%.*g", 17, value);
  }
  // Comes last, because the strtod above expects the locale's own radix.
  FixDecimalPoint(buffer);
  return buffer;
}

char* FloatToBuffer(float value, char* buffer) {
  if (SpecialNumberText(value, buffer)) return buffer;
  std::snprintf(buffer, kFloatToBufferSize, "%.*g", 6, static_cast<double>(value));
  float parsed = 0;
  if (!ReadBackFloat(buffer, &parsed) || parsed != value) {
    // Nine significant digits identify every float; eight do not.
    std::snprintf(buffer, kFloatToBufferSize, "%.*g", 9, static_cast<double>(value));
  }
  FixDecimalPoint(buffer);
  return buffer;
}

std::string DoubleToText(double value) {
  char buffer[kDoubleToBufferSize];
  return DoubleToBuffer(value, buffer);
}

std::string FloatToText(float value) {
  char buffer[kFloatToBufferSize];
  return FloatToBuffer(value, buffer);
}

// The first character that cannot belong to a number is taken as the radix, so "1,5" becomes
// "1.5". Text without a radix, such as "15" or "1e+20", stays as it is. Text such as "inf" must
// not be passed in.
void FixDecimalPoint(char* buffer) {
  if (std::strchr(buffer, '.') != nullptr) return;
  while (IsFloatTextChar(*buffer)) ++buffer;
  if (*buffer == '\0') return;
  *buffer++ = '.';
  if (*buffer != '\0' && !IsFloatTextChar(*buffer)) {
    // A radix of several bytes: drop the rest of it.
    char* target = buffer;
    do {
      ++buffer;
    } while (*buffer != '\0' && !IsFloatTextChar(*buffer));
    std::memmove(target, buffer, std::strlen(buffer) + 1);
  }
}

void LocaliseDecimalPoint(const char* input, const char* radix_position, std::string* output) {
  // The locale's radix is what stands between "1" and "5" in 1.5.
  char temp[16];
  int size = std::snprintf(temp, sizeof(temp), "%.1f", 1.5);
  VX_PB_CHECK_EQ(temp[0], '1');
  VX_PB_CHECK_EQ(temp[size - 1], '5');
  // Six characters leave at most four bytes for the radix.
  VX_PB_CHECK_LE(size, 6);
  output->clear();
  output->reserve(std::strlen(input) + static_cast<size_t>(size) - 3);
  output->append(input, radix_position);
  // Without the '1' and the '5', size - 2 bytes of radix remain.
  output->append(temp + 1, static_cast<size_t>(size - 2));
  output->append(radix_position + 1);
}

double ParseDoubleCLocale(const char* text, const char** end) {
  char* parsed_end = nullptr;
  double result = std::strtod(text, &parsed_end);
  if (end != nullptr) *end = parsed_end;
  if (*parsed_end != '.') return result;

  // Stopped at a '.': the locale may use another radix. Try again with it.
  std::string localised;
  LocaliseDecimalPoint(text, parsed_end, &localised);
  const char* localised_text = localised.c_str();
  char* localised_end = nullptr;
  double localised_result = std::strtod(localised_text, &localised_end);
  // The second result counts only if it got further than the first; text such as "1.2.3" in a '.'
  // locale stops at the same place twice and keeps the first result.
  if (localised_end - localised_text > parsed_end - text) {
    result = localised_result;
    if (end != nullptr) {
      // Maps the end back to the caller's text. With a two-byte radix "1.5" becomes four bytes, so
      // end offset 4 less the difference 1 gives 3.
      ptrdiff_t size_difference = static_cast<ptrdiff_t>(localised.size()) - static_cast<ptrdiff_t>(std::strlen(text));
      *end = text + (localised_end - localised_text - size_difference);
    }
  }
  return result;
}

}  // namespace vorlix::protobuf
