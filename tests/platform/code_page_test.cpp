#include "platform/code_page.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <iterator>
#include <random>
#include <string>
#include <vector>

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

// Random UTF-16 text (ASCII runs, other planes, pairs and lone halves of
// surrogate pairs) encodes as each code point written out on its own.
TEST(CodePage, Utf16EncodingMatchesCodePointByCodePoint) {
  std::mt19937 random(16);
  const char16_t samples[] = {u'a', u'~', 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x20AC, 0xFFFD, 0xFFFF, 0xD83D, 0xDE00, 0xDBFF, 0xDC00};
  for (int round = 0; round < 200; ++round) {
    std::u16string text(random() % 40, u'\0');
    for (char16_t& unit : text) unit = random() % 3 == 0 ? static_cast<char16_t>(random()) : samples[random() % std::size(samples)];
    std::string expected;
    for (size_t i = 0; i < text.size(); ++i) {
      char32_t cp = text[i];
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
      } else if (cp >= 0xD800 && cp <= 0xDFFF) {
        cp = 0xFFFD;
      }
      const int extra = cp < 0x80 ? 0 : cp < 0x800 ? 1 : cp < 0x10000 ? 2 : 3;
      const unsigned lead[] = {0x00, 0xC0, 0xE0, 0xF0};
      expected.push_back(static_cast<char>(lead[extra] | (cp >> (6 * extra))));
      for (int k = extra - 1; k >= 0; --k) expected.push_back(static_cast<char>(0x80 | ((cp >> (6 * k)) & 0x3F)));
    }
    ASSERT_EQ(Utf16ToUtf8(text), expected) << round;
    // What the encoding gives decodes back, lone halves as U+FFFD.
    std::u16string back = text;
    for (size_t i = 0; i < back.size(); ++i) {
      const bool high = back[i] >= 0xD800 && back[i] <= 0xDBFF;
      if (high && i + 1 < back.size() && back[i + 1] >= 0xDC00 && back[i + 1] <= 0xDFFF) {
        ++i;
      } else if (back[i] >= 0xD800 && back[i] <= 0xDFFF) {
        back[i] = 0xFFFD;
      }
    }
    EXPECT_EQ(Utf8ToUtf16(expected), back) << round;
  }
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

// A code page without a name of its own decodes through iconv's name for
// its number (DOS Cyrillic here).
TEST(CodePage, NumberedCodePagesDecodeThroughIconv) {
  std::u16string back;
  ASSERT_EQ(CodePageToUtf16(866, "\x8F\xE0\xA8\xA2\xA5\xE2", &back), S_OK);
  EXPECT_EQ(back, u"\u041F\u0440\u0438\u0432\u0435\u0442");
}

// A whole text decoded by one converter, each undecodable byte replaced by
// U+FFFD: what a single-byte code page's conversion must equal.
std::u16string DecodeWithIconv(const char* name, const std::string& text) {
  iconv_t cd = iconv_open("UTF-16LE", name);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << name;
  if (cd == reinterpret_cast<iconv_t>(-1)) return u"";
  std::u16string out;
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  while (in_left > 0) {
    char16_t buffer[64];
    char* dst = reinterpret_cast<char*>(buffer);
    size_t dst_left = sizeof(buffer);
    const size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer, (sizeof(buffer) - dst_left) / sizeof(char16_t));
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      out.push_back(u'\uFFFD');
      ++in;
      --in_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

TEST(CodePage, SingleByteCodePagesDecodeAsTheirConverters) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  std::mt19937 random(20);
  std::vector<std::string> texts = {every_byte, std::string(), "plain text\r\n"};
  for (int i = 0; i < 20; ++i) {
    std::string text(1 + random() % 700, '\0');
    for (char& c : text) c = static_cast<char>(random());
    texts.push_back(text);
  }
  // Decoded twice, so a kept table serves the second time.
  for (const unsigned code_page : {0u, 874u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u, 20127u,
                                   20866u, 21866u, 28591u, 28592u, 28595u, 28597u, 28605u}) {
    for (int round = 0; round < 2; ++round) {
      for (const std::string& text : texts) {
        std::u16string out;
        ASSERT_EQ(CodePageToUtf16(code_page, text, &out), S_OK) << code_page;
        EXPECT_EQ(out, DecodeWithIconv(CodePageName(code_page), text)) << code_page << " length " << text.size();
      }
    }
  }
  // Bytes that US-ASCII and Windows-1252 leave undefined.
  std::u16string out;
  ASSERT_EQ(CodePageToUtf16(20127, "a\xE9\x7F", &out), S_OK);
  EXPECT_EQ(out, u"a\uFFFD\u007F");
  ASSERT_EQ(CodePageToUtf16(CP_ACP, "\x81\x8D-\x80", &out), S_OK);
  EXPECT_EQ(out, u"\uFFFD\uFFFD-\u20AC");
  // CP1255 composes a letter with a following point into one character.
  ASSERT_EQ(CodePageToUtf16(1255, "\xF9\xD1", &out), S_OK);
  EXPECT_EQ(out, DecodeWithIconv("WINDOWS-1255", "\xF9\xD1"));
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
