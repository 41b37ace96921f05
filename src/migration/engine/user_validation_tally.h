// The outcome text of a validator that tries its users one by one: each
// failing user adds "<user>  <message of the code>\r\n"; when every user
// tried failed, all with one code, the lines give way to one text naming
// that error. The result is the code of the last failing user.
#pragma once

#include <cstddef>

#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"

// Users a validator tries without error logging.
inline constexpr size_t kUserValidationSample = 10;

inline constexpr char16_t kAllUsersFailingText[] =
    u"All the user validations attempted are failing with the same error. Please double check the server "
    u"configuration, connectivity and the user file format to see if there are any errors";

class UserValidationTally {
 public:
  explicit UserValidationTally(CoTaskMemStringW* text) : text_(text) {}

  // Appends the user's line and keeps the code.
  HRESULT AddFailure(const char16_t* user, HRESULT code);
  // Replaces the lines by the one summary when all `attempted` users failed
  // with one code.
  HRESULT Finish(size_t attempted);

  size_t failures() const { return failures_; }
  // S_OK when no user failed.
  HRESULT result() const { return result_; }

 private:
  CoTaskMemStringW* text_;
  size_t failures_ = 0;
  bool one_code_ = true;
  HRESULT result_ = S_OK;
};
