// The user-list line format: fields, comments, distinguished names, the
// name list, physical line numbers and refused lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "migration/engine/user_list_reader.h"
#include "platform/code_page.h"

namespace {

struct Pair {
  std::string source;
  std::string destination;
};

struct LineCase {
  const char* name;
  std::u16string text;
  HRESULT result;
  std::vector<Pair> users;
};

std::vector<Pair> Pairs(const std::vector<UserListEntry>& entries) {
  std::vector<Pair> pairs;
  for (const UserListEntry& entry : entries) pairs.push_back({Utf16ToUtf8(entry.source), Utf16ToUtf8(entry.destination)});
  return pairs;
}

TEST(UserListReaderTest, LineCasesOfTheUserListFormat) {
  const LineCase cases[] = {
      {"source alone", u"alice\n", S_OK, {{"alice", "alice"}}},
      {"third field ignored", u"a;b;c", S_OK, {{"a", "b"}}},
      {"run of separators", u"a,,b", S_OK, {{"a", "b"}}},
      {"blanks around comma", u"a , b", S_OK, {{"a", "b"}}},
      {"tab and colon", u"a\tb\r\nc:d", S_OK, {{"a", "b"}, {"c", "d"}}},
      {"blank before hash is a user", u" #x", S_OK, {{"#x", "#x"}}},
      {"comment and blank lines skipped", u"# c\r\n   \r\n\r\nbob,bob@example.com", S_OK,
       {{"bob", "bob@example.com"}}},
      {"DN line lower-cases the destination", u"DN:/o=Org/cn=Recipients/cn=Bob Smith,Bob@Example.COM", S_OK,
       {{"DN:/o=Org/cn=Recipients/cn=Bob Smith", "bob@example.com"}}},
      {"DN line splits at the last comma", u"DN:/o=Org,ou=A/cn=x,x@example.com", S_OK,
       {{"DN:/o=Org,ou=A/cn=x", "x@example.com"}}},
      {"without DN the case stays", u"Bob,Bob@Example.COM", S_OK, {{"Bob", "Bob@Example.COM"}}},
      {"DN: alone splits at the colon", u"DN:", S_OK, {{"DN", "DN"}}},
      {"DN line without comma", u"DN:/o=Org/cn=Bob", E_FAIL, {}},
      {"separators only", u"a,b\n,;\n", E_UNEXPECTED, {}},
      {"only comments", u"# one\n# two\n", E_FAIL, {}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<UserListEntry> entries;
    std::vector<UserListBadLine> bad;
    std::u16string error;
    EXPECT_EQ(UserListReader::ParseCsvData(c.text, UserListParseOptions{}, &entries, &bad, &error), c.result);
    const std::vector<Pair> got = Pairs(entries);
    ASSERT_EQ(got.size(), c.users.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].source, c.users[i].source);
      EXPECT_EQ(got[i].destination, c.users[i].destination);
    }
  }
}

TEST(UserListReaderTest, EmptyTextAndNoUsers) {
  std::vector<UserListEntry> entries;
  std::vector<UserListBadLine> bad;
  std::u16string error;
  EXPECT_EQ(UserListReader::ParseCsvData(u"", UserListParseOptions{}, &entries, &bad, &error), E_INVALIDARG);
  EXPECT_EQ(UserListReader::ParseCsvData(u"\r\n# none\r\n", UserListParseOptions{}, &entries, &bad, &error), E_FAIL);
  EXPECT_EQ(error, kUserListEmptyErrorText);
  EXPECT_TRUE(bad.empty());
}

TEST(UserListReaderTest, TrimFlagAndMappingSeparators) {
  std::vector<UserListEntry> entries;
  std::vector<UserListBadLine> bad;
  std::u16string error;
  UserListParseOptions mapping;
  mapping.separators = kMappingFileSeparators;
  ASSERT_EQ(UserListReader::ParseCsvData(u"Top/Sales Team , sales@example.com", mapping, &entries, &bad, &error), S_OK);
  EXPECT_EQ(Utf16ToUtf8(entries[0].source), "Top/Sales Team");
  EXPECT_EQ(Utf16ToUtf8(entries[0].destination), "sales@example.com");
  mapping.trim = false;
  ASSERT_EQ(UserListReader::ParseCsvData(u"Top/Sales Team , sales@example.com", mapping, &entries, &bad, &error), S_OK);
  EXPECT_EQ(Utf16ToUtf8(entries[0].source), "Top/Sales Team ");
  EXPECT_EQ(Utf16ToUtf8(entries[0].destination), " sales@example.com");
}

TEST(UserListReaderTest, PhysicalLinesCountEveryBreak) {
  std::vector<UserListLine> lines;
  UserListReader::SplitPhysicalLines(u"a\r\n\r\nb\rc\nd", &lines);
  ASSERT_EQ(lines.size(), 5u);
  const int numbers[] = {1, 2, 3, 4, 5};
  const char* texts[] = {"a", "", "b", "c", "d"};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].line_number, numbers[i]);
    EXPECT_EQ(Utf16ToUtf8(lines[i].text), texts[i]);
  }
  UserListReader::SplitPhysicalLines(u"x\n", &lines);
  ASSERT_EQ(lines.size(), 1u);
}

