/*
 * Checks that Win32 codes and errno values become the exact 32-bit HRESULT patterns that callers
 * compare against.
 */
#include "platform/hresult.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(Hresult, NamedCodesAndErrnoMapping) {
  EXPECT_TRUE(FAILED(E_FAIL));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), 0x80070002u);
  EXPECT_EQ(static_cast<uint32_t>(HR_INVALID_STATE), 0x8007139Fu);
  EXPECT_EQ(static_cast<uint32_t>(HR_CANCELLED), 0x800704C7u);
  EXPECT_EQ(static_cast<uint32_t>(HR_INSUFFICIENT_BUFFER), 0x8007007Au);
  // Zero stays S_OK and does not take the 0x8007 prefix that the failure codes get.
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
  const struct {
    int error_number;
    uint32_t expected;
  } table[] = {
      {ENOENT, 0x80070002u}, {ENOTDIR, 0x80070003u}, {EACCES, 0x80070005u}, {ENOMEM, 0x8007000Eu},
      {EEXIST, 0x800700B7u}, {ENOSPC, 0x80070070u},  {EINVAL, 0x80070057u}, {0, 0x80004005u},
  };
  for (const auto& row : table) {
    // The last row matters: errno 0 still gives a failure, 0x80004005 (E_FAIL), not success.
    EXPECT_EQ(static_cast<uint32_t>(HresultFromErrno(row.error_number)), row.expected) << row.error_number;
  }
}

}  // namespace
