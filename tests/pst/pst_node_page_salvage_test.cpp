// Real files whose node tree has one page damaged and its checksum left as
// it was, by more than the one bit the checksum would set back: the page is
// read entry by entry. Every item whose entry checks out
// is read, the one whose entry does not is named, and a warning names the
// page; a page wrong in kind, level or count is beyond use and the store is
// refused as before.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "mapi/exports/mapi_exports.h"
#include "pst_item_damage.h"
#include "pst_salvage_walk.h"
#include "pst_test_support.h"

namespace pst_test {
namespace {

constexpr size_t kCountAt = 488;
constexpr size_t kLevelAt = 491;
constexpr size_t kPaddingAt = 492;
constexpr size_t kKindAt = 496;
constexpr size_t kBranchSize = 24;
constexpr size_t kLeafSize = 32;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The walk of the bytes written to path, with the store's trace lines.
SalvageWalk WalkBytes(const std::string& bytes, const std::string& path, std::vector<std::string>* trace) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  TraceCapture capture;
  SalvageWalk walk = WalkPstFile(path);
  capture.Stop();
  *trace = capture.lines();
  return walk;
}

// The line that names the damaged page, empty when there is none.
std::string PageWarning(const std::vector<std::string>& trace, uint64_t page) {
  char offset[32];
  std::snprintf(offset, sizeof(offset), "page at offset 0x%llX ", static_cast<unsigned long long>(page));
  for (const std::string& line : trace) {
    if (line.find(offset) != std::string::npos && line.find("does not match its checksum") != std::string::npos) {
      return line;
    }
  }
  return std::string();
}

// An entry id ends with the NID, least significant byte first.
std::string NidInEntryId(uint32_t nid) {
  char hex[16];
  std::snprintf(hex, sizeof(hex), "%02X%02X%02X%02X", nid & 0xFF, (nid >> 8) & 0xFF, (nid >> 16) & 0xFF, nid >> 24);
  return hex;
}

std::string Failures(const SalvageWalk& walk) {
  std::string text;
  for (const auto* list : {&walk.failed_items, &walk.failed_folders}) {
    for (const std::string& name : *list) text += name + "\n";
  }
  return text;
}

// Where the page is changed: bits flipped in bytes the page does not use,
// or in the data BID of one message's entry (to a block no tree lists).
enum class Flip { kUnusedBytes, kMessageEntry };

struct SalvageCase {
  const char* test_name;
  const char* fixture;
  uint32_t message;  // the message whose leaf page is damaged
  Flip flip;
  // The name its failure carries: its subject from its folder's table, or
  // (null) its entry id where the table gives none.
  const char* named = nullptr;
};

class PstNodePageSalvage : public testing::TestWithParam<SalvageCase> {};

TEST_P(PstNodePageSalvage, EveryEntryThatChecksOutIsReadAndTheRestNamed) {
  const SalvageCase& c = GetParam();
  TempFolder temp;
  const std::string source = temp.CopyFixture(c.fixture, "source.pst");
  const std::string bytes = ReadBytes(source);
  std::vector<std::string> trace;
  const SalvageWalk whole = WalkBytes(bytes, (temp.path() / "whole.pst").string(), &trace);
  ASSERT_EQ(0, whole.store_error) << std::hex << whole.store_error;
  ASSERT_TRUE(whole.failed_items.empty() && whole.failed_folders.empty()) << Failures(whole);
  ASSERT_GT(whole.mails, 0u);

  uint64_t entry = 0;
  const uint64_t page = NodeTreeLeaf(bytes, c.message, &entry);
  ASSERT_NE(0u, page);
  std::string damaged = bytes;
  if (c.flip == Flip::kUnusedBytes) {
    // The padding before the trailer, and the bytes past the last entry
    // where the page has room for more.
    damaged[page + kPaddingAt + 1] ^= 0x30;
    const size_t count = static_cast<uint8_t>(bytes[page + kCountAt]);
    if ((count + 1) * kLeafSize <= kCountAt) damaged[page + count * kLeafSize + 3] ^= 0x04;
  } else {
    damaged[entry + 8 + 5] ^= 0x03;  // bits 40 and 41 of the data BID
  }
  const SalvageWalk walk = WalkBytes(damaged, (temp.path() / "damaged.pst").string(), &trace);
  ASSERT_EQ(0, walk.store_error) << std::hex << walk.store_error;
  const std::string warning = PageWarning(trace, page);
  ASSERT_FALSE(warning.empty());
  if (c.flip == Flip::kUnusedBytes) {
    EXPECT_NE(std::string::npos, warning.find(", 0 are dropped")) << warning;
    EXPECT_EQ(whole.mails, walk.mails) << Failures(walk);
    EXPECT_EQ(whole.other_items, walk.other_items) << Failures(walk);
    EXPECT_TRUE(walk.failed_items.empty() && walk.failed_folders.empty()) << Failures(walk);
    return;
  }
  EXPECT_NE(std::string::npos, warning.find(", 1 are dropped")) << warning;
  // The message alone fails, named; every other item is read.
  ASSERT_EQ(1u, walk.failed_items.size()) << Failures(walk);
  EXPECT_TRUE(walk.failed_folders.empty()) << Failures(walk);
  EXPECT_EQ(whole.mails + whole.other_items, walk.mails + walk.other_items + 1) << Failures(walk);
  const std::string named = c.named != nullptr ? std::string(c.named) : NidInEntryId(c.message);
  EXPECT_NE(std::string::npos, walk.failed_items[0].find(named + ": 8004011b")) << walk.failed_items[0];
}

// cp1251.pst: one leaf page is the whole tree; its message 0x200024.
// outlook-mail.pst: a branch page over leaves; 0x200124 in the last one.
INSTANTIATE_TEST_SUITE_P(
    Damaged, PstNodePageSalvage,
    testing::Values(SalvageCase{"SinglePageUnusedBytes", "crafted/cp1251.pst", 0x200024, Flip::kUnusedBytes},
                    SalvageCase{"SinglePageMessageEntry", "crafted/cp1251.pst", 0x200024, Flip::kMessageEntry},
                    SalvageCase{"LeafPageUnusedBytes", "outlook-mail.pst", 0x200124, Flip::kUnusedBytes},
                    SalvageCase{"LeafPageMessageEntry", "outlook-mail.pst", 0x200124, Flip::kMessageEntry,
                                "Multiple attachments"}),
    [](const testing::TestParamInfo<SalvageCase>& info) { return std::string(info.param.test_name); });

// A branch entry of the root page points one page off: the leaf below it
// is dropped, its messages fail named, and every other item is read.
TEST(PstNodePageSalvage, ABranchWhosePageIsWrongLosesOnlyItsLeafNamed) {
  TempFolder temp;
  const std::string bytes = ReadBytes(temp.CopyFixture("outlook-mail.pst", "source.pst"));
  std::vector<std::string> trace;
  const SalvageWalk whole = WalkBytes(bytes, (temp.path() / "whole.pst").string(), &trace);
  ASSERT_EQ(0, whole.store_error) << std::hex << whole.store_error;
  const uint64_t root = NodeTreeRoot(bytes);
  ASSERT_EQ(1, bytes[root + kLevelAt]);
  const size_t last = static_cast<uint8_t>(bytes[root + kCountAt]) - 1;
  std::string damaged = bytes;
  damaged[root + last * kBranchSize + 16 + 1] ^= 0x02;  // the child's offset, 512 bytes off
  damaged[root + kPaddingAt] ^= 0x01;                   // and a bit the checksum cannot place with it

  const SalvageWalk walk = WalkBytes(damaged, (temp.path() / "damaged.pst").string(), &trace);
  ASSERT_EQ(0, walk.store_error) << std::hex << walk.store_error;
  const std::string warning = PageWarning(trace, root);
  EXPECT_NE(std::string::npos, warning.find("(level 1)")) << warning;
  EXPECT_NE(std::string::npos, warning.find(", 1 are dropped")) << warning;
  EXPECT_FALSE(walk.failed_items.empty());
  EXPECT_LT(walk.mails, whole.mails);
  EXPECT_GT(walk.mails, 0u);
  EXPECT_EQ(whole.mails + whole.other_items, walk.mails + walk.other_items + walk.failed_items.size())
      << Failures(walk);
}

// The block tree's page fails its checksum too: a changed padding byte
// loses nothing; the message whose block entry points elsewhere fails,
// named, as its block's own trailer no longer checks out there.
TEST(PstNodePageSalvage, ABlockTreePageIsReadEntryByEntry) {
  TempFolder temp;
  const std::string bytes = ReadBytes(temp.CopyFixture("crafted/cp1251.pst", "source.pst"));
  const uint32_t message = 0x200024;
  uint64_t node_entry = 0;
  ASSERT_NE(0u, NodeTreeLeaf(bytes, message, &node_entry));
  uint64_t data = 0;
  for (size_t i = 0; i < 8; ++i) {
    data |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[node_entry + 8 + i])) << (8 * i);
  }
  uint64_t block_entry = 0;
  const uint64_t page = BlockTreeLeaf(bytes, data, &block_entry);
  ASSERT_NE(0u, page);
  std::vector<std::string> trace;

  std::string padded = bytes;
  padded[page + kPaddingAt] ^= 0x03;
  const SalvageWalk whole = WalkBytes(padded, (temp.path() / "padded.pst").string(), &trace);
  ASSERT_EQ(0, whole.store_error) << std::hex << whole.store_error;
  EXPECT_EQ(1u, whole.mails) << Failures(whole);
  EXPECT_TRUE(whole.failed_items.empty() && whole.failed_folders.empty()) << Failures(whole);
  EXPECT_NE(std::string::npos, PageWarning(trace, page).find("block tree page")) << PageWarning(trace, page);

  std::string moved = bytes;
  moved[block_entry + 8 + 1] ^= 0x02;  // the block's offset, 512 bytes off
  moved[page + kPaddingAt] ^= 0x01;     // and a bit the checksum cannot place with it
  const SalvageWalk walk = WalkBytes(moved, (temp.path() / "moved.pst").string(), &trace);
  ASSERT_EQ(0, walk.store_error) << std::hex << walk.store_error;
  EXPECT_EQ(0u, walk.mails);
  ASSERT_EQ(1u, walk.failed_items.size()) << Failures(walk);
  EXPECT_NE(std::string::npos, walk.failed_items[0].find(NidInEntryId(message) + ": 8004011b")) << Failures(walk);
  EXPECT_FALSE(PageWarning(trace, page).empty());
}

