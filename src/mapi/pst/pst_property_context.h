// The heap stored in a PST node, the B-trees kept on such a heap, and the
// property context built from them: the properties of one folder, message
// or attachment as (id, type, value bytes), read from the node's blocks in
// one pass. Every offset, size and count read is checked against the bytes
// it points into.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mapi/pst/pst_node_reader.h"

// The heap on a node's data: allocations addressed by heap ids (block
// number, index of the allocation in that block's page map).
class PstHeap {
 public:
  // MAPI_E_CORRUPT_DATA unless the first block starts a heap whose client
  // signature is client.
  HRESULT Attach(std::vector<std::string> blocks, uint8_t client);
  // The heap id of the client's root structure.
  uint32_t UserRoot() const { return user_root_; }
  // The allocation's bytes; MAPI_E_CORRUPT_DATA for an id the heap lacks.
  HRESULT Item(uint32_t hid, std::string_view* bytes) const;

 private:
  std::vector<std::string> blocks_;
  uint32_t user_root_ = 0;
};

// The heap on a node's data, whose client signature must be client.
HRESULT ReadHeap(PstNodeReader* reader, const PstNode& node, uint8_t client, PstHeap* heap);

// Every record (key then data) of the B-tree whose header is the heap's
// allocation header_hid, in key order; the tree's key and data sizes must
// be key_size and data_size.
HRESULT ReadHeapTree(const PstHeap& heap, uint32_t header_hid, size_t key_size, size_t data_size,
                     std::vector<std::string_view>* records);

struct PstStoredProp {
  uint16_t id = 0;
  uint16_t type = 0;
  std::string bytes;
};

// What one read of a property context takes: only the values with these
// property ids (every value when null), and values of at most max_bytes
// together. A value that would pass max_bytes gives MAPI_E_TOO_BIG before
// its bytes are read.
struct PstContextScope {
  const std::vector<uint32_t>* ids = nullptr;
  uint64_t max_bytes = UINT64_MAX;
};

// The properties of a node's property context in id order; values are read
// only for the types wanted accepts (others are left out) and within scope.
// A value kept outside the heap is read from the node's subnodes.
HRESULT ReadPropertyContext(PstNodeReader* reader, const PstNode& node, bool (*wanted)(uint32_t type),
                            std::vector<PstStoredProp>* props, const PstContextScope& scope = {});

// One row of a table context: its row id and the value of every column,
// in column order.
struct PstTableRow {
  uint32_t id = 0;
  std::vector<PstStoredProp> cells;
};

// The rows of a node's table context in the order they are stored (a
// message's recipients and attachments tables); cells are read only for the
// types wanted accepts. A value or a row matrix kept outside the heap is
// read from the node's subnodes.
HRESULT ReadTableRows(PstNodeReader* reader, const PstNode& node, bool (*wanted)(uint32_t type),
                      std::vector<PstTableRow>* rows);

// The row ids of a node's table context (for a folder's hierarchy and
// contents tables, the NIDs of its subfolders and messages) in id order.
HRESULT ReadTableRowIds(PstNodeReader* reader, const PstNode& node, std::vector<uint32_t>* ids);
