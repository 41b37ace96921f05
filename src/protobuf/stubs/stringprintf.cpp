/*
 * Formats printf-style text and appends it to a std::string. The two variadic functions only
 * collect their arguments and hand them to StringAppendV, which tries a stack buffer first and a
 * heap buffer of the exact size second. If formatting fails, the output string is left unchanged.
 */
#include "protobuf/stubs/stringprintf.h"

#include <cstdio>
#include <memory>

namespace vorlix::protobuf {

void StringAppendV(std::string* output, const char* format, va_list arguments) {
  // Most texts fit the stack buffer; only longer ones allocate.
  constexpr int kSpaceLength = 1024;
  char space[kSpaceLength];

  // Each vsnprintf call uses up the va_list it gets, so every attempt works on a fresh copy.
  va_list copy;
  va_copy(copy, arguments);
  int result = std::vsnprintf(space, kSpaceLength, format, copy);
  va_end(copy);

  if (result >= 0 && result < kSpaceLength) {
    output->append(space, static_cast<size_t>(result));
    return;
  }
  if (result < 0) {
    va_copy(copy, arguments);
    result = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (result < 0) return;
  }

  // The result excludes the NUL: 1024 characters need 1025 bytes.
  int length = result + 1;
  std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(length)]);
  va_copy(copy, arguments);
  result = std::vsnprintf(buffer.get(), static_cast<size_t>(length), format, copy);
  va_end(copy);
  if (result >= 0 && result < length) {
    output->append(buffer.get(), static_cast<size_t>(result));
  }
}

void StringAppendF(std::string* output, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  StringAppendV(output, format, arguments);
  va_end(arguments);
}

std::string StringPrintf(const char* format, ...) {
  std::string result;
  va_list arguments;
  va_start(arguments, format);
  StringAppendV(&result, format, arguments);
  va_end(arguments);
  return result;
}

}  // namespace vorlix::protobuf
