// printf-style appending to a std::string.
#pragma once

#include <cstdarg>
#include <string>

namespace vorlix::protobuf {

std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The attribute's numbers are 1-based parameter positions: here the format is parameter 2 and the
// variable arguments start at 3.
void StringAppendF(std::string* output, const char* format, ...) __attribute__((format(printf, 2, 3)));
void StringAppendV(std::string* output, const char* format, va_list arguments);

}  // namespace vorlix::protobuf
