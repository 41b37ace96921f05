// "$n" substitution: Substitute("$0 of $1", a, b). "$$" gives one '$'.
#pragma once

#include <string>

#include "protobuf/stubs/common.h"

namespace vorlix::protobuf::strings {

// One argument: text and its length; length -1 marks an argument not given.
// Integers are formatted into the argument's own scratch buffer.
class SubstituteArg {
 public:
  SubstituteArg() : text_(nullptr), size_(-1) {}
  SubstituteArg(const char* value);  // NOLINT: implicit on purpose
  SubstituteArg(const std::string& value) : text_(value.data()), size_(static_cast<int>(value.size())) {}  // NOLINT
  SubstituteArg(char value) : text_(scratch_), size_(1) { scratch_[0] = value; }  // NOLINT
  SubstituteArg(int32 value) : SubstituteArg(static_cast<int64>(value)) {}    // NOLINT
  SubstituteArg(uint32 value) : SubstituteArg(static_cast<uint64>(value)) {}  // NOLINT
  SubstituteArg(int64 value);   // NOLINT
  SubstituteArg(uint64 value);  // NOLINT
  SubstituteArg(const SubstituteArg&) = delete;
  SubstituteArg& operator=(const SubstituteArg&) = delete;

  const char* data() const { return text_; }
  int size() const { return size_; }

 private:
  const char* text_;
  int size_;
  char scratch_[32];
};

inline const SubstituteArg kNoArg;

std::string Substitute(const char* format, const SubstituteArg& arg0 = kNoArg, const SubstituteArg& arg1 = kNoArg,
                       const SubstituteArg& arg2 = kNoArg, const SubstituteArg& arg3 = kNoArg,
                       const SubstituteArg& arg4 = kNoArg, const SubstituteArg& arg5 = kNoArg,
                       const SubstituteArg& arg6 = kNoArg, const SubstituteArg& arg7 = kNoArg,
                       const SubstituteArg& arg8 = kNoArg, const SubstituteArg& arg9 = kNoArg);

// Appends the substituted format to *output. A bad format logs an ERROR line
// and appends nothing.
void SubstituteAndAppend(std::string* output, const char* format, const SubstituteArg& arg0 = kNoArg,
                         const SubstituteArg& arg1 = kNoArg, const SubstituteArg& arg2 = kNoArg,
                         const SubstituteArg& arg3 = kNoArg, const SubstituteArg& arg4 = kNoArg,
                         const SubstituteArg& arg5 = kNoArg, const SubstituteArg& arg6 = kNoArg,
                         const SubstituteArg& arg7 = kNoArg, const SubstituteArg& arg8 = kNoArg,
                         const SubstituteArg& arg9 = kNoArg);

}  // namespace vorlix::protobuf::strings
