// One changed bit, the commonest damage a disk or a copy leaves, is set back
// from the checksum that no longer matches: the data then reads as it was
// written. Two changed bits are beyond it, and nothing is guessed.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mapi/pst/pst_checksum_repair.h"
#include "mapi/pst/pst_node_reader.h"
#include "pst_item_damage.h"
#include "pst_salvage_walk.h"
#include "pst_test_support.h"

namespace pst_test {
namespace {

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

uint8_t* Raw(std::string* bytes) { return reinterpret_cast<uint8_t*>(bytes->data()); }

// Sizes from one byte to the largest block's data; in each, bits spread
// over the whole length, the first and the last among them.
TEST(PstOneBitRepair, EachChangedBitIsSetBackAndTwoAreLeftAsTheyAre) {
  for (const size_t size : {size_t{1}, size_t{3}, size_t{64}, size_t{496}, size_t{8176}}) {
    SCOPED_TRACE(size);
    const std::string original = RandomBytes(size, static_cast<uint32_t>(size));
    const uint32_t checksum = PstChecksum(reinterpret_cast<const uint8_t*>(original.data()), size);
    const size_t bits = size * 8;
    std::vector<size_t> tried;
    for (size_t bit = 0; bit < bits; bit += bits < 600 ? 1 : bits / 301) tried.push_back(bit);
    tried.push_back(bits - 1);
    for (const size_t bit : tried) {
      std::string changed = original;
      changed[bit / 8] = static_cast<char>(changed[bit / 8] ^ (1 << (bit % 8)));
      ASSERT_EQ(OneBitRepair::kInData, RepairOneBit(Raw(&changed), size, checksum)) << bit;
      ASSERT_TRUE(changed == original) << bit;
      // A second bit with it: no single bit explains both.
      if (bits < 2) continue;
      const size_t other = (bit + 1 + bit % 13) % bits;
      if (other == bit) continue;
      changed[bit / 8] = static_cast<char>(changed[bit / 8] ^ (1 << (bit % 8)));
      changed[other / 8] = static_cast<char>(changed[other / 8] ^ (1 << (other % 8)));
      const std::string twice = changed;
      ASSERT_EQ(OneBitRepair::kNone, RepairOneBit(Raw(&changed), size, checksum)) << bit << " " << other;
      ASSERT_TRUE(changed == twice) << bit << " " << other;
    }
    for (int bit = 0; bit < 32; ++bit) {
      std::string same = original;
      EXPECT_EQ(OneBitRepair::kInChecksum, RepairOneBit(Raw(&same), size, checksum ^ (1u << bit))) << bit;
      EXPECT_TRUE(same == original);
    }
    // Two bits of the checksum, or one of each, are beyond it too.
    std::string same = original;
    EXPECT_EQ(OneBitRepair::kNone, RepairOneBit(Raw(&same), size, checksum ^ 0x00010001u));
    same[0] = static_cast<char>(same[0] ^ 0x01);
    const std::string once = same;
    EXPECT_EQ(OneBitRepair::kNone, RepairOneBit(Raw(&same), size, checksum ^ 0x80u));
    EXPECT_TRUE(same == once);
  }
}

constexpr size_t kPageCountAt = 488, kPageKindAt = 496;

// Where in a block one bit is changed: its data, or a field of its
// trailer (size, signature, checksum, BID).
constexpr size_t kBlockPlaces = 5;
size_t BlockBit(uint64_t offset, size_t size, size_t place) {
  const size_t trailer = offset + (size + 16 + 63) / 64 * 64 - 16;
  switch (place) {
    case 0:
      return (offset + size / 2) * 8 + size % 8;
    case 1:
      return trailer * 8 + 3;  // size
    case 2:
      return (trailer + 2) * 8 + 9;  // signature
    case 3:
      return (trailer + 4) * 8 + 17;  // checksum
    default:
      return (trailer + 8) * 8 + 4;  // BID
  }
}

// Real files of two producers, one bit changed at a time in each block
// (every place of the small file's blocks, one place per block in turn in
// the larger one) and in each page (an entry, the count, one copy of the
// kind): the file reads as it was written and nothing fails, except where
// the bit is in the data or the checksum of a block of raw bytes (an
// attachment's data, a long value), which no structure confirms: the trace
// says why the block is not read, the item that holds it fails, named, and
// nothing else is lost.
TEST(PstOneBitRepair, AFileWithOneBitChangedAnywhereReadsWhole) {
  for (const char* fixture : {"crafted/cp1251.pst", "dist-list.pst"}) {
    SCOPED_TRACE(fixture);
    TempFolder temp;
    const std::string source = temp.CopyFixture(fixture, "source.pst");
    std::ifstream in(source, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const SalvageWalk whole = WalkPstFile(source);
    ASSERT_EQ(0, whole.store_error);
    ASSERT_GT(whole.mails + whole.other_items, 0u);
    const PstFileParts parts = PartsOfFile(bytes);
    ASSERT_GT(parts.blocks.size(), 10u);

    std::vector<size_t> bits;
    // The bits in a block's data or checksum, which may be raw bytes.
    std::set<size_t> data_bits;
    const bool every_place = parts.blocks.size() < 50;
    for (size_t b = 0; b < parts.blocks.size(); ++b) {
      for (size_t place = 0; place < kBlockPlaces; ++place) {
        if (every_place || place == b % kBlockPlaces) {
          bits.push_back(BlockBit(parts.blocks[b].first, parts.blocks[b].second, place));
          if (place == 0 || place == 3) data_bits.insert(bits.back());
        }
      }
    }
    size_t raw_refused = 0;
    for (const uint64_t page : parts.pages) {
      bits.push_back((page + 8) * 8 + 2);
      bits.push_back((page + kPageCountAt) * 8 + 6);
      bits.push_back((page + kPageKindAt + 1) * 8 + 1);
    }
    const std::string path = (temp.path() / "changed.pst").string();
    for (const size_t bit : bits) {
      std::string changed = bytes;
      changed[bit / 8] = static_cast<char>(changed[bit / 8] ^ (1 << (bit % 8)));
      std::ofstream(path, std::ios::binary | std::ios::trunc) << changed;
      TraceCapture capture;
      const SalvageWalk walk = WalkPstFile(path);
      capture.Stop();
      ASSERT_EQ(0, walk.store_error) << "bit " << bit;
      bool refused = false;
      for (const std::string& line : capture.lines()) refused = refused || line.find("nothing confirms") != std::string::npos;
      if (refused) {
        EXPECT_TRUE(data_bits.count(bit) != 0) << "bit " << bit;
        EXPECT_EQ(whole.mails + whole.other_items, walk.mails + walk.other_items + walk.failed_items.size())
            << "bit " << bit;
        ++raw_refused;
        continue;
      }
      EXPECT_EQ(whole.mails, walk.mails) << "bit " << bit;
      EXPECT_EQ(whole.other_items, walk.other_items) << "bit " << bit;
      EXPECT_TRUE(walk.failed_items.empty() && walk.failed_folders.empty()) << "bit " << bit;
      // Never read past a failed check; a tree's root page (always read)
      // tells of the bit set back, unless the bit is in a copy of its
      // kind, which no checksum covers. What the walk does not read tells
      // nothing.
      bool told = false, salvaged = false;
      for (const std::string& line : capture.lines()) {
        told = told || line.find("was set back") != std::string::npos;
        salvaged = salvaged || line.find("does not match its checksum") != std::string::npos;
      }
      EXPECT_FALSE(salvaged) << "bit " << bit;
      const uint64_t page = bit / 8 / 512 * 512;
      const bool in_root = page == NodeTreeRoot(bytes) || page == BlockTreeRoot(bytes);
      if (in_root && bit / 8 % 512 != kPageKindAt + 1) {
        EXPECT_TRUE(told) << "bit " << bit;
      }
    }
    testing::Test::RecordProperty(std::string(fixture) + " raw data bits refused", static_cast<int>(raw_refused));
  }
}

}  // namespace
}  // namespace pst_test
