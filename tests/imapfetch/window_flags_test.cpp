// The UID sets of a window's flags read: sorted, repeats dropped,
// consecutive UIDs joined into ranges, and a command's ranges capped.
#include <gtest/gtest.h>
#include <libetpan/libetpan.h>

#include <string>
#include <vector>

#include "imap_migration/imap_window_flags.h"

namespace {

// The sets as IMAP writes them ("1,3:5").
std::vector<std::string> Texts(const std::vector<mailimap_set*>& sets) {
  std::vector<std::string> texts;
  for (const mailimap_set* set : sets) {
    std::string text;
    for (clistiter* it = clist_begin(set->set_list); it != nullptr; it = clist_next(it)) {
      const auto* item = static_cast<const mailimap_set_item*>(clist_content(it));
      if (!text.empty()) text += ",";
      text += std::to_string(item->set_first);
      // An item whose first and last UID are equal is written as a lone number, so 5 to 5 gives
      // "5" and 3 to 5 gives "3:5".
      if (item->set_last != item->set_first) text += ":" + std::to_string(item->set_last);
    }
    texts.push_back(text);
  }
  return texts;
}

// BuildSets hands back raw libetpan sets, so its caller has to free them. Clearing the vector
// afterwards leaves no dangling pointers in it.
void FreeSets(std::vector<mailimap_set*>* sets) {
  for (mailimap_set* set : *sets) mailimap_set_free(set);
  sets->clear();
}

TEST(ImapWindowFlagsTest, SetsJoinConsecutiveUidsAndCapTheRangesOfACommand) {
  struct Case {
    std::vector<uint32_t> uids;
    size_t ranges;
    std::vector<std::string> sets;
  };
  // The cap counts ranges, not UIDs: 1, 3, 5, 6, 7, 9 make the four ranges 1, 3, 5:7 and 9, and a
  // cap of 2 puts two into each set. The last row joins two UIDs at the top of the 32-bit range,
  // where 4294967295 plus one would wrap to 0.
  const Case cases[] = {
      {{}, 200, {}},
      {{7}, 200, {"7"}},
      {{5, 3, 4, 1, 4}, 200, {"1,3:5"}},
      {{2000, 1999, 1, 2, 3, 10}, 200, {"1:3,10,1999:2000"}},
      {{1, 3, 5, 6, 7, 9}, 2, {"1,3", "5:7,9"}},
      {{4294967295u, 4294967294u}, 1, {"4294967294:4294967295"}},
  };
  for (const Case& c : cases) {
    std::vector<mailimap_set*> sets;
    EXPECT_EQ(S_OK, ImapWindowFlags::BuildSets(c.uids, c.ranges, &sets));
    EXPECT_EQ(c.sets, Texts(sets)) << c.sets.size();
    FreeSets(&sets);
  }
}

TEST(ImapWindowFlagsTest, AWideWindowOfLoneUidsTakesSeveralCommands) {
  std::vector<uint32_t> uids;
  // The gaps between odd numbers prevent joining, so the 450 ranges fill two sets of 200 and leave
  // 50 for a third. That third set starts after 400 UIDs, at 2 * 400 + 1 = 801.
  for (uint32_t uid = 1; uid < 900; uid += 2) uids.push_back(uid);  // 450 lone UIDs
  std::vector<mailimap_set*> sets;
  ASSERT_EQ(S_OK, ImapWindowFlags::BuildSets(uids, ImapWindowFlags::kRangesPerFetch, &sets));
  ASSERT_EQ(3u, sets.size());
  EXPECT_EQ(200u, clist_count(sets[0]->set_list));
  EXPECT_EQ(200u, clist_count(sets[1]->set_list));
  EXPECT_EQ(50u, clist_count(sets[2]->set_list));
  const std::vector<std::string> texts = Texts(sets);
  EXPECT_EQ(0u, texts[0].find("1,3,5,"));
  EXPECT_EQ(0u, texts[2].find("801,803,"));
  EXPECT_EQ(texts[2].size() - 3, texts[2].rfind("899"));
  FreeSets(&sets);
}

TEST(ImapWindowFlagsTest, BadArgumentsAndNothingToHandOver) {
  std::vector<mailimap_set*> sets;
  EXPECT_EQ(E_INVALIDARG, ImapWindowFlags::BuildSets({1}, 0, &sets));
  EXPECT_EQ(E_INVALIDARG, ImapWindowFlags::BuildSets({1}, 1, nullptr));
  ImapWindowFlags flags;
  // Starting from a value other than MAIL_NO_ERROR shows that Fetch writes the code even when it
  // refuses its null first argument.
  int code = -1;
  EXPECT_EQ(E_INVALIDARG, flags.Fetch(nullptr, {1}, false, &code));
  EXPECT_EQ(MAIL_NO_ERROR, code);
  EXPECT_EQ(nullptr, flags.Take(1));
  EXPECT_EQ(0u, flags.size());
}

}  // namespace
