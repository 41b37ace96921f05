// The damaged fixtures walked as a migration reads them: every mail readpst
// reads from the same file is read whole, and every item or folder that
// cannot be read is named, never passed over.
#include <gtest/gtest.h>

#include <algorithm>

#include "pst_salvage_walk.h"
#include "pst_test_support.h"

namespace pst_test {
namespace {

struct DamagedCase {
  const char* file;
  size_t mails;           // what readpst reads too
  size_t other_items;     // the contact and the calendar item, at least
  size_t failed_items;
  size_t failed_folders;
  const char* named;      // a name among the failures, or null
};

class PstDamagedWalk : public testing::TestWithParam<DamagedCase> {};

TEST_P(PstDamagedWalk, ReadsWhatTheFileHoldsAndNamesTheRest) {
  const DamagedCase& c = GetParam();
  TempFolder temp;
  const std::string path = temp.CopyFixture(std::string("damaged/") + c.file, c.file);
  const SalvageWalk walk = WalkPstFile(path);
  std::string failures;
  for (const auto* list : {&walk.failed_items, &walk.failed_folders}) {
    for (const std::string& name : *list) failures += name + "\n";
  }
  failures += "other items: " + std::to_string(walk.other_items) + "\n";
  ASSERT_EQ(0, walk.store_error) << std::hex << walk.store_error;
  EXPECT_EQ(c.mails, walk.mails) << failures;
  EXPECT_LE(c.other_items, walk.other_items) << failures;
  EXPECT_EQ(c.failed_items, walk.failed_items.size()) << failures;
  EXPECT_EQ(c.failed_folders, walk.failed_folders.size()) << failures;
  if (c.named != nullptr) {
    EXPECT_NE(std::string::npos, failures.find(c.named)) << failures;
  }
  // readpst reads no mail the walk does not.
  const int readpst = ReadpstMailCount(path, (temp.path() / "readpst").string());
  ASSERT_GE(readpst, 0);
  EXPECT_EQ(static_cast<size_t>(readpst), walk.mails);
}

INSTANTIATE_TEST_SUITE_P(
    Damaged, PstDamagedWalk,
    testing::Values(
        // One message's block is damaged: that message alone fails, named by
        // the subject its folder's table keeps for it.
        DamagedCase{"message-block.pst", 13, 2, 1, 0, "check sent date of this message: 8004011b"},
        // Sent Items' own block is damaged: the folder fails, named as its
        // parent's table names it; the Inbox, the contact and the calendar
        // item are read.
        DamagedCase{"folder-block.pst", 8, 2, 0, 1, "Sent Items: 8004011b"},
        // A message whose blocks fail their checksums is a failure, never
        // a message deleted since.
        DamagedCase{"stale-checksum.pst", 13, 2, 1, 0, "check sent date of this message: 8004011b"},
        // Cut short of its header's end: read as far as it goes.
        DamagedCase{"truncated.pst", 31, 2, 0, 0, nullptr}),
    [](const testing::TestParamInfo<DamagedCase>& info) {
      std::string name = info.param.file;
      name = name.substr(0, name.find('.'));
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
}  // namespace pst_test
