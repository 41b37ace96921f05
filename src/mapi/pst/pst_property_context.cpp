#include "mapi/pst/pst_property_context.h"

#include <algorithm>
#include <set>

#include "mapi/objects/mapi_types.h"

namespace {

constexpr uint8_t kHeapSignature = 0xEC;
constexpr uint8_t kTreeSignature = 0xB5;
constexpr uint8_t kPropertyContextClient = 0xBC;
constexpr uint8_t kTableContextClient = 0x7C;
// Table info: type, column count, four row offsets, row index, rows,
// deprecated index, then the columns.
constexpr size_t kTableInfoSize = 22;
constexpr size_t kRowIndexAt = 10;
constexpr size_t kRowsAt = 14;
// Columns: tag, offset of the value in the row, its size, its bit in the
// row's cell existence map.
constexpr size_t kColumnSize = 8;
constexpr size_t kHeapHeaderSize = 12;  // page map offset, signatures, user root, fill levels
constexpr size_t kHeapTreeHeaderSize = 8;   // type, key size, data size, levels, root
constexpr int kMaxHeapTreeLevels = 8;
// Heap ids: 5 type bits (0), an 11-bit allocation index from 1, a 16-bit
// block number.
constexpr uint32_t kHidTypeMask = 0x1F;

uint32_t Le(std::string_view bytes, size_t at, size_t size) {
  uint32_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

// The size of a value kept in the record itself rather than on the heap;
// 0 for the other types.
size_t InlineSize(uint16_t type) {
  switch (type) {
    case PT_BOOLEAN: return 1;
    case PT_I2: return 2;
    case PT_LONG: case PT_R4: case PT_ERROR: return 4;
    default: return 0;
  }
}

// The size of a value a table row holds itself; 0 for the types whose
// cells hold where the value is.
size_t CellSize(uint16_t type) {
  switch (type) {
    case PT_DOUBLE: case PT_CURRENCY: case PT_APPTIME: case PT_I8: case PT_SYSTIME: return 8;
    default: return InlineSize(type);
  }
}

// The bytes a table cell of the type needs: the value, or where it is.
size_t CellBytes(uint16_t type) {
  const size_t size = CellSize(type);
  return size != 0 ? size : 4;
}

// The bytes of values one node's context may read from outside its heap:
// no more than the file holds, since every value is stored once. Records
// that all name one large subnode would otherwise read it again and again.
class ValueBudget {
 public:
  explicit ValueBudget(uint64_t limit) : left_(limit) {}
  HRESULT Take(size_t size) {
    if (size > left_) return MAPI_E_CORRUPT_DATA;
    left_ -= size;
    return S_OK;
  }

 private:
  uint64_t left_;
};

// Where a value is kept (a heap id or a subnode's NID) as its bytes; no
// bytes at all for 0.
HRESULT ReadHnid(PstNodeReader* reader, const PstNode& node, const PstHeap& heap, uint32_t where, std::string* bytes) {
  bytes->clear();
  if (where == 0) return S_OK;
  if ((where & kHidTypeMask) == 0) {
    std::string_view value;
    const HRESULT hr = heap.Item(where, &value);
    if (SUCCEEDED(hr)) bytes->assign(value);
    return hr;
  }
  PstNode value_node;
  HRESULT hr = reader->FindSubnode(node.subnodes, where, &value_node);
  if (SUCCEEDED(hr)) hr = reader->ReadAllData(value_node.data, bytes);
  return hr == MAPI_E_NOT_FOUND ? MAPI_E_CORRUPT_DATA : hr;
}

// How many bytes the value kept where a record says holds, read without
// its bytes.
HRESULT HnidSize(PstNodeReader* reader, const PstNode& node, const PstHeap& heap, uint32_t where, uint64_t* size) {
  *size = 0;
  if (where == 0) return S_OK;
  if ((where & kHidTypeMask) == 0) {
    std::string_view value;
    const HRESULT hr = heap.Item(where, &value);
    if (SUCCEEDED(hr)) *size = value.size();
    return hr;
  }
  PstNode value_node;
  HRESULT hr = reader->FindSubnode(node.subnodes, where, &value_node);
  if (SUCCEEDED(hr)) hr = reader->DataSize(value_node.data, size);
  return hr == MAPI_E_NOT_FOUND ? MAPI_E_CORRUPT_DATA : hr;
}

// The table info of a node's table context, on the heap read from it.
HRESULT ReadTableInfo(PstNodeReader* reader, const PstNode& node, PstHeap* heap, std::string_view* info) {
  *info = std::string_view();
  HRESULT hr = ReadHeap(reader, node, kTableContextClient, heap);
  if (FAILED(hr) || FAILED(hr = heap->Item(heap->UserRoot(), info))) return hr;
  if (info->size() < kTableInfoSize || static_cast<uint8_t>((*info)[0]) != kTableContextClient) {
    return MAPI_E_CORRUPT_DATA;
  }
  return S_OK;
}

// Appends the records below the allocation hid, level levels above the
// leaves. Each allocation is read once (seen holds those read): a branch that
// points at an allocation already read, its own included, is damage, and the
// records can never outnumber the bytes of the heap.
HRESULT AppendRecords(const PstHeap& heap, uint32_t hid, int level, size_t key_size, size_t data_size,
                      std::set<uint32_t>* seen, std::vector<std::string_view>* records) {
  if (!seen->insert(hid).second) return MAPI_E_CORRUPT_DATA;
  std::string_view bytes;
  HRESULT hr = heap.Item(hid, &bytes);
  if (FAILED(hr)) return hr;
  // Leaves hold key and data; the levels above, key and the next level's id.
  const size_t size = key_size + (level == 0 ? data_size : 4);
  if (bytes.size() % size != 0) return MAPI_E_CORRUPT_DATA;
  for (size_t at = 0; at < bytes.size(); at += size) {
    if (level == 0) {
      records->push_back(bytes.substr(at, size));
    } else if (FAILED(hr = AppendRecords(heap, Le(bytes, at + key_size, 4), level - 1, key_size, data_size, seen,
                                         records))) {
      return hr;
    }
  }
  return S_OK;
}

}  // namespace

HRESULT ReadHeap(PstNodeReader* reader, const PstNode& node, uint8_t client, PstHeap* heap) {
  std::vector<std::string> blocks;
  const HRESULT hr = reader->ReadData(node.data, PstDataKind::kHeap, &blocks);
  if (FAILED(hr)) return hr;
  return heap->Attach(std::move(blocks), client);
}

HRESULT PstHeap::Attach(std::vector<std::string> blocks, uint8_t client) {
  blocks_.clear();
  user_root_ = 0;
  if (blocks.empty() || blocks[0].size() < kHeapHeaderSize) return MAPI_E_CORRUPT_DATA;
  const std::string& first = blocks[0];
  if (static_cast<uint8_t>(first[2]) != kHeapSignature || static_cast<uint8_t>(first[3]) != client) {
    return MAPI_E_CORRUPT_DATA;
  }
  user_root_ = Le(first, 4, 4);
  blocks_ = std::move(blocks);
  return S_OK;
}

HRESULT PstHeap::Item(uint32_t hid, std::string_view* bytes) const {
  *bytes = std::string_view();
  const uint32_t index = (hid >> 5) & 0x7FF;
  const uint32_t block_number = hid >> 16;
  if ((hid & kHidTypeMask) != 0 || index == 0 || block_number >= blocks_.size()) return MAPI_E_CORRUPT_DATA;
  const std::string_view block = blocks_[block_number];
  // Every block starts with the offset of its page map: the number of
  // allocations, of free ones, then allocations + 1 offsets.
  if (block.size() < 2) return MAPI_E_CORRUPT_DATA;
  const size_t map = Le(block, 0, 2);
  if (map > block.size() || block.size() - map < 4) return MAPI_E_CORRUPT_DATA;
  const size_t count = Le(block, map, 2);
  if (index > count || (block.size() - map - 4) / 2 < count + 1) return MAPI_E_CORRUPT_DATA;
  const size_t start = Le(block, map + 4 + 2 * (index - 1), 2);
  const size_t end = Le(block, map + 4 + 2 * index, 2);
  if (start > end || end > block.size()) return MAPI_E_CORRUPT_DATA;
  *bytes = block.substr(start, end - start);
  return S_OK;
}

HRESULT ReadHeapTree(const PstHeap& heap, uint32_t header_hid, size_t key_size, size_t data_size,
                     std::vector<std::string_view>* records) {
  records->clear();
  std::string_view header;
  HRESULT hr = heap.Item(header_hid, &header);
  if (FAILED(hr)) return hr;
  if (header.size() < kHeapTreeHeaderSize || static_cast<uint8_t>(header[0]) != kTreeSignature ||
      static_cast<uint8_t>(header[1]) != key_size || static_cast<uint8_t>(header[2]) != data_size) {
    return MAPI_E_CORRUPT_DATA;
  }
  const int levels = static_cast<uint8_t>(header[3]);
  const uint32_t root = Le(header, 4, 4);
  if (levels > kMaxHeapTreeLevels) return MAPI_E_CORRUPT_DATA;
  if (root == 0) return S_OK;  // an empty tree
  std::set<uint32_t> seen;
  if (FAILED(hr = AppendRecords(heap, root, levels, key_size, data_size, &seen, records))) records->clear();
  return hr;
}

HRESULT ReadPropertyContext(PstNodeReader* reader, const PstNode& node, bool (*wanted)(uint32_t type),
                            std::vector<PstStoredProp>* props, const PstContextScope& scope) {
  props->clear();
  PstHeap heap;
  HRESULT hr = ReadHeap(reader, node, kPropertyContextClient, &heap);
  if (FAILED(hr)) return hr;
  // Records: the property id; its type and its value or where the value is.
  std::vector<std::string_view> records;
  if (FAILED(hr = ReadHeapTree(heap, heap.UserRoot(), 2, 6, &records))) return hr;
  std::vector<PstStoredProp> read;
  read.reserve(records.size());
  ValueBudget budget(reader->MaxBytes());
  uint64_t scope_left = scope.max_bytes;
  for (const std::string_view record : records) {
    PstStoredProp prop;
    prop.id = static_cast<uint16_t>(Le(record, 0, 2));
    prop.type = static_cast<uint16_t>(Le(record, 2, 2));
    if (!wanted(prop.type)) continue;
    if (scope.ids != nullptr && std::find(scope.ids->begin(), scope.ids->end(), prop.id) == scope.ids->end()) continue;
    const uint32_t where = Le(record, 4, 4);
    if (const size_t size = InlineSize(prop.type); size != 0) {
      prop.bytes.assign(record.substr(4, size));
    } else {
      // Within a bound of its caller's, a value's size is learnt before
      // its bytes are read.
      uint64_t stored = 0;
      if (scope.max_bytes != UINT64_MAX) {
        if (FAILED(hr = HnidSize(reader, node, heap, where, &stored))) return hr;
        if (stored > scope_left) return MAPI_E_TOO_BIG;
      }
      if (FAILED(hr = ReadHnid(reader, node, heap, where, &prop.bytes)) ||
          FAILED(hr = budget.Take(prop.bytes.size()))) {
        return hr;
      }
    }
    if (prop.bytes.size() > scope_left) return MAPI_E_TOO_BIG;
    scope_left -= prop.bytes.size();
    read.push_back(std::move(prop));
  }
  *props = std::move(read);
  return S_OK;
}

HRESULT ReadTableRowIds(PstNodeReader* reader, const PstNode& node, std::vector<uint32_t>* ids) {
  ids->clear();
  PstHeap heap;
  std::string_view info;
  HRESULT hr = ReadTableInfo(reader, node, &heap, &info);
  if (FAILED(hr)) return hr;
  // The row index: row id -> row number, in row id order.
  std::vector<std::string_view> records;
  if (FAILED(hr = ReadHeapTree(heap, Le(info, kRowIndexAt, 4), 4, 4, &records))) return hr;
  ids->reserve(records.size());
  for (const std::string_view record : records) ids->push_back(Le(record, 0, 4));
  return S_OK;
}

HRESULT ReadTableRows(PstNodeReader* reader, const PstNode& node, bool (*wanted)(uint32_t type),
                      std::vector<PstTableRow>* rows) {
  rows->clear();
  PstHeap heap;
  std::string_view info;
  HRESULT hr = ReadTableInfo(reader, node, &heap, &info);
  if (FAILED(hr)) return hr;
  const size_t columns = static_cast<uint8_t>(info[1]);
  // Where a row's values of 8 and 4 bytes, 2 and 1 byte end, then where its
  // cell existence map (a bit a column) ends. Every column's cell is read,
  // marked or not, as the rows were always read: an unmarked cell holds
  // zeros, which read as a zero value or as no value bytes.
  const size_t ends[4] = {Le(info, 2, 2), Le(info, 4, 2), Le(info, 6, 2), Le(info, 8, 2)};
  const size_t map_at = ends[2];
  const size_t row_size = ends[3];
  if (ends[0] > ends[1] || ends[1] > ends[2] || row_size < map_at + (columns + 7) / 8 || map_at < 4 ||
      info.size() < kTableInfoSize + columns * kColumnSize) {
    return MAPI_E_CORRUPT_DATA;
  }
  struct Column {
    uint32_t tag;
    size_t at, size, bit;
  };
  std::vector<Column> read_columns;
  for (size_t c = 0; c < columns; ++c) {
    const size_t at = kTableInfoSize + c * kColumnSize;
    const Column column{Le(info, at, 4), Le(info, at + 4, 2), static_cast<uint8_t>(info[at + 6]),
                        static_cast<uint8_t>(info[at + 7])};
    const uint16_t type = static_cast<uint16_t>(column.tag);
    // A cell may be wider than its value (some writers give a PT_LONG column
    // 8 bytes): the value is read from the cell's first bytes.
    if (column.at + column.size > map_at || column.bit >= columns || column.size < CellBytes(type)) {
      return MAPI_E_CORRUPT_DATA;
    }
    if (wanted(type)) read_columns.push_back(column);
  }
  // The row index says how many rows there are.
  std::vector<std::string_view> index;
  if (FAILED(hr = ReadHeapTree(heap, Le(info, kRowIndexAt, 4), 4, 4, &index))) return hr;
  // The row matrix: on the heap, or in a subnode whose blocks each hold
  // whole rows.
  const uint32_t rows_at = Le(info, kRowsAt, 4);
  std::vector<std::string> owned;
  std::vector<std::string_view> blocks;
  if (rows_at == 0) {
    // No rows.
  } else if ((rows_at & kHidTypeMask) == 0) {
    std::string_view matrix;
    if (FAILED(hr = heap.Item(rows_at, &matrix))) return hr;
    blocks.push_back(matrix);
  } else {
    PstNode matrix_node;
    if (FAILED(hr = reader->FindSubnode(node.subnodes, rows_at, &matrix_node)) ||
        FAILED(hr = reader->ReadData(matrix_node.data, PstDataKind::kRaw, &owned))) {
      return hr == MAPI_E_NOT_FOUND ? MAPI_E_CORRUPT_DATA : hr;
    }
    blocks.assign(owned.begin(), owned.end());
  }
  std::vector<PstTableRow> read;
  read.reserve(index.size());
  ValueBudget budget(reader->MaxBytes());
  for (const std::string_view block : blocks) {
    for (size_t at = 0; at + row_size <= block.size() && read.size() < index.size(); at += row_size) {
      const std::string_view row = block.substr(at, row_size);
      PstTableRow out;
      out.id = Le(row, 0, 4);
      out.cells.reserve(read_columns.size());
      for (const Column& column : read_columns) {
        PstStoredProp cell;
        cell.id = static_cast<uint16_t>(column.tag >> 16);
        cell.type = static_cast<uint16_t>(column.tag);
        if (const size_t size = CellSize(cell.type); size != 0) {
          cell.bytes.assign(row.substr(column.at, size));
        } else if (FAILED(hr = ReadHnid(reader, node, heap, Le(row, column.at, 4), &cell.bytes)) ||
                   FAILED(hr = budget.Take(cell.bytes.size()))) {
          return hr;
        }
        out.cells.push_back(std::move(cell));
      }
      read.push_back(std::move(out));
    }
  }
  if (read.size() != index.size()) return MAPI_E_CORRUPT_DATA;
  *rows = std::move(read);
  return S_OK;
}
