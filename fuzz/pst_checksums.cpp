/*
 * Rewrites a PST image in place, walking from the two tree roots named in the header down to the
 * data blocks. FixPstChecksums checks the header first, then one Fixer follows both trees: Page
 * mends a page before descending, and leaf entries of the block tree lead to Block. The header
 * CRCs come last, once no walk can change the bytes they cover.
 */
#include "pst_checksums.h"

#include <set>

#include "mapi/pst/pst_node_reader.h"

namespace {

constexpr size_t kPageSize = 512;
constexpr size_t kPageTrailerAt = 496;
constexpr size_t kPageEntries = 488;
constexpr uint8_t kNodePage = 0x81;
constexpr uint8_t kBlockPage = 0x80;
constexpr size_t kBranchEntrySize = 24;
constexpr size_t kBlockEntrySize = 24;
constexpr int kMaxTreeLevels = 8;
constexpr size_t kBlockTrailerSize = 16;
constexpr size_t kMaxBlockData = 8192 - kBlockTrailerSize;

uint64_t Le(const uint8_t* data, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(data[i]) << (8 * i);
  return value;
}
void Put(uint8_t* data, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(value >> (8 * i));
}

class Fixer {
 public:
  Fixer(uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The page at offset and the pages below it; each page once.
  void Page(uint64_t offset, uint8_t type, int level_left) {
    // The bound is tested before the subtraction, which would otherwise wrap. The set is shared by
    // both trees and stops cycles.
    if (level_left < 0 || offset > size_ || size_ - offset < kPageSize || !pages_.insert(offset).second) return;
    uint8_t* page = data_ + offset;
    uint8_t* trailer = page + kPageTrailerAt;
    trailer[0] = trailer[1] = type;
    // The signature uses the BID already in the page's own trailer, not one from the parent entry.
    Put(trailer + 2, PstSignature(offset, Le(trailer + 8, 8)), 2);
    Put(trailer + 4, PstChecksum(page, kPageTrailerAt), 4);
    const size_t count = page[kPageEntries];
    const size_t entry_size = page[kPageEntries + 2];
    const int level = page[kPageEntries + 3];
    // Entries must fit ahead of the count fields: 20 of 24 bytes take 480 and pass, 21 take 504
    // and end the descent, with the trailer already mended.
    if (entry_size == 0 || count * entry_size > kPageEntries) return;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* entry = page + i * entry_size;
      if (level > 0 && entry_size >= kBranchEntrySize) {
        Page(Le(entry + 16, 8), type, level_left - 1);
      } else if (level == 0 && type == kBlockPage && entry_size >= kBlockEntrySize) {
        Block(Le(entry, 8), Le(entry + 8, 8), static_cast<size_t>(Le(entry + 16, 2)));
      }
    }
  }

 private:
  // A block as the block tree lists it: its trailer rewritten to match.
  void Block(uint64_t bid, uint64_t offset, size_t size) {
    if (size > kMaxBlockData) return;
    // Data plus trailer, rounded up to 64: 100 bytes give 179 / 64 * 64 = 128, so the trailer
    // starts at 112.
    const size_t stored = (size + kBlockTrailerSize + 63) / 64 * 64;
    if (offset > size_ || size_ - offset < stored) return;
    uint8_t* block = data_ + offset;
    uint8_t* trailer = block + stored - kBlockTrailerSize;
    Put(trailer, size, 2);
    Put(trailer + 2, PstSignature(offset, bid), 2);
    // Covers the data alone, not the padding before the trailer.
    Put(trailer + 4, PstChecksum(block, size), 4);
    Put(trailer + 8, bid, 8);
  }

  uint8_t* data_;
  size_t size_;
  std::set<uint64_t> pages_;
};

}  // namespace

void FixPstChecksums(uint8_t* data, size_t size) {
  // Header: magic, CRC of 471 bytes from 8, client magic, version; the
  // trees' roots; the CRC of 516 bytes from 8.
  constexpr size_t kHeaderSize = 564;
  if (size < kHeaderSize || Le(data, 4) != 0x4E444221 || Le(data + 8, 2) != 0x4D53) return;
  const uint64_t version = Le(data + 10, 2);
  if (version < 23 || version > 35) return;
  Fixer fixer(data, size);
  fixer.Page(Le(data + 224, 8), kNodePage, kMaxTreeLevels);
  fixer.Page(Le(data + 240, 8), kBlockPage, kMaxTreeLevels);
  Put(data + 4, PstChecksum(data + 8, 471), 4);
  Put(data + 524, PstChecksum(data + 8, 516), 4);
}
