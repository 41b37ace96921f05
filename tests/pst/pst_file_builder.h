// Small Unicode PST files written byte by byte for tests and fuzzing seeds:
// blocks with their trailers, one leaf page each of the node and block
// trees, heaps with property and table contexts, and subnode blocks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pst_test {

class PstFileBuilder {
 public:
  // A data block (or, internal, a data or subnode tree block); its BID.
  uint64_t AddBlock(std::string data, bool internal = false);
  // A node of the node tree; `parent`, the folder holding it (readers that
  // build the folder tree from the node tree read it), 0 for none.
  void AddNode(uint32_t nid, uint64_t data, uint64_t subnodes = 0, uint32_t parent = 0);
  // The whole file, unencoded.
  std::string Build() const;

 private:
  struct Block {
    uint64_t bid;
    std::string data;
  };
  std::vector<Block> blocks_;
  std::vector<std::pair<uint32_t, std::pair<uint64_t, uint64_t>>> nodes_;
  std::map<uint32_t, uint32_t> parents_;
  uint64_t next_ = 1;
};

// A heap of one block whose allocations are items in order (heap ids 0x20,
// 0x40, ...), with the client signature and the user root given.
std::string HeapBlock(uint8_t client, uint32_t user_root, const std::vector<std::string>& items);
// The heap id of the item at index (from 0) of a one-block heap.
constexpr uint32_t HeapId(size_t index) { return static_cast<uint32_t>((index + 1) << 5); }

// A B-tree header on a heap: key and data sizes, no levels above the
// leaves, the records' heap id.
std::string TreeHeader(uint8_t key_size, uint8_t data_size, uint32_t records);
// A property context record: id, type, and the value or where it is.
std::string PropRecord(uint16_t id, uint16_t type, uint32_t value);

struct TableColumn {
  uint32_t tag;
  uint16_t at;
  uint8_t size;
  uint8_t bit;
};
// A table context's info: the columns, where a row's value groups end, the
// row index's tree header and where the rows are.
std::string TableInfo(const std::vector<TableColumn>& columns, const uint16_t ends[4], uint32_t row_index,
                      uint32_t rows);

// A subnode block of level 0: (NID, data BID, subnode BID) in NID order.
std::string SubnodeBlock(const std::vector<std::pair<uint32_t, std::pair<uint64_t, uint64_t>>>& entries);

std::string Le(uint64_t value, size_t size);
// UTF-16LE of ASCII text.
std::string Utf16(const std::string& ascii);

}  // namespace pst_test
