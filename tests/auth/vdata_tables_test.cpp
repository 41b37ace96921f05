// The remote status of HTTP answers, the status names and HRESULT forms, the
// login-error tables and the quota id.
#include <gtest/gtest.h>

#include <string>

#include "platform/code_page.h"
#include "platform/task_memory.h"
#include "vorlix/transport/vdata_login.h"
#include "vorlix/transport/vdata_status.h"

namespace {

TEST(VDataStatusTest, HttpStatusesMapToRemoteStatuses) {
  struct Case {
    uint32_t http;
    VDSTATUS status;
  };
  // Codes inside the accepted range without a status of their own, here 100, 202, 411 and 505,
  // become VDSTATUS_SERVER_ERROR. So 202 is not a success although 200, 201 and 204 are.
  const Case cases[] = {
      {200, VDSTATUS_OK},          {201, VDSTATUS_OK},
      {204, VDSTATUS_OK},          {304, VDSTATUS_CONFLICT},
      {409, VDSTATUS_CONFLICT},    {412, VDSTATUS_CONFLICT},
      {404, VDSTATUS_NOT_FOUND},   {401, VDSTATUS_DENIED},
      {403, VDSTATUS_FORBIDDEN},   {408, VDSTATUS_REQUEST_TIMEOUT},
      {411, VDSTATUS_SERVER_ERROR}, {100, VDSTATUS_SERVER_ERROR},
      {505, VDSTATUS_SERVER_ERROR}, {202, VDSTATUS_SERVER_ERROR},
      {400, VDSTATUS_BAD_REQUEST}, {410, VDSTATUS_RESYNC_ALL},
      {413, VDSTATUS_ENTITY_TOO_LARGE}, {500, VDSTATUS_INTERNAL_SERVER_ERROR},
      {503, VDSTATUS_SERVICE_UNAVAIL}, {308, VDSTATUS_RESUME_INCOMPLETE},
  };
  for (const Case& c : cases) {
    // Starts at a value that no row expects, so a call that returned S_OK without writing the
    // status would be caught.
    VDSTATUS status = 99;
    EXPECT_EQ(S_OK, VDataStatusHelper::HttpStatusToVDataStatus(c.http, &status)) << c.http;
    EXPECT_EQ(c.status, status) << c.http;
  }
  // 100 and 505 are accepted in the table above, which makes 99 and 506 the nearest refused values
  // on either side.
  for (const uint32_t outside : {0u, 99u, 506u, 600u}) {
    VDSTATUS status = 99;
    EXPECT_EQ(E_INVALIDARG, VDataStatusHelper::HttpStatusToVDataStatus(outside, &status)) << outside;
  }
}

TEST(VDataStatusTest, NamesAndHresultForms) {
  EXPECT_EQ(std::u16string(u"VDSTATUS_OK"), VDataStatusHelper::VDataStatusToString(0));
  EXPECT_EQ(std::u16string(u"VDSTATUS_RESUME_INCOMPLETE"), VDataStatusHelper::VDataStatusToString(13));
  EXPECT_EQ(std::u16string(u"VDSTATUS_DENIED_FOR_RESOURCE"), VDataStatusHelper::VDataStatusToString(14));
  // 14 is the last status with a name; from 15 up to the largest value the same fallback text
  // comes back.
  EXPECT_EQ(std::u16string(u"VDSTATUS_OUT_OF_RANGE"), VDataStatusHelper::VDataStatusToString(15));
  EXPECT_EQ(std::u16string(u"VDSTATUS_OUT_OF_RANGE"), VDataStatusHelper::VDataStatusToString(0xFFFFFFFF));

  struct Case {
    HRESULT hr;
    HRESULT result;
    VDSTATUS status;
  };
  // The status is the distance from 0x80041190: 0x80041193 gives 3, and 0x800411F3 gives 0x63, the
  // last one accepted. The codes just outside, 0x8004118F and 0x800411F4, are refused, while the
  // success codes S_OK and S_FALSE both give 0.
  const Case cases[] = {
      {MakeHresult(0x80041193), S_OK, 3},   {MakeHresult(0x80041194), S_OK, 4},
      {MakeHresult(0x80041190), S_OK, 0},   {MakeHresult(0x800411F3), S_OK, 0x63},
      {S_OK, S_OK, 0},                      {S_FALSE, S_OK, 0},
      {E_FAIL, E_INVALIDARG, 0},            {MakeHresult(0x800411F4), E_INVALIDARG, 0},
      {MakeHresult(0x8004118F), E_INVALIDARG, 0},
  };
  for (const Case& c : cases) {
    // No row expects 77, so the refused codes also prove that a failing call sets the status to 0.
    VDSTATUS status = 77;
    EXPECT_EQ(c.result, VDataStatusHelper::HresultToVDataStatus(c.hr, &status)) << std::hex << c.hr;
    EXPECT_EQ(c.status, status) << std::hex << c.hr;
    // The predicate must agree with the conversion on every row, including S_OK and S_FALSE, which
    // it accepts.
    EXPECT_EQ(c.result == S_OK, VDataStatusHelper::IsVDataStatusHresult(c.hr)) << std::hex << c.hr;
  }
  EXPECT_EQ(E_INVALIDARG, VDataStatusHelper::HresultToVDataStatus(S_OK, nullptr));
}

TEST(LoginErrorTest, HresultFromEachLoginError) {
  // The position in this array is the login error number, so an entry may not be moved; position
  // 10, for example, holds 0x80072EFD.
  const HRESULT expected[] = {
      S_OK,
      MakeHresult(0x80041001), MakeHresult(0x80041001), MakeHresult(0x80041001), MakeHresult(0x80041001),
      MakeHresult(0x80041001), MakeHresult(0x80041007), MakeHresult(0x80041007), MakeHresult(0x80041010),
      MakeHresult(0x8004100A), MakeHresult(0x80072EFD), MakeHresult(0x80072F78), MakeHresult(0x8004100E),
      MakeHresult(0x80041001), MakeHresult(0x80041001), MakeHresult(0x80041011), MakeHresult(0x80041012),
      MakeHresult(0x8004100F),
  };
  for (int32_t error = 0; error < 18; ++error) {
    EXPECT_EQ(expected[error], HresultFromLoginError(error)) << error;
  }
  // Numbers just past either end of the table get the general code 0x80041001 and do not index
  // outside it.
  EXPECT_EQ(MakeHresult(0x80041001), HresultFromLoginError(18));
  EXPECT_EQ(MakeHresult(0x80041001), HresultFromLoginError(-1));
}

TEST(LoginErrorTest, LoginErrorFromEachHresult) {
  struct Case {
    HRESULT hr;
    int32_t error;
  };
  // This is not the exact reverse of the table above. Errors 6 and 7 both give 0x80041007, which
  // comes back as 6, and error 8 gives 0x80041010, which comes back as 14, the result for codes
  // without their own row.
  const Case cases[] = {
      {S_OK, 0},
      {S_FALSE, 0},
      {MakeHresult(0x80070036), 10},
      {MakeHresult(0x80072EE2), 10},
      {MakeHresult(0x80072EFD), 10},
      {MakeHresult(0x80072F78), 11},
      {MakeHresult(0x80041007), 6},
      {MakeHresult(0x8004100A), 9},
      {MakeHresult(0x8004100E), 12},
      {MakeHresult(0x8004100F), 17},
      {MakeHresult(0x80041011), 15},
      {MakeHresult(0x80041012), 16},
      {MakeHresult(0x80041001), 14},
      {MakeHresult(0x80041010), 14},
      {E_UNEXPECTED, 14},
      {E_FAIL, 14},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error, LoginErrorFromHresult(c.hr)) << std::hex << c.hr;
}

TEST(QuotaIdTest, LowerCaseMd5OfTheWindows1252Address) {
  struct Case {
    const char16_t* address;
    const char* md5;
  };
  const Case cases[] = {
      {u"alice@tessaly.test", "c48f279c8be49ac606cc7a1dbd5cbb26"},
      // Outside ASCII the digest is of the Windows-1252 bytes, not UTF-8.
      {u"J\u00fcrgen.M\u00fcller@tessaly.test", "6cef9f584af65150afbaed6b924773ed"},
  };
  for (const Case& c : cases) {
    char16_t* quota_id = nullptr;
    ASSERT_EQ(S_OK, VorlixLogin::CreateUserQuotaId(c.address, &quota_id));
    EXPECT_EQ(c.md5, Utf16ToUtf8(quota_id));
    // The caller owns the returned string and releases it with the COM task allocator.
    CoTaskMemFree(quota_id);
  }
  // A non-null marker that is never dereferenced; finding null afterwards proves that the failing
  // call wrote to the output.
  char16_t* quota_id = reinterpret_cast<char16_t*>(1);
  EXPECT_EQ(E_INVALIDARG, VorlixLogin::CreateUserQuotaId(nullptr, &quota_id));
  EXPECT_EQ(nullptr, quota_id);
}

}  // namespace
