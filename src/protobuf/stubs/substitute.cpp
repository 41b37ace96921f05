/*
 * Builds text from a format with $0 to $9 placeholders. Each SubstituteArg turns its value into a
 * pointer and a length, and SubstituteAndAppend walks the format twice: once to check it and add
 * up the size, once to copy. The output is touched only after the whole format has passed, so a
 * bad format appends nothing.
 */
#include "protobuf/stubs/substitute.h"

#include <cstring>

#include "protobuf/stubs/strutil.h"

namespace vorlix::protobuf::strings {

// A null pointer counts as an empty text that was given, not as a missing argument, whose size is
// -1.
SubstituteArg::SubstituteArg(const char* value)
    : text_(value), size_(value == nullptr ? 0 : static_cast<int>(std::strlen(value))) {}

// The digits sit at the end of the local buffer, so they are copied to the start of scratch_,
// where text_ points. No NUL is stored; size_ alone gives the length.
SubstituteArg::SubstituteArg(int64 value) : text_(scratch_) {
  char buffer[kInt64BufferRightSize];
  const char* digits = Int64ToBufferRight(value, buffer);
  size_ = static_cast<int>(std::strlen(digits));
  std::memcpy(scratch_, digits, static_cast<size_t>(size_));
}

SubstituteArg::SubstituteArg(uint64 value) : text_(scratch_) {
  // UInt64ToBuffer returns the position of the NUL, so the difference is the number of digits.
  size_ = static_cast<int>(UInt64ToBuffer(value, scratch_) - scratch_);
}

namespace {

// Counts up to the first argument not given; the null entry after the ten arguments ends the loop
// when all are present.
int CountGivenArgs(const SubstituteArg* const* args) {
  int count = 0;
  while (args[count] != nullptr && args[count]->size() != -1) ++count;
  return count;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string Substitute(const char* format, const SubstituteArg& arg0, const SubstituteArg& arg1,
                       const SubstituteArg& arg2, const SubstituteArg& arg3, const SubstituteArg& arg4,
                       const SubstituteArg& arg5, const SubstituteArg& arg6, const SubstituteArg& arg7,
                       const SubstituteArg& arg8, const SubstituteArg& arg9) {
  std::string result;
  SubstituteAndAppend(&result, format, arg0, arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8, arg9);
  return result;
}

void SubstituteAndAppend(std::string* output, const char* format, const SubstituteArg& arg0,
                         const SubstituteArg& arg1, const SubstituteArg& arg2, const SubstituteArg& arg3,
                         const SubstituteArg& arg4, const SubstituteArg& arg5, const SubstituteArg& arg6,
                         const SubstituteArg& arg7, const SubstituteArg& arg8, const SubstituteArg& arg9) {
  const SubstituteArg* const args[] = {&arg0, &arg1, &arg2, &arg3, &arg4, &arg5, &arg6, &arg7, &arg8, &arg9, nullptr};

  // First pass: the total size, and the format's errors.
  int size = 0;
  // Looking at format[i + 1] is fine for a '$' at the very end: it finds the NUL and falls into
  // the error branch.
  for (int i = 0; format[i] != '\0'; ++i) {
    if (format[i] != '$') {
      ++size;
    } else if (IsDigit(format[i + 1])) {
      int index = format[i + 1] - '0';
      if (args[index]->size() == -1) {
        VX_PB_LOG(ERROR) << "strings::Substitute format string invalid: asked for \"$" << index << "\", but only "
                         << CountGivenArgs(args) << " args were given.  Full format string was: \""
                         << CEscape(format) << "\".";
        return;
      }
      size += args[index]->size();
      ++i;
    } else if (format[i + 1] == '$') {
      ++size;
      ++i;
    } else {
      VX_PB_LOG(ERROR) << "Invalid strings::Substitute() format string: \"" << CEscape(format) << "\".";
      return;
    }
  }
  if (size == 0) return;

  // Second pass: grow once and copy.
  size_t original_size = output->size();
  // May move the string's storage, so no argument may point into *output.
  output->resize(original_size + static_cast<size_t>(size));
  char* target = output->data() + original_size;
  for (int i = 0; format[i] != '\0'; ++i) {
    if (format[i] != '$') {
      *target++ = format[i];
    } else if (IsDigit(format[i + 1])) {
      const SubstituteArg* arg = args[format[i + 1] - '0'];
      std::memcpy(target, arg->data(), static_cast<size_t>(arg->size()));
      target += arg->size();
      ++i;
    } else {
      *target++ = '$';
      ++i;
    }
  }
}

}  // namespace vorlix::protobuf::strings
