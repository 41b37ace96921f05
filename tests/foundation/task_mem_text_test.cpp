/*
 * Checks the text helpers that write into a caller's buffer or hand back allocated strings. The
 * cases cover the exact room an encoded URL needs, null input, ordering, case mapping and
 * conversion between UTF-16 and code pages. Successful results of the allocating helpers are
 * received by string holders and compared as whole strings.
 */
#include "utilities/core/task_mem_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/code_page.h"
#include "platform/task_memory.h"
#include "utilities/core/co_task_mem_string.h"

namespace {

TEST(TaskMemText, UrlEncodeUtf8FailsExactlyAtTheRoomBoundary) {
  // "a b" encodes to "a%20b": 5 characters and the terminator.
  char16_t buffer[16];
  EXPECT_EQ(UrlEncodeUtf8(buffer, 6, u"a b"), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"a%20b");
  EXPECT_EQ(UrlEncodeUtf8(buffer, 5, u"a b"), HR_INSUFFICIENT_BUFFER);  // no room for the terminator
  EXPECT_EQ(UrlEncodeUtf8(buffer, 3, u"a b"), HR_INSUFFICIENT_BUFFER);  // "%20" does not fit after "a"
  // U+00E9 is two bytes in UTF-8, C3 A9, and each byte becomes its own escape.
  EXPECT_EQ(UrlEncodeUtf8(buffer, 16, u"\u00E9"), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"%C3%A9");
  // These characters pass through unescaped.
  EXPECT_EQ(UrlEncodeUtf8(buffer, 16, u"AZaz09-._~"), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"AZaz09-._~");
}

TEST(TaskMemText, DuplicationComparisonAndCase) {
  CoTaskMemStringW copy;
  ASSERT_EQ(CoTaskMemStrDup(u"hello", copy.Receive()), S_OK);
  EXPECT_EQ(std::u16string(copy.get()), u"hello");
  char16_t* out = reinterpret_cast<char16_t*>(1);
  EXPECT_EQ(CoTaskMemStrDup(nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);

  EXPECT_EQ(CompareWideStrings(u"b", u"a", true), 1);
  // With case counted, "A" (0x41) sorts before "a" (0x61).
  EXPECT_EQ(CompareWideStrings(u"A", u"a", true), -1);
  EXPECT_EQ(CompareWideStrings(u"A", u"a", false), 0);
  // Null compares as an empty string.
  EXPECT_TRUE(AreStringsEqualNoCase(nullptr, u""));
  EXPECT_FALSE(AreStringsEqualNoCase(u"x", nullptr));
  EXPECT_TRUE(AreStringsEqualNoCase(u"MiXeD", u"mixed"));

  CoTaskMemStringW lower, upper, ascii;
  ASSERT_EQ(StringToLower(u"\u00C9A", lower.Receive()), S_OK);
  EXPECT_EQ(std::u16string(lower.get()), u"\u00E9a");
  ASSERT_EQ(ToUpperCase(u"\u00E9a", upper.Receive()), S_OK);
  EXPECT_EQ(std::u16string(upper.get()), u"\u00C9A");
  // ToLowerCase leaves U+00C9 alone and lowers the ASCII letter, while StringToLower above maps
  // both.
  ASSERT_EQ(ToLowerCase(u"\u00C9A", ascii.Receive()), S_OK);
  EXPECT_EQ(std::u16string(ascii.get()), u"\u00C9a");
}

TEST(TaskMemText, CodePageConversions) {
  CoTaskMemStringA narrow;
  ASSERT_EQ(WideToMultiByte(CP_ACP, u"\u20AC5", narrow.Receive()), S_OK);
  // The literal is split because \x80 followed directly by 5 would be read as one longer hex
  // escape.
  EXPECT_STREQ(narrow.get(), "\x80" "5");
  ASSERT_EQ(WideToMultiByte(CP_UTF8, u"\u20AC", narrow.Receive()), S_OK);
  EXPECT_STREQ(narrow.get(), "\xE2\x82\xAC");
  CoTaskMemStringW wide;
  ASSERT_EQ(MultiByteToWide(CP_UTF8, "\xE2\x82\xAC", wide.Receive()), S_OK);
  EXPECT_EQ(std::u16string(wide.get()), u"\u20AC");
  EXPECT_EQ(MultiByteToWide(CP_UTF8, nullptr, wide.Receive()), E_INVALIDARG);
}

}  // namespace
