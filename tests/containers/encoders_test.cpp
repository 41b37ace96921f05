/*
 * Compares the base32hex, base64 and hex text renderings with known outputs. One table of RFC
 * vectors serves both encodings, its base32hex column being adapted first to the form the encoder
 * writes. Results arrive in string holders and are turned into standard strings, so that contents
 * and not pointers are compared. The other tests cover symbols the vectors don't reach, and empty
 * and null input.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "utilities/core/alphabet_encoder.h"
#include "utilities/core/binary_value.h"
#include "utilities/core/byte_buffer.h"
#include "utilities/core/co_task_mem_string.h"

namespace {

const BYTE* Bytes(const std::string& text) { return reinterpret_cast<const BYTE*>(text.data()); }
uint32_t Count(const std::string& text) { return static_cast<uint32_t>(text.size()); }

// The test vectors of RFC 4648, section 10.
struct RfcVector {
  std::string input;
  std::string base64;
  std::string base32hex;
};
const RfcVector kRfcVectors[] = {
    {"f", "Zg==", "CO======"},
    {"fo", "Zm8=", "CPNG===="},
    {"foo", "Zm9v", "CPNMU==="},
    {"foob", "Zm9vYg==", "CPNMUOG="},
    {"fooba", "Zm9vYmE=", "CPNMUOJ1"},
    {"foobar", "Zm9vYmFy", "CPNMUOJ1E8======"},
};

// The encoder writes base32hex in lower case and without padding.
std::string LowerWithoutPadding(const std::string& text) {
  std::string result;
  for (const char c : text) {
    if (c != '=') result.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return result;
}

// Uses EXPECT because ASSERT can't be used in a function that returns a value. Execution therefore
// goes on after a failure, and the null test keeps std::string from being built from a null
// pointer.
std::string Base32Hex(const std::string& input) {
  Base32HexEncoder encoder;
  CoTaskMemStringA out;
  EXPECT_EQ(encoder.Encode(Bytes(input), Count(input), out.Receive()), S_OK);
  return out.IsNull() ? "<null>" : out.get();
}

TEST(Base32HexEncoderTest, MatchesRfc4648Vectors) {
  for (const auto& v : kRfcVectors) EXPECT_EQ(Base32Hex(v.input), LowerWithoutPadding(v.base32hex)) << v.input;
}

TEST(Base32HexEncoderTest, EdgeBytesAndArguments) {
  // Each digit holds five bits and the last is filled up with zero bits. One byte needs two digits
  // and five bytes need exactly eight. "abc" is 24 bits, split into 12, 5, 17, 6 and 0011 plus a
  // zero bit, which is 6: "c5h66".
  EXPECT_EQ(Base32Hex(std::string(1, '\0')), "00");
  EXPECT_EQ(Base32Hex(std::string(5, '\xFF')), "vvvvvvvv");
  EXPECT_EQ(Base32Hex("abc"), "c5h66");
  Base32HexEncoder encoder;
  CoTaskMemStringA out;
  const BYTE one = 1;
  // An empty input is an error for this encoder, while BuffersToBase64 accepts one and returns an
  // empty string.
  EXPECT_EQ(encoder.Encode(&one, 0, out.Receive()), E_INVALIDARG);
  EXPECT_EQ(encoder.Encode(nullptr, 1, out.Receive()), E_INVALIDARG);
  EXPECT_EQ(encoder.Encode(&one, 1, nullptr), E_INVALIDARG);
  EXPECT_TRUE(out.IsNull());
}

TEST(Base64Test, MatchesRfc4648Vectors) {
  for (const auto& v : kRfcVectors) {
    CoTaskMemStringA standard;
    ASSERT_EQ(BuffersToBase64(Bytes(v.input), Count(v.input), standard.Receive()), S_OK);
    EXPECT_EQ(std::string(standard.get()), v.base64);
    // None of these vectors holds symbols 62 or 63, so base64url agrees.
    CoTaskMemStringW url;
    ASSERT_EQ(BuffersToWideBase64url(Bytes(v.input), Count(v.input), url.Receive()), S_OK);
    EXPECT_EQ(std::u16string(url.get()), std::u16string(v.base64.begin(), v.base64.end()));
  }
  CoTaskMemStringA empty;
  const BYTE none = 0;
  ASSERT_EQ(BuffersToBase64(&none, 0, empty.Receive()), S_OK);
  EXPECT_EQ(std::string(empty.get()), "");
}

TEST(Base64Test, UrlAlphabetReplacesSymbols62And63) {
  // FB FF BF is the six-bit values 62 63 62 63 (RFC 4648 tables 1 and 2).
  const BYTE bytes[] = {0xFB, 0xFF, 0xBF, 0xFB};
  // The fourth byte, FB, stands alone: its first six bits are 62, the other two become 110000,
  // which is 48 or 'w', and two padding signs follow. The URL form keeps the padding too.
  CoTaskMemStringA standard;
  ASSERT_EQ(BuffersToBase64(bytes, 4, standard.Receive()), S_OK);
  EXPECT_EQ(std::string(standard.get()), "+/+/+w==");
  CoTaskMemStringW url;
  ASSERT_EQ(BuffersToWideBase64url(bytes, 4, url.Receive()), S_OK);
  EXPECT_EQ(std::u16string(url.get()), u"-_-_-w==");
  EXPECT_EQ(BuffersToBase64(nullptr, 1, standard.Receive()), E_INVALIDARG);
  EXPECT_EQ(BuffersToWideBase64url(bytes, 1, nullptr), E_INVALIDARG);
}

TEST(BinaryValueTest, CopiesAndRendersHex) {
  const BYTE bytes[] = {0x01, 0xAB, 0x00};
  BinaryValue value(bytes, 2);
  BinaryValue copy = value;
  EXPECT_TRUE(copy == value);
  // The copy has storage of its own, so equality rests on the bytes and not on a shared pointer.
  EXPECT_NE(copy.data(), value.data());
  CoTaskMemStringW hex;
  ASSERT_EQ(value.ToHexString(hex.Receive()), S_OK);
  // A space follows each byte, the last one included.
  EXPECT_EQ(std::u16string(hex.get()), u"01 AB ");

  BinaryValue with_zero(bytes, 3);
  EXPECT_EQ(with_zero.size(), 3u);
  // The first two bytes agree, so the shorter value sorts first. The trailing zero byte counts as
  // content.
  EXPECT_TRUE(value < with_zero);
  SBinary view{};
  // The view points at the value's own bytes, so it is usable only while with_zero lives
  // unchanged.
  with_zero.GetSBinary(&view);
  EXPECT_EQ(view.cb, 3u);
  EXPECT_EQ(view.lpb, with_zero.data());

  BinaryValue empty;
  ASSERT_EQ(empty.ToHexString(hex.Receive()), S_OK);
  EXPECT_EQ(std::u16string(hex.get()), u"");
  EXPECT_EQ(empty.ToHexString(nullptr), E_INVALIDARG);
}

}  // namespace
