/*
 * Checks text helpers: blank tests and trimming, line breaks, replacement, URL building, integer
 * parsing, bit counting and comma search. Functions that turn one string into another share a
 * signature, so Apply runs them over tables and folds status and result into one string to
 * compare. Helpers with other signatures are called directly, with their HRESULT and output
 * checked separately.
 */
#include "utilities/core/string_utils.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/code_page.h"

namespace {

using TextFunction = HRESULT (*)(const char16_t*, char16_t**);

// Folds three outcomes into one string: the text itself, "<failed>" for an error, or "<null>" for
// success without text. A table can therefore list a failure as an expected value, as the ftp row
// of ForcesHttps does.
std::u16string Apply(TextFunction function, const char16_t* text) {
  CoTaskMemStringW out;
  const HRESULT hr = function(text, out.Receive());
  if (FAILED(hr)) return u"<failed>";
  return out.IsNull() ? u"<null>" : std::u16string(out.get());
}

struct TextCase {
  const char16_t* input;
  const char16_t* expected;
};

TEST(BlanksTest, EmptyOrWhitespace) {
  EXPECT_TRUE(IsEmptyOrWhitespace(nullptr));
  EXPECT_TRUE(IsEmptyOrWhitespace(u""));
  // Control characters such as 0x01 and 0x1F count as blank here, along with the usual spaces and
  // line breaks.
  EXPECT_TRUE(IsEmptyOrWhitespace(u" \t\r\n\x01\x1F"));
  EXPECT_FALSE(IsEmptyOrWhitespace(u"  x "));
  EXPECT_FALSE(IsEmptyOrWhitespace(u"\u00A0"));  // not an ASCII blank
}

TEST(BlanksTest, Trims) {
  const TextCase ascii[] = {{u"  a b \t", u"a b"}, {u"", u""}, {u" \r\n ", u""}, {u"\u00A0x\u3000", u"\u00A0x\u3000"}};
  for (const auto& c : ascii) EXPECT_EQ(Apply(TrimWhitespace, c.input), c.expected);
  // The Unicode trimmer removes the no-break and ideographic spaces that the ASCII one keeps, but
  // leaves the control character 0x01 in place.
  const TextCase unicode[] = {{u"\u00A0\u2003x y\u3000\u205F", u"x y"}, {u"\u2028", u""}, {u"\x01x", u"\x01x"}};
  for (const auto& c : unicode) EXPECT_EQ(Apply(TrimUnicodeWhitespace, c.input), c.expected);
  EXPECT_EQ(Apply(TrimWhitespace, nullptr), u"<failed>");
}

TEST(BlanksTest, NormalizesWhitespace) {
  // A run of blanks becomes one space, and blanks beside a slash or at either end vanish: "  a \t
  // b / c  " gives "a b/c".
  const TextCase cases[] = {
      {u"  a \t b / c  ", u"a b/c"},
      {u"", u""},
      {u" \t ", u""},
      {u"a\u00A0\u2003b", u"a b"},
      {u"a /  b", u"a/b"},
      {u"a/", u"a/"},
      {u"x\r\ny", u"x y"},
      {u"one", u"one"},
  };
  for (const auto& c : cases) EXPECT_EQ(Apply(NormalizeWhitespace, c.input), c.expected) << Utf16ToUtf8(c.expected);
}

TEST(BlanksTest, LineBreaks) {
  // Only a lone \n gains a \r. An existing \r\n is not doubled, and a lone \r stays.
  const TextCase crlf[] = {{u"a\nb\r\nc\rd", u"a\r\nb\r\nc\rd"}, {u"\n\n", u"\r\n\r\n"}, {u"\r", u"\r"}};
  for (const auto& c : crlf) EXPECT_EQ(Apply(NormalizeLineBreaks, c.input), c.expected);
  // A \r\n pair counts as one break, so "\r\n\n" is two breaks and gives two spaces.
  const TextCase joined[] = {{u"a\r\nb\nc\rd", u"a b c\rd"}, {u"\r\n\n", u"  "}};
  for (const auto& c : joined) EXPECT_EQ(Apply(JoinLines, c.input), c.expected);
}

TEST(ReplaceAllTest, ReplacesNonOverlappingOccurrences) {
  const struct {
    const char16_t* text;
    const char16_t* find;
    const char16_t* replacement;
    const char16_t* expected;
  } cases[] = {
      {u"aaaa", u"aa", u"b", u"bb"},
      {u"aaa", u"aa", u"xyz", u"xyza"},
      {u"a.b.c", u".", u"", u"abc"},
      {u"none", u"x", u"y", u"none"},
      {u"", u"x", u"y", u""},
  };
  // The search resumes after each match and does not reread the replacement: "aaa" with "aa" to
  // "xyz" becomes "xyz" plus the remaining "a".
  for (const auto& c : cases) {
    CoTaskMemStringW out;
    ASSERT_EQ(ReplaceAll(c.text, c.find, c.replacement, out.Receive()), S_OK);
    EXPECT_EQ(std::u16string(out.get()), c.expected);
  }
  CoTaskMemStringW out;
  EXPECT_EQ(ReplaceAll(u"abc", u"", u"x", out.Receive()), E_INVALIDARG);
  EXPECT_EQ(ReplaceAll(nullptr, u"a", u"x", out.Receive()), E_INVALIDARG);
  EXPECT_EQ(ReplaceAll(u"abc", u"a", nullptr, out.Receive()), E_INVALIDARG);
  EXPECT_TRUE(out.IsNull());
}

TEST(UrlTest, EncodesUtf8Bytes) {
  // The text is turned into UTF-8 first and then escaped byte by byte: U+00E9 is the bytes C3 A9,
  // hence %C3%A9. The slash is escaped too, so the function suits single components, not whole
  // addresses.
  EXPECT_EQ(Apply(UrlEncode, u"a b/\u00e9~-._"), u"a%20b%2F%C3%A9~-._");
  EXPECT_EQ(Apply(UrlEncode, u"\U0001F600"), u"%F0%9F%98%80");
  EXPECT_EQ(Apply(UrlEncode, u""), u"");
  EXPECT_EQ(Apply(UrlEncode, nullptr), u"<failed>");
}

TEST(UrlTest, ForcesHttps) {
  // The scheme matches in any case and comes out as lower-case https, while the host keeps its
  // spelling. Other schemes, or a single slash, are errors.
  const TextCase cases[] = {
      {u"http://host/p", u"https://host/p"},
      {u"HTTP://Host", u"https://Host"},
      {u"HttpS://h", u"https://h"},
      {u"ftp://h", u"<failed>"},
      {u"http:/h", u"<failed>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Apply(ForceHttps, c.input), c.expected) << Utf16ToUtf8(c.expected);
}

TEST(UrlTest, AppendsQueryParameters) {
  CoTaskMemStringW url;
  EXPECT_EQ(AppendQueryParameter(url, u"a", u"b"), E_FAIL);
  ASSERT_EQ(url.Assign(u"https://h/p"), S_OK);
  // The first parameter is joined with a question mark and later ones with an ampersand. Names are
  // escaped as well as values, so the ampersand in "quota&User" becomes %26 and does not start
  // another parameter.
  ASSERT_EQ(AppendQueryParameter(url, u"vsessionid", u"s 1"), S_OK);
  EXPECT_EQ(std::u16string(url.get()), u"https://h/p?vsessionid=s%201");
  ASSERT_EQ(AppendQueryParameter(url, u"quota&User", u"a/b"), S_OK);
  EXPECT_EQ(std::u16string(url.get()), u"https://h/p?vsessionid=s%201&quota%26User=a%2Fb");
  EXPECT_EQ(AppendQueryParameter(url, nullptr, u"x"), E_INVALIDARG);
}

TEST(ParseIntegerTest, ReadsSignsAndDigits) {
  // Blanks come first, then an optional plus, then an optional minus, then digits up to the first
  // other character. So "  +-12x" gives -12, but in "-+1" the plus stands where a digit is due and
  // the result is 0. 4294967297 is 2^32 + 1, which wraps to 1.
  const struct {
    const char16_t* text;
    int value;
  } cases[] = {
      {u"  +-12x", -12}, {u"-+1", 0}, {u"", 0}, {u"\t 42", 42}, {u"+7", 7}, {u"-0", 0}, {u"abc", 0},
      {u"2147483647", 2147483647}, {u"4294967297", 1},  // no overflow test: the value wraps
  };
  for (const auto& c : cases) {
    const std::u16string text(c.text);
    // Starting at 99 shows that a result of 0 was really written.
    int value = 99;
    ASSERT_EQ(ParseIntegerN(text.c_str(), static_cast<unsigned>(text.size()), &value), S_OK) << c.value;
    EXPECT_EQ(value, c.value);
  }
  const char16_t* digits = u"12345";
  int value = 0;
  // The end pointer is exclusive: digits + 3 stops before the "4".
  ASSERT_EQ(ParseInteger(digits, digits + 3, &value), S_OK);
  EXPECT_EQ(value, 123);
  EXPECT_EQ(ParseInteger(digits + 3, digits, &value), E_INVALIDARG);
  EXPECT_EQ(ParseInteger(nullptr, digits, &value), E_INVALIDARG);
  EXPECT_EQ(ParseInteger(digits, digits, nullptr), E_INVALIDARG);
}

TEST(CountBits64Test, CountsBothHalves) {
  EXPECT_EQ(CountBits64(0, 0), 0u);
  EXPECT_EQ(CountBits64(0xFFFFFFFFu, 0xFFFFFFFFu), 64u);
  // Two bits are set in the first half and one in the second, giving 3.
  EXPECT_EQ(CountBits64(0x80000001u, 0x00010000u), 3u);
}

TEST(FindLastCommaTest, FindsTheLastOne) {
  const char16_t* text = u"a,b,c";
  EXPECT_EQ(FindLastComma(text), text + 3);
  EXPECT_EQ(FindLastComma(u"abc"), nullptr);
  EXPECT_EQ(FindLastComma(nullptr), nullptr);
}

}  // namespace
