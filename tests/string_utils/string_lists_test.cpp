/*
 * Checks searches in plain string lists and in DynamicArray, adding copies with or without
 * duplicates, splitting text at commas, and freeing the elements. Tests that fill an array with
 * AddStringToArray or Tokenize hold it in StringList, which frees the copies and turns them into
 * comparable strings. Searches answer S_OK with an index, S_FALSE for no match and E_INVALIDARG
 * for null arguments.
 */
#include "utilities/core/string_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/task_memory.h"
#include "utilities/core/task_mem_text.h"

namespace {

// Frees the list's copies at the end of the test.
class StringList {
 public:
  // Runs on an early return from a failed ASSERT too, so the copies are freed on that path as
  // well.
  ~StringList() { FreeStringArray(array); }
  std::vector<std::u16string> Items() const {
    std::vector<std::u16string> items;
    // Builds a string from each pointer, so the array must not hold null elements.
    for (char16_t* element : array) items.emplace_back(element);
    return items;
  }
  DynamicArray<char16_t*> array;
};

TEST(StringListTest, FindsStringsAndPrefixes) {
  // The null entry must be passed over by the searches, yet it still counts as position 1.
  const char16_t* list[] = {u"OUTLOOK.EXE", nullptr, u"outlook.exe", u"mivex"};
  unsigned index = 9;
  ASSERT_EQ(FindStringInList(list, 4, u"outlook.exe", &index), S_OK);
  EXPECT_EQ(index, 2u);
  // The case differs from both spellings in the list, so nothing matches, and the index goes from
  // 2 back to 0.
  EXPECT_EQ(FindStringInList(list, 4, u"Outlook.exe", &index), S_FALSE);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(FindStringInList(nullptr, 4, u"x", &index), E_INVALIDARG);

  // With true the case is ignored, so entry 0 is already a prefix of the text; with false the
  // first match is entry 2.
  ASSERT_EQ(FindPrefixInList(list, 4, u"outlook.exe.bak", true, &index), S_OK);
  EXPECT_EQ(index, 0u);
  ASSERT_EQ(FindPrefixInList(list, 4, u"outlook.exe.bak", false, &index), S_OK);
  EXPECT_EQ(index, 2u);
  ASSERT_EQ(FindPrefixInList(list, 4, u"mivexd", false, &index), S_OK);
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(FindPrefixInList(list, 4, u"miv", false, &index), S_FALSE);  // the whole entry must match
  EXPECT_EQ(FindPrefixInList(list, 4, nullptr, false, &index), E_INVALIDARG);
}

TEST(StringListTest, AddsCopiesAndSkipsDuplicates) {
  StringList list;
  ASSERT_EQ(AddStringToArray(u"Inbox", true, true, list.array), S_OK);
  ASSERT_EQ(AddStringToArray(u"inbox", true, true, list.array), S_OK);   // differs in case
  ASSERT_EQ(AddStringToArray(u"INBOX", false, true, list.array), S_OK);  // a duplicate, skipped
  ASSERT_EQ(AddStringToArray(u"Inbox", true, false, list.array), S_OK);  // duplicates allowed
  EXPECT_EQ(list.Items(), (std::vector<std::u16string>{u"Inbox", u"inbox", u"Inbox"}));
  unsigned index = 0;
  // Ignoring case, both "Inbox" and "inbox" match; the lowest index wins.
  ASSERT_EQ(FindStringInArray(u"INBOX", false, list.array, &index), S_OK);
  EXPECT_EQ(index, 0u);
  ASSERT_EQ(FindStringInArray(u"inbox", true, list.array, &index), S_OK);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(FindStringInArray(u"Sent", false, list.array, &index), S_FALSE);
  EXPECT_EQ(AddStringToArray(nullptr, true, true, list.array), E_INVALIDARG);
}

TEST(TokenizeTest, SplitsTrimsAndDropsRepeats) {
  const struct {
    const char16_t* text;
    std::vector<std::u16string> items;
  } cases[] = {
      {u"a, b ,,A , c", {u"a", u"b", u"c"}},
      {u",,,", {}},
      {u" single ", {u"single"}},
      {u"x,\tX\t,y,", {u"x", u"y"}},
  };
  for (const auto& c : cases) {
    StringList list;
    // The seeded "old" is missing from the expected items because Tokenize replaces the contents,
    // even when ",,," yields no items.
    ASSERT_EQ(AddStringToArray(u"old", true, false, list.array), S_OK);
    ASSERT_EQ(Tokenize(c.text, list.array), S_OK);
    EXPECT_EQ(list.Items(), c.items);
  }
  // Empty or null text is different: it succeeds and leaves the array as it was.
  StringList kept;
  ASSERT_EQ(AddStringToArray(u"old", true, false, kept.array), S_OK);
  ASSERT_EQ(Tokenize(u"", kept.array), S_OK);
  ASSERT_EQ(Tokenize(nullptr, kept.array), S_OK);
  EXPECT_EQ(kept.Items(), std::vector<std::u16string>{u"old"});
}

TEST(StringListTest, FreesTaskMemoryElements) {
  // A bare array, since these elements come from CoTaskMemStrDup and go through
  // FreeCoTaskMemStringArray, not through StringList's FreeStringArray.
  DynamicArray<char16_t*> array;
  for (const char16_t* text : {u"one", u"two"}) {
    char16_t* copy = nullptr;
    ASSERT_EQ(CoTaskMemStrDup(text, &copy), S_OK);
    ASSERT_EQ(array.Append(copy), S_OK);
  }
  FreeCoTaskMemStringArray(array);  // LeakSanitizer checks the elements went
  EXPECT_EQ(array.GetCount(), 0u);
  EXPECT_EQ(array.GetData(), nullptr);
}

}  // namespace
