// Page links, the parameter readers and the splitting of a request path.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "migration/reports/page_url.h"
#include "migration/reports/url_split.h"
#include "platform/code_page.h"

namespace {

std::string Narrow(const std::u16string& text) { return Utf16ToUtf8(text); }

// Each link is built and then split again, and the parameters must come back equal. A raw % or &
// in a user name would break that: in "50%off&show=all" the & would start a second show parameter,
// so it is written as %26, and the % as %25.
TEST(PageUrlTest, UserNamesAreEncodedSoEachLinkLeadsBackToItsUser) {
  struct Case {
    const char16_t* user;
    const char* href;
  };
  const Case cases[] = {
      {u"50%off&show=all#x@example.com",
       "user_summary.html?run_id=2&show=fail&user_id=50%25off%26show%3Dall%23x%40example.com"},
      {u"<img src=x onerror=\"document.title='x'\">",
       "user_summary.html?run_id=2&show=fail&user_id=%3Cimg%20src%3Dx%20onerror%3D%22document.title%3D%27x%27%22%3E"},
      {u"J\u00f6rg.M\u00fcller_1-2~3+4@example.com",
       "user_summary.html?run_id=2&show=fail&user_id=J%C3%B6rg.M%C3%BCller_1-2~3%2B4%40example.com"},
  };
  for (const Case& c : cases) {
    // The run id is already in its shortest form, since BuildPageUrl rewrites numbers: "007" would
    // come back as "7" and the comparison of the maps below would fail.
    PageParameters parameters = {{u"run_id", u"2"}, {u"show", u"fail"}, {u"user_id", c.user}};
    const std::u16string href = BuildPageUrl(ReportPage::kUserSummary, parameters);
    EXPECT_EQ(c.href, Narrow(href));
    std::u16string page;
    PageParameters parsed;
    // The href is relative, so the slash is added here to make it a request path; SplitUrl keeps
    // that slash in the page name.
    ASSERT_EQ(S_OK, SplitUrl(u"/" + href, &page, &parsed)) << c.href;
    EXPECT_EQ(u"/user_summary.html", page);
    EXPECT_EQ(parameters, parsed) << c.href;
  }
}

TEST(PageUrlTest, EveryPageWritesItsKeysInItsOrder) {
  // One set holding every key serves all pages, so a key that a page does not use must be left out
  // of its link. The number keys are read and written anew: "007" becomes 7 and " +12x" becomes
  // 12, while error_id passes through as text.
  const PageParameters parameters = {{u"run_id", u"007"},     {u"show", u"all"},        {u"user_id", u"a@b"},
                                     {u"folder_id", u" +12x"}, {u"folder_type", u"1"},   {u"message_id", u"9"},
                                     {u"error_id", u"0x80041066"}};
  struct Case {
    ReportPage page;
    const char* href;
  };
  const Case cases[] = {
      {ReportPage::kMain, "main.html?run_id=7"},
      {ReportPage::kUserList, "user_list.html?run_id=7&show=all"},
      {ReportPage::kUserSummary, "user_summary.html?run_id=7&show=all&user_id=a%40b"},
      {ReportPage::kFolderDetails, "folder_details.html?run_id=7&show=all&user_id=a%40b&folder_id=12&folder_type=1"},
      {ReportPage::kMessageDetails,
       "message_deatils.html?run_id=7&show=all&user_id=a%40b&folder_id=12&folder_type=1&message_id=9"},
      {ReportPage::kErrorList, "error_list.html?run_id=7"},
      {ReportPage::kErrorUserList, "error_user_list.html?run_id=7&error_id=0x80041066"},
      {ReportPage::kErrorUserSummary, "error_user_summary.html?run_id=7&error_id=0x80041066&user_id=a%40b"},
      {ReportPage::kErrorFolderDetails,
       "error_folder_details.html?run_id=7&error_id=0x80041066&user_id=a%40b&folder_id=12&folder_type=1"},
      {ReportPage::kErrorMessageDetails,
       "error_message_deatils.html?run_id=7&error_id=0x80041066&user_id=a%40b&folder_id=12&folder_type=1&"
       "message_id=9"},
  };
  // The order is the page's own, not the order of the names: the error pages write run_id before
  // error_id.
  for (const Case& c : cases) EXPECT_EQ(c.href, Narrow(BuildPageUrl(c.page, parameters)));
  // Absent numbers are written as -1, absent texts as empty values.
  EXPECT_EQ("folder_details.html?run_id=-1&show=&user_id=&folder_id=-1&folder_type=-1",
            Narrow(BuildPageUrl(ReportPage::kFolderDetails, {})));
}

TEST(PageUrlTest, NumbersAreReadLikeTheWideAtoiAndHeldAtTheLimits) {
  struct Case {
    const char16_t* text;
    int32_t value;
  };
  // Leading blanks and one sign are accepted, then digits up to the first other character, so "
  // \t-17abc" gives -17. In "- 5" the blank after the sign ends the number before any digit, which
  // gives 0. Values beyond 32 bits stop at the nearest limit instead of wrapping.
  const Case cases[] = {{u"42", 42},          {u"  \t-17abc", -17},           {u"+8", 8},
                        {u"abc", 0},          {u"", 0},                       {u"- 5", 0},
                        {u"2147483647", INT32_MAX}, {u"2147483648", INT32_MAX}, {u"99999999999999999999", INT32_MAX},
                        {u"-2147483648", INT32_MIN}, {u"-2147483649", INT32_MIN}, {u"007", 7}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.value, GetRunId({{u"run_id", c.text}})) << Narrow(c.text);
    EXPECT_EQ(c.value, GetFolderType({{u"folder_type", c.text}})) << Narrow(c.text);
  }
  // An absent key reads as -1, unlike a key that is present with an empty or unreadable value,
  // which reads as 0 above.
  EXPECT_EQ(-1, GetRunId({}));
  EXPECT_EQ(-1, GetFolderId({{u"run_id", u"3"}}));
  EXPECT_EQ(u"", GetUserId({}));
  EXPECT_EQ(u"x y", GetErrorId({{u"error_id", u"x y"}}));
}