// The page is beyond use when its kind (both copies), level or count is
// wrong and the checksum cannot set it back (a padding bit changed too):
// the store is refused as damaged, whether the root is the one leaf or a
// branch page.
struct BeyondUseCase {
  const char* test_name;
  const char* fixture;
  size_t at;  // in the root page
  uint8_t bits;
};

class PstNodePageBeyondUse : public testing::TestWithParam<BeyondUseCase> {};

TEST_P(PstNodePageBeyondUse, TheStoreIsRefused) {
  const BeyondUseCase& c = GetParam();
  TempFolder temp;
  std::string bytes = ReadBytes(temp.CopyFixture(c.fixture, "source.pst"));
  const uint64_t root = NodeTreeRoot(bytes);
  bytes[root + c.at] ^= static_cast<char>(c.bits);
  if (c.at == kKindAt) bytes[root + c.at + 1] ^= static_cast<char>(c.bits);
  bytes[root + kPaddingAt] ^= 0x01;
  std::vector<std::string> trace;
  const SalvageWalk walk = WalkBytes(bytes, (temp.path() / "damaged.pst").string(), &trace);
  EXPECT_EQ(MAPI_E_CORRUPT_DATA, walk.store_error) << std::hex << walk.store_error;
  EXPECT_EQ(0u, walk.mails);
}

INSTANTIATE_TEST_SUITE_P(
    Damaged, PstNodePageBeyondUse,
    testing::Values(BeyondUseCase{"SinglePageLevel", "crafted/cp1251.pst", kLevelAt, 0x02},
                    BeyondUseCase{"SinglePageKind", "crafted/cp1251.pst", kKindAt, 0x01},
                    BeyondUseCase{"SinglePageCount", "crafted/cp1251.pst", kCountAt, 0x20},
                    BeyondUseCase{"BranchPageLevel", "outlook-mail.pst", kLevelAt, 0x01}),
    [](const testing::TestParamInfo<BeyondUseCase>& info) { return std::string(info.param.test_name); });

}  // namespace
}  // namespace pst_test
