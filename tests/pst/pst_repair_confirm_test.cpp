// A one-bit repair is accepted only where the structure of the repaired
// block confirms it: many changed bits can change the checksum as one bit
// elsewhere does, and a "repair" of raw data (an attachment, a long body)
// would then hand out the damaged bytes as if whole.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "mapi/pst/pst_node_reader.h"
#include "pst_item_damage.h"
#include "pst_salvage_walk.h"
#include "pst_test_support.h"

namespace pst_test {
namespace {

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool Told(const TraceCapture& capture, const std::string& part) {
  for (const std::string& line : capture.lines()) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

size_t FailedNamed(const SalvageWalk& walk, const std::string& name) {
  size_t count = 0;
  for (const std::string& item : walk.failed_items) count += item.find(name) != std::string::npos ? 1 : 0;
  return count;
}

// The check a repaired heap block must pass holds for every heap block that
// real files of three producers hold (so that it refuses damage, never a
// sound block): every block of every property and table context.
TEST(PstRepairConfirm, EveryHeapBlockOfRealFilesHoldsTogether) {
  for (const char* fixture : {"outlook-mail.pst", "mixed-sent-calendar-contacts.pst", "dist-list.pst",
                              "sample-contacts.pst", "crafted/cp1251.pst"}) {
    SCOPED_TRACE(fixture);
    TempFolder temp;
    const std::string bytes = FileBytes(temp.CopyFixture(fixture, "source.pst"));
    std::unique_ptr<PstNodeReader> reader;
    ASSERT_EQ(S_OK, PstNodeReader::Open(std::make_unique<PstMemoryBytes>(bytes), &reader));
    size_t blocks_checked = 0;
    for (const uint8_t type : {0x02, 0x04, 0x08, 0x0D, 0x0E, 0x0F}) {
      std::vector<std::pair<uint32_t, uint32_t>> nodes;
      reader->ListNodes(type, &nodes);
      for (const auto& [nid, parent] : nodes) {
        PstNode node;
        std::vector<std::string> blocks;
        if (FAILED(reader->FindNode(nid, &node)) || node.data == 0 ||
            FAILED(reader->ReadData(node.data, PstDataKind::kHeap, &blocks))) {
          continue;
        }
        for (size_t i = 0; i < blocks.size(); ++i) {
          EXPECT_TRUE(PstHeapBlockHolds(blocks[i], i)) << "node 0x" << std::hex << nid << " block " << i;
          ++blocks_checked;
        }
      }
    }
    EXPECT_GT(blocks_checked, 10u);
  }
}

// The heap check refuses what damage leaves: a page map past the block, an
// allocation running past the map, offsets out of order, a first block
// without the heap's signature.
TEST(PstRepairConfirm, TheHeapCheckRefusesABrokenBlock) {
  // A first block: header (map at 20), one 8-byte allocation, the map.
  std::string first = std::string("\x14\x00\xEC\xBC\x20\x00\x00\x00\x00\x00\x00\x00", 12) + "ABCDEFGH" +
                      std::string("\x01\x00\x00\x00\x0C\x00\x14\x00", 8);
  ASSERT_TRUE(PstHeapBlockHolds(first, 0));
  struct Case {
    const char* name;
    size_t at;
    char value;
  };
  for (const Case& c : {Case{"map past the end", 0, '\x7F'}, Case{"no heap signature", 2, '\xED'},
                        Case{"allocation past the map", 26, '\x16'}, Case{"first allocation inside the header", 24,
                                                                         '\x08'},
                        Case{"more allocations than the map holds", 20, '\x05'}}) {
    SCOPED_TRACE(c.name);
    std::string broken = first;
    broken[c.at] = c.value;
    EXPECT_FALSE(PstHeapBlockHolds(broken, 0));
  }
  // A later block has no heap signature, only its map's offset.
  const std::string later = std::string("\x0A\x00", 2) + "ABCDEFGH" + std::string("\x01\x00\x00\x00\x02\x00\x0A\x00", 8);
  EXPECT_TRUE(PstHeapBlockHolds(later, 1));
  EXPECT_FALSE(PstHeapBlockHolds(later, 0));
}

// The shared fixture: 13 bits of one block of the attachment image001.png of
// the mail "HTML body" changed, the checksum stale, the change of the
// checksum that of one bit elsewhere. The mail fails, named; the other 13
// and the other items read whole.
TEST(PstRepairConfirm, MultiBitDamageBehindAStaleChecksumFailsItsMailNamed) {
  TempFolder temp;
  const std::string path = temp.CopyFixture("damaged/multi-bit-attachment.pst", "damaged.pst");
  TraceCapture capture;
  const SalvageWalk walk = WalkPstFile(path);
  capture.Stop();
  ASSERT_EQ(0, walk.store_error);
  EXPECT_EQ(13u, walk.mails);
  EXPECT_EQ(2u, walk.other_items);
  EXPECT_EQ(1u, walk.failed_items.size());
  EXPECT_EQ(1u, FailedNamed(walk, "HTML body"));
  EXPECT_TRUE(Told(capture, "nothing confirms")) << "no line tells why the block is not read";
  EXPECT_FALSE(Told(capture, "was set back"));
}

// The offset of the first byte in which two files of one size differ.
size_t FirstDifference(const std::string& a, const std::string& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) return i;
  }
  return std::string::npos;
}

// One bit of the same attachment block changed: a single bit, which the
// checksum locates exactly, is still not set back in raw data (nothing can
// tell it from many bits that look like one), so the mail fails named. One
// bit changed in the middle of a message's property block (a heap, whose
// structure confirms the repair) is set back, the message reads whole, and
// the store tells whose data was repaired.
TEST(PstRepairConfirm, OneBitIsSetBackInAHeapAndNeverInRawData) {
  TempFolder temp;
  const std::string whole = FileBytes(temp.CopyFixture("outlook-mail.pst", "source.pst"));
  const std::string multi = FileBytes(temp.CopyFixture("damaged/multi-bit-attachment.pst", "multi.pst"));
  const size_t at = FirstDifference(whole, multi);
  ASSERT_NE(std::string::npos, at);
  const std::string path = (temp.path() / "changed.pst").string();
  {
    std::string changed = whole;
    changed[at] = static_cast<char>(changed[at] ^ 0x10);
    WriteBytes(path, changed);
    TraceCapture capture;
    const SalvageWalk walk = WalkPstFile(path);
    capture.Stop();
    EXPECT_EQ(13u, walk.mails);
    EXPECT_EQ(1u, FailedNamed(walk, "HTML body"));
    EXPECT_FALSE(Told(capture, "was set back"));
  }
  const PstItem item = FindItem((temp.path() / "source.pst").string(), "IPM.Note", "message 1");
  ASSERT_NE(0u, item.nid);
  uint64_t size = 0;
  const uint64_t block = NodeDataBlock(whole, item.nid, &size);
  ASSERT_NE(0u, block);
  std::string changed = whole;
  changed[block + size / 2] = static_cast<char>(changed[block + size / 2] ^ 0x04);
  WriteBytes(path, changed);
  TraceCapture capture;
  const SalvageWalk walk = WalkPstFile(path);
  capture.Stop();
  EXPECT_EQ(14u, walk.mails);
  EXPECT_TRUE(walk.failed_items.empty());
  EXPECT_TRUE(Told(capture, "was set back"));
  char named[64];
  std::snprintf(named, sizeof(named), "Message 0x%X was read with one changed bit", item.nid);
  EXPECT_TRUE(Told(capture, named)) << "the repaired message is not named";
}

}  // namespace
}  // namespace pst_test
