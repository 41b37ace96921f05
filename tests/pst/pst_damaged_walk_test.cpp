// The damaged fixtures walked as a migration reads them: every mail readpst
// reads from the same file is read whole, and every item or folder that
// cannot be read is named, never passed over.
#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>

#include "pst_item_damage.h"
#include "pst_salvage_walk.h"
#include "pst_test_support.h"

namespace pst_test {
namespace {

struct DamagedCase {
  const char* file;
  size_t mails;
  size_t readpst_mails;   // what readpst reads (never more than the walk)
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
  EXPECT_EQ(c.readpst_mails, static_cast<size_t>(readpst));
}

INSTANTIATE_TEST_SUITE_P(
    Damaged, PstDamagedWalk,
    testing::Values(
        // One message's block is damaged: that message alone fails, named by
        // the subject its folder's table keeps for it.
        DamagedCase{"message-block.pst", 13, 13, 2, 1, 0, "check sent date of this message: 8004011b"},
        // Sent Items' own block is damaged: the folder fails, named as its
        // parent's table names it; the Inbox, the contact and the calendar
        // item are read, and so are Sent Items' 6 mails, read through their
        // own blocks in the recovered folder (readpst passes them over).
        DamagedCase{"folder-block.pst", 14, 8, 2, 0, 1, "Sent Items: 8004011b"},
        // A message whose blocks fail their checksums is a failure, never
        // a message deleted since.
        DamagedCase{"stale-checksum.pst", 13, 13, 2, 1, 0, "check sent date of this message: 8004011b"},
        // Cut short of its header's end: read as far as it goes.
        DamagedCase{"truncated.pst", 31, 31, 2, 0, 0, nullptr}),
    [](const testing::TestParamInfo<DamagedCase>& info) {
      std::string name = info.param.file;
      name = name.substr(0, name.find('.'));
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// The real mixed PST with one calendar item, one contact, or the Calendar
// or Contacts folder damaged (its block's heap changed behind checksums
// made whole): the walk reads every mail and every other item, and names
// the one item or folder; readpst reads no more.
struct DamagedPartCase {
  const char* test_name;
  const char* message_class;  // an item of this class is damaged, or
  const char* folder;         // the folder of this name
  size_t other_items;         // calendar items and contacts the walk reads
};

class PstDamagedPartWalk : public testing::TestWithParam<DamagedPartCase> {};

TEST_P(PstDamagedPartWalk, ReadsEverythingElseAndNamesThePart) {
  const DamagedPartCase& c = GetParam();
  TempFolder temp;
  const std::string source = temp.CopyFixture("mixed-sent-calendar-contacts.pst", "source.pst");
  const PstItem part = c.message_class != nullptr ? FindItem(source, c.message_class) : FindFolder(source, c.folder);
  ASSERT_NE(0u, part.nid);
  const std::string path = (temp.path() / "damaged.pst").string();
  ASSERT_TRUE(WriteItemBlockDamaged(source, part.nid, path));

  const SalvageWalk walk = WalkPstFile(path);
  ASSERT_EQ(0, walk.store_error) << std::hex << walk.store_error;
  EXPECT_EQ(31u, walk.mails);
  EXPECT_EQ(c.other_items, walk.other_items);
  const std::vector<std::string>& failed = c.message_class != nullptr ? walk.failed_items : walk.failed_folders;
  ASSERT_EQ(1u, failed.size());
  EXPECT_EQ(part.name + ": 8004011b", failed[0]);
  EXPECT_EQ(0u, (c.message_class != nullptr ? walk.failed_folders : walk.failed_items).size());
  const ReadpstCounts read = ReadpstItemCounts(path, (temp.path() / "readpst").string());
  EXPECT_EQ(31, read.mails);
  EXPECT_LE(static_cast<size_t>(read.events + read.contacts), walk.other_items);
}

INSTANTIATE_TEST_SUITE_P(
    Damaged, PstDamagedPartWalk,
    testing::Values(DamagedPartCase{"CalendarItem", "IPM.Appointment", nullptr, 29},
                    DamagedPartCase{"Contact", "IPM.Contact", nullptr, 29},
                    // The items of a folder that cannot be opened are read
                    // in the recovered folder.
                    DamagedPartCase{"CalendarFolder", nullptr, "Calendar", 30},
                    DamagedPartCase{"ContactsFolder", nullptr, "Contacts", 30}),
    [](const testing::TestParamInfo<DamagedPartCase>& info) { return std::string(info.param.test_name); });

}  // namespace
}  // namespace pst_test
