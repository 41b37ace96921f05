#include "platform/code_page.h"

#include <gtest/gtest.h>

namespace {

TEST(CodePage, Utf8DecodingIsLenient) {
  EXPECT_EQ(Utf8ToUtf16("abc"), u"abc");
  EXPECT_EQ(Utf8ToUtf16("\xC3\xA9"), u"\u00E9");
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
  // A stray continuation byte, a truncated sequence, an overlong form and an
  // encoded surrogate each become U+FFFD and decoding goes on.
  EXPECT_EQ(Utf8ToUtf16("a\x80z"), u"a\uFFFDz");
  EXPECT_EQ(Utf8ToUtf16("a\xE2\x82"), u"a\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF!"), u"\uFFFD\uFFFD!");
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80x"), u"\uFFFDx");
}

TEST(CodePage, Utf16EncodingReplacesLoneSurrogates) {
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(Utf16ToUtf8(lone), "a\xEF\xBF\xBD" "b");
}

TEST(CodePage, AnsiIsWindows1252) {
  std::string out;
  ASSERT_EQ(Utf16ToCodePage(CP_ACP, u"\u20AC\u00E9a\u4E2D", &out), S_OK);
  EXPECT_EQ(out, "\x80\xE9" "a?");
  std::u16string back;
  ASSERT_EQ(CodePageToUtf16(CP_ACP, "\x80\x9C\xE9", &back), S_OK);
  EXPECT_EQ(back, u"\u20AC\u0153\u00E9");
  EXPECT_EQ(CodePageToUtf16(424242, "x", &back), E_INVALIDARG);
}

TEST(CodePage, StatefulCodePageEndsInItsInitialState) {
  // ISO-2022-JP text must shift back to ASCII at its end.
  std::string out;
  ASSERT_EQ(Utf16ToCodePage(50220, u"\u65E5\u672C", &out), S_OK);
  EXPECT_EQ(out, "\x1B$BF|K\\\x1B(B");
  ASSERT_EQ(Utf16ToCodePage(50220, u"a\u65E5", &out), S_OK);
  EXPECT_EQ(out, "a\x1B$BF|\x1B(B");
  std::u16string back;
  ASSERT_EQ(CodePageToUtf16(50220, out, &back), S_OK);
  EXPECT_EQ(back, u"a\u65E5");
  // An unmappable character after Japanese text: the '?' is written in ASCII.
  ASSERT_EQ(Utf16ToCodePage(50220, u"\u65E5\U0001F600x", &out), S_OK);
  EXPECT_EQ(out, "\x1B$BF|\x1B(B?x");
}

}  // namespace