TEST(PageUrlTest, TextHelpers) {
  // The parameters are given with show first and come out in name order.
  EXPECT_EQ(u"[run_id=3,show=all]", FormatParameters({{u"show", u"all"}, {u"run_id", u"3"}}));
  EXPECT_EQ(u"[]", FormatParameters({}));
  EXPECT_EQ(u"4294967295", FormatUnsigned(UINT32_MAX));
  EXPECT_EQ(u"-2147483648", FormatInt(INT32_MIN));
  EXPECT_EQ(u"12.500000", FormatFloat(12.5f));
  // Mail rates as a person reads them, per minute.
  const struct {
    int32_t items;
    int32_t seconds;
    const char16_t* text;
  } rates[] = {
      {100, 8, u"750"}, {5040, 3600, u"84.0"}, {7, 60, u"7.00"}, {1, 120, u"0.50"},
      {0, 30, u"0.00"}, {12, 0, u"\u2014"}, {12, -5, u"\u2014"},
  };
  // The rate is items * 60 / seconds with three significant digits from 1 upwards: 100 items in 8
  // seconds give 750, 5040 in 3600 give 84.0, 7 in 60 give 7.00. Below 1 two decimals stay, as in
  // 0.50. A time of zero or less has no rate and gives a dash.
  for (const auto& rate : rates) {
    EXPECT_EQ(rate.text, FormatRatePerMinute(rate.items, rate.seconds)) << rate.items << "/" << rate.seconds;
  }
  // The single byte E9 becomes the character U+00E9; it is not read as UTF-8, where it could not
  // stand alone.
  EXPECT_EQ(u"caf\u00e9", NarrowToWide("caf\xe9"));
  struct Case {
    const char16_t* text;
    bool error;
  };
  // Only failure codes count: a success code such as 0x00000001 does not.
  const Case cases[] = {{u"0x80070005", true},  {u"0x8004106A", true},  {u"0xc0000005", true},
                        {u"0x00000000", false}, {u"0x00000001", false}, {u"0x7fffffff", false},
                        {u"0x8004011", false},  {u"", false},           {u"0x8004zz11", false},
                        {u"1x80070005", false}};
  // A code is "0x" and exactly eight hex digits, in either case, with the top bit set: 0x7fffffff
  // is just below the failures, and 0x8004011 is one digit short.
  for (const Case& c : cases) EXPECT_EQ(c.error, IsErrorCodeText(c.text)) << Narrow(c.text);
}