TEST(UserListReaderTest, NameListSplitsAtColonAndComma) {
  std::vector<std::u16string> users;
  UserListReader::ParseNameList(u"a,b:c", &users);
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[0], u"a");
  EXPECT_EQ(users[1], u"b");
  EXPECT_EQ(users[2], u"c");
  UserListReader::ParseNameList(u",,:", &users);
  EXPECT_TRUE(users.empty());
}

// Every refused line of a user list is named with its physical line number
// and reason; a repeat names the earlier line.
TEST(UserListReaderTest, RepeatsAndBadLinesAreAllReported) {
  const std::u16string text =
      u"# users\r\n"            // 1
      u"alice,alice@example.com\r\n"  // 2
      u"\r\n"                   // 3
      u"bob,BOB@example.com\r\n"  // 4
      u"alice,other@example.com\r\n"  // 5: repeated source
      u"carol,Bob@Example.com\r\n"    // 6: repeated destination in other case
      u"DN:/o=Org/cn=Dave\r\n"        // 7: DN without comma
      u" ,;\r\n"                      // 8: separators only
      u"erin\r\n";                    // 9
  UserListParseOptions options;
  options.refuse_repeats = true;
  options.domain = u"example.com";
  std::vector<UserListEntry> entries;
  std::vector<UserListBadLine> bad;
  std::u16string error;
  EXPECT_EQ(UserListReader::ParseCsvData(text, options, &entries, &bad, &error), E_FAIL);
  EXPECT_TRUE(entries.empty());
  ASSERT_EQ(bad.size(), 4u);
  EXPECT_EQ(bad[0].line_number, 5);
  EXPECT_EQ(Utf16ToUtf8(bad[0].reason), "repeats the source user of line 2");
  EXPECT_EQ(bad[1].line_number, 6);
  EXPECT_EQ(Utf16ToUtf8(bad[1].reason), "repeats the destination address of line 4");
  EXPECT_EQ(bad[2].line_number, 7);
  EXPECT_EQ(bad[2].code, E_FAIL);
  EXPECT_EQ(bad[3].line_number, 8);
  EXPECT_EQ(bad[3].code, E_UNEXPECTED);

  // A bare name and the same name completed with the domain are one address.
  EXPECT_EQ(UserListReader::ParseCsvData(u"a,erin\nb,erin@example.com", options, &entries, &bad, &error), E_FAIL);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].line_number, 2);

  // Mapping files keep every line.
  options.refuse_repeats = false;
  EXPECT_EQ(UserListReader::ParseCsvData(u"a,x\na,y", options, &entries, &bad, &error), S_OK);
  EXPECT_EQ(entries.size(), 2u);
}

}  // namespace

namespace {

// A run's user list never drops part of a line: a line of more than a
// source and a destination is refused with its number, whatever separates
// the extra field, and the lines of the README's forms are taken.
TEST(UserListReaderTest, RunListsRefuseLinesWithMoreThanTwoFields) {
  UserListParseOptions options;
  options.refuse_repeats = true;
  options.require_addresses = true;
  options.refuse_extra_fields = true;
  options.domain = u"example.com";
  const struct {
    const char* name;
    std::u16string text;
    std::vector<int32_t> bad_lines;
  } cases[] = {
      {"README forms", u"alice,alice@example.com\nbob\ncarol dave@example.com\nerin:erin\nfay;fay@example.com\n", {}},
      {"blanks around the separator and at the end", u"alice , alice@example.com \n\tbob\t\n", {}},
      {"a blank, then a comma", u"x\nalice bob,carol@example.com\n", {2}},
      {"a ';' inside the destination", u"alice,bob;carol@example.com\nx\n", {1}},
      {"three commas", u"a,b,c\nd\ne,f,g,h\n", {1, 3}},
      {"a tab between three fields", u"a\tb\tc\n", {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<UserListEntry> entries;
    std::vector<UserListBadLine> bad;
    std::u16string error;
    const HRESULT hr = UserListReader::ParseCsvData(c.text, options, &entries, &bad, &error);
    std::vector<int32_t> numbers;
    for (const UserListBadLine& line : bad) {
      numbers.push_back(line.line_number);
      EXPECT_NE(std::u16string::npos, line.reason.find(u"more than a source user and a destination"));
    }
    EXPECT_EQ(numbers, c.bad_lines);
    EXPECT_EQ(c.bad_lines.empty(), SUCCEEDED(hr));
    // Nothing of a refused list is handed out.
    if (!c.bad_lines.empty()) {
      EXPECT_TRUE(entries.empty());
    }
  }
}

}  // namespace
