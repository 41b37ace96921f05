/*
 * Checks the MD5, CRC-32 and Base64 helpers against published test values and on missing input.
 * MD5 has to be readied once per process with InitMd5 before a digest is asked for, so the test of
 * the refusal runs in a process of its own. The digest functions take narrow text or bytes as they
 * are and convert wide text first. Results come back through output pointers, which the tests hand
 * to holders that free them.
 */
#include "utilities/core/digests.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "utilities/core/base64_text.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"

namespace {

// Two lower-case digits for each byte; piece has room for them and the closing zero.
std::string Hex(const BYTE* bytes, size_t count) {
  std::string hex;
  char piece[3];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(piece, sizeof(piece), "%02x", bytes[i]);
    hex += piece;
  }
  return hex;
}

template <typename Text>
std::string Md5(Text text) {
  ScopedArray<BYTE> digest;
  EXPECT_EQ(CalculateMd5Digest(text, digest.Receive()), S_OK);
  return digest ? Hex(digest.get(), 16) : "<none>";
}

TEST(Md5Test, MatchesRfc1321Vectors) {
  ASSERT_EQ(InitMd5(), S_OK);
  ASSERT_EQ(InitMd5(), S_OK);  // a second call changes nothing
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5(c.text), c.digest) << c.text;
  EXPECT_EQ(Md5(u"abc"), "900150983cd24fb0d6963f7d28e17f72");
  // The wide form digests Windows-1252 bytes: E9 74 E9 20 80.
  EXPECT_EQ(Md5(u"\u00e9t\u00e9 \u20ac"), "962a6f3858591fbde1538fc7a0c72d9e");
  BYTE* digest = nullptr;
  EXPECT_EQ(CalculateMd5Digest(static_cast<const char*>(nullptr), &digest), E_INVALIDARG);
  EXPECT_EQ(CalculateMd5Digest("abc", nullptr), E_INVALIDARG);
}

TEST(Md5Test, RefusesToDigestBeforeInitMd5) {
  // A fresh process, so that no earlier test has readied MD5.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process runs this test alone, so InitMd5 has not been called in it. Its exit code
  // carries the result back: 0 only if the call failed with E_FAIL and left the output null.
  EXPECT_EXIT(
      {
        BYTE* digest = nullptr;
        const bool refused = CalculateMd5Digest("abc", &digest) == E_FAIL && digest == nullptr;
        std::exit(refused ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Crc32Test, MatchesTheCheckValue) {
  const std::string check = "123456789";
  uint32_t crc = 0;
  ASSERT_EQ(Crc32(reinterpret_cast<const BYTE*>(check.data()), 9, &crc), S_OK);
  EXPECT_EQ(crc, 0xCBF43926u);
  // The wide form gives the same value as the nine bytes above.
  ASSERT_EQ(CalculateCrc32Digest(u"123456789", &crc), S_OK);
  EXPECT_EQ(crc, 0xCBF43926u);
  ASSERT_EQ(CalculateCrc32Digest(u"The quick brown fox jumps over the lazy dog", &crc), S_OK);
  EXPECT_EQ(crc, 0x414FA339u);
  ASSERT_EQ(CalculateCrc32Digest(u"\u00e9t\u00e9 \u20ac", &crc), S_OK);
  EXPECT_EQ(crc, 0xD9B429D5u);
  // Unlike MD5, the CRC of an empty text is refused. The output is cleared as well, replacing the
  // value left by the call before.
  EXPECT_EQ(CalculateCrc32Digest(u"", &crc), E_INVALIDARG);
  EXPECT_EQ(crc, 0u);
  EXPECT_EQ(Crc32(nullptr, 1, &crc), E_INVALIDARG);
  EXPECT_EQ(Crc32(reinterpret_cast<const BYTE*>(check.data()), 9, nullptr), E_INVALIDARG);
}

TEST(Base64TextTest, EncodesTextAndMakesItUrlSafe) {
  // RFC 4648, section 10.
  const struct {
    const char* text;
    const char* base64;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    CoTaskMemStringA out;
    ASSERT_EQ(StringAToBase64(c.text, out.Receive()), S_OK);
    EXPECT_EQ(std::string(out.get()), c.base64);
  }
  // For URLs, + becomes -, / becomes _, and the text ends at the first =. That is why "a=b" gives
  // "a" and not "ab".
  const struct {
    const char* base64;
    const char* url;
  } url_cases[] = {{"ab+/==", "ab-_"}, {"Zg==", "Zg"}, {"++//", "--__"}, {"", ""}, {"a=b", "a"}};
  for (const auto& c : url_cases) {
    CoTaskMemStringA out;
    ASSERT_EQ(Base64ToBase64url(c.base64, out.Receive()), S_OK);
    EXPECT_EQ(std::string(out.get()), c.url);
  }
  CoTaskMemStringA out;
  EXPECT_EQ(StringAToBase64(nullptr, out.Receive()), E_INVALIDARG);
  EXPECT_EQ(Base64ToBase64url("x", nullptr), E_INVALIDARG);
}

}  // namespace