TEST(UrlSplitTest, QueriesAreSplitIntoNamesAndValues) {
  std::u16string page;
  PageParameters parameters;
  // The empty piece between the two & signs adds no parameter, and a name without = gets an empty
  // value.
  ASSERT_EQ(S_OK, SplitUrl(u"/main.html?run_id=0&show=all&&x", &page, &parameters));
  EXPECT_EQ(u"/main.html", page);
  EXPECT_EQ((PageParameters{{u"run_id", u"0"}, {u"show", u"all"}, {u"x", u""}}), parameters);
  // Empty pieces around = are dropped too, so "=b" yields the name b with no value. Of the two
  // values for a the later one stays, and in "c=3=4" everything after the second = is ignored.
  ASSERT_EQ(S_OK, SplitUrl(u"/p?=b&a=1&a=2&c=3=4", &page, &parameters));
  EXPECT_EQ((PageParameters{{u"a", u"2"}, {u"b", u""}, {u"c", u"3"}}), parameters);
  // The outputs still hold the previous result here, so the call has to replace them rather than
  // add to them.
  ASSERT_EQ(S_OK, SplitUrl(u"/main.html", &page, &parameters));
  EXPECT_EQ(u"/main.html", page);
  EXPECT_TRUE(parameters.empty());
}

TEST(UrlSplitTest, EveryEscapeIsDecodedOnceInNamesAndValues) {
  struct Case {
    const char16_t* text;
    const char16_t* decoded;
  };
  // One pass only: "%2540" becomes "%40" and not "@". A plus stays a plus, and escaped bytes are
  // joined as UTF-8, so %C3%A9 is one character.
  const Case cases[] = {{u"a%20b%3Cc%3E", u"a b<c>"}, {u"%3c", u"<"},         {u"%2540", u"%40"},
                        {u"%2520", u"%20"},           {u"a+b", u"a+b"},       {u"%C3%A9t%C3%A9", u"\u00e9t\u00e9"},
                        {u"%26%3D%23", u"&=#"},       {u"plain", u"plain"}};
  for (const Case& c : cases) {
    std::u16string decoded;
    ASSERT_EQ(S_OK, UrlDecode(c.text, &decoded)) << Narrow(c.text);
    EXPECT_EQ(c.decoded, decoded) << Narrow(c.text);
  }
  std::u16string page;
  PageParameters parameters;
  ASSERT_EQ(S_OK, SplitUrl(u"/p?user%5Fid=a%40b", &page, &parameters));
  EXPECT_EQ((PageParameters{{u"user_id", u"a@b"}}), parameters);
}

TEST(UrlSplitTest, MalformedEscapesAreRefused) {
  // The escapes are not hex, cut short, or a zero character; they stand in values, in a name, and
  // in a later parameter after a good one. In "%%41" the first % is followed by "%4", which is not
  // hex.
  for (const char16_t* query : {u"/p?a=%zz", u"/p?a=50%", u"/p?a=%4", u"/p?a=%00", u"/p?%g1=1", u"/p?a=1&b=%%41"}) {
    // Both outputs start filled, which shows that a refused query empties them and leaves no
    // parameters from the part already read.
    std::u16string page = u"old";
    PageParameters parameters = {{u"old", u"1"}};
    EXPECT_EQ(HR_MALFORMED_URL_ESCAPE, SplitUrl(query, &page, &parameters)) << Narrow(query);
    EXPECT_TRUE(page.empty());
    EXPECT_TRUE(parameters.empty());
  }
}

TEST(UrlSplitTest, SplitStringKeepsTheNonEmptyPieces) {
  EXPECT_EQ((std::vector<std::u16string>{u"a", u"b", u"c"}), SplitString(u"&a&&b&c&", u"&"));
  // The second argument is a set of separator characters, not one separator string: "=" alone
  // splits the text although "=&" never occurs in it.
  EXPECT_EQ((std::vector<std::u16string>{u"a", u"b"}), SplitString(u"a=b", u"=&"));
  EXPECT_TRUE(SplitString(u"", u"&").empty());
}

}  // namespace
