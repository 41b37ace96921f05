// Real PST files with one table, or one page of the node tree, damaged as a
// disk damages them (bytes zeroed or changed, the block's or page's own
// checksum left as it was): what fails its check is never read another
// way, so every item of the undamaged file is read as it was or fails,
// named; none is read changed and none goes missing without a name.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "pst_item_damage.h"
#include "pst_salvage_walk.h"
#include "pst_test_support.h"

namespace pst_test {
namespace {

constexpr uint32_t kRecipientsTable = 0x692;
constexpr uint32_t kAttachmentsTable = 0x671;
constexpr size_t kNodePageSize = 512;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string WriteCopy(const TempFolder& temp, const std::string& name, const std::string& bytes) {
  const std::string path = (temp.path() / name).string();
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Every message of the undamaged file is read from the damaged one as it
// was, or fails with its name; the item named failed_name is among the
// failures.
void ExpectReadAsItWasOrNamed(const std::string& source, const std::string& damaged, const std::string& failed_name) {
  const SalvageWalk whole = WalkPstFile(source);
  ASSERT_EQ(0, whole.store_error);
  ASSERT_TRUE(whole.failed_items.empty());
  const SalvageWalk walk = WalkPstFile(damaged);
  ASSERT_EQ(0, walk.store_error) << std::hex << walk.store_error;
  std::multiset<std::string> left(whole.fingerprints.begin(), whole.fingerprints.end());
  for (const std::string& print : walk.fingerprints) {
    const auto found = left.find(print);
    EXPECT_NE(left.end(), found) << "read changed: " << print;
    if (found != left.end()) left.erase(found);
  }
  EXPECT_EQ(whole.mails + whole.other_items, walk.mails + walk.other_items + walk.failed_items.size())
      << "items missing without a name";
  EXPECT_TRUE(std::any_of(walk.failed_items.begin(), walk.failed_items.end(),
                          [&](const std::string& item) { return item.rfind(failed_name + ":", 0) == 0; }))
      << failed_name << " is not named among the failures";
}

struct TableCase {
  const char* test_name;
  uint32_t subnode;
};

class PstDamagedMessageTableTest : public ::testing::TestWithParam<TableCase> {};

// A message whose recipients or attachments table fails its checksum
// fails, named: it is never read without them, or with what the changed
// bytes make of them.
TEST_P(PstDamagedMessageTableTest, FailsTheMessageNamed) {
  TempFolder temp;
  const std::string source = temp.CopyFixture("outlook-mail.pst", "source.pst");
  const PstItem message = FindItem(source, "IPM.Note", "Multiple attachments");
  ASSERT_NE(0u, message.nid);
  const std::string damaged = WithSubnodeBlockZeroed(ReadBytes(source), message.nid, GetParam().subnode);
  ASSERT_FALSE(damaged.empty());
  ExpectReadAsItWasOrNamed(source, WriteCopy(temp, "damaged.pst", damaged), message.name);
}

INSTANTIATE_TEST_SUITE_P(Damaged, PstDamagedMessageTableTest,
                         ::testing::Values(TableCase{"Recipients", kRecipientsTable},
                                           TableCase{"Attachments", kAttachmentsTable}),
                         [](const ::testing::TestParamInfo<TableCase>& info) { return info.param.test_name; });

// A leaf page of the node tree zeroed: the messages whose nodes it held
// cannot be found, and each fails named where its folder lists it; no row
// of a folder is dropped as if its message were gone.
TEST(PstDamagedNodePageTest, NamesTheMessagesItHeld) {
  TempFolder temp;
  const std::string source = temp.CopyFixture("mixed-sent-calendar-contacts.pst", "source.pst");
  const PstItem message = FindItem(source, "IPM.Note");
  ASSERT_NE(0u, message.nid);
  std::string bytes = ReadBytes(source);
  uint64_t entry = 0;
  const uint64_t leaf = NodeTreeLeaf(bytes, message.nid, &entry);
  ASSERT_NE(0u, leaf);
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(leaf), kNodePageSize, '\0');
  ExpectReadAsItWasOrNamed(source, WriteCopy(temp, "damaged.pst", bytes), message.name);
}

}  // namespace
}  // namespace pst_test
