/*
 * Checks length, comparison, hashing, case mapping and search on UTF-16 text. Case-blind equality
 * and hashing are held against WideCompareNoCase, so the three cannot drift apart unnoticed.
 */
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(WideText, LengthsAndComparisons) {
  EXPECT_EQ(WideLength(u"abc"), 3u);
  EXPECT_EQ(WideLength(nullptr), 0u);
  size_t n = 99;
  // The bound does not count the terminator: three units fit a bound of 3 and four do not. Failure
  // also overwrites the 99 in n with 0.
  EXPECT_EQ(WideLengthBounded(u"abcd", 3, &n), E_INVALIDARG);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(WideLengthBounded(u"abc", 3, &n), S_OK);
  EXPECT_EQ(n, 3u);
  EXPECT_LT(WideCompare(u"abc", u"abd"), 0);
  EXPECT_GT(WideCompare(u"abc", u"ab"), 0);
  EXPECT_EQ(WideCompareNoCase(u"HeLLo", u"hello"), 0);
  EXPECT_EQ(WideCompareNoCase(u"\u00C9T\u00C9", u"\u00E9t\u00E9"), 0);
  EXPECT_NE(WideCompareNoCase(u"a", u"b"), 0);
  // Five units cover "SMTP:" alone, so the differing x and y are not compared.
  EXPECT_EQ(WideCompareNoCaseN(u"SMTP:x", u"smtp:y", 5), 0);
}

TEST(WideText, CountedNoCaseEqualityAndHashAgreeWithTheComparison) {
  struct Case {
    const char16_t* first;
    const char16_t* second;
  } cases[] = {
      {u"Europe/Berlin", u"europe/BERLIN"},
      {u"\u00C9T\u00C9", u"\u00E9t\u00E9"},
      {u"", u""},
      {u"abc", u"ab"},
      {u"ab", u"abc"},
      {u"Etc/GMT+1", u"Etc/GMT-1"},
      {u"a", u"b"},
      {u"\u00C9", u"E"},
  };
  for (const Case& c : cases) {
    const bool equal = WideCompareNoCase(c.first, c.second) == 0;
    EXPECT_EQ(WideEqualNoCase(c.first, c.second), equal) << testing::PrintToString(std::u16string(c.first));
    if (equal) {
      // Equal text must hash alike or hashed lookups would miss it; unequal text may collide, so
      // nothing is asked of it here.
      EXPECT_EQ(WideHashNoCase(c.first), WideHashNoCase(c.second));
    }
  }
  // Counted: the units past the view take no part.
  EXPECT_TRUE(WideEqualNoCase(std::u16string_view(u"ABCdef", 3), u"abc"));
  // The pair differs in its last unit, which shows that the hash reaches the end.
  EXPECT_NE(WideHashNoCase(u"Europe/Berlin"), WideHashNoCase(u"Europe/Berlim"));
}

TEST(WideText, CaseMappingAndSearch) {
  EXPECT_EQ(WideToLower(u'A'), u'a');
  EXPECT_EQ(WideToUpper(u'\u00E9'), u'\u00C9');
  EXPECT_EQ(WideToLower(u'1'), u'1');
  const char16_t* text = u"a<b>c>";
  EXPECT_EQ(WideFind(text, u"b>"), text + 2);
  EXPECT_EQ(WideFind(text, u"zz"), nullptr);
  EXPECT_EQ(WideFindLastChar(text, u'>'), text + 5);
  EXPECT_EQ(WideFindChar(text, u'q'), nullptr);
  EXPECT_TRUE(WideIsAlnum(u'\u00E9'));
  EXPECT_FALSE(WideIsAlnum(u'-'));
}

}  // namespace
