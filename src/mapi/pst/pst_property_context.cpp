#include "mapi/pst/pst_property_context.h"

#include "mapi/mapi_types.h"

namespace {

constexpr uint8_t kHeapSignature = 0xEC;
constexpr uint8_t kTreeSignature = 0xB5;
constexpr uint8_t kPropertyContextClient = 0xBC;
constexpr uint8_t kTableContextClient = 0x7C;
// Table info: type, column count, four row offsets, row index, rows,
// deprecated index, then the columns.
constexpr size_t kTableInfoSize = 22;
constexpr size_t kHeapHeaderSize = 12;  // page map offset, signatures, user root, fill levels
constexpr size_t kTreeHeaderSize = 8;   // type, key size, data size, levels, root
constexpr int kMaxTreeLevels = 8;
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

HRESULT AppendRecords(const PstHeap& heap, uint32_t hid, int level, size_t key_size, size_t data_size,
                      std::vector<std::string_view>* records) {
  std::string_view bytes;
  HRESULT hr = heap.Item(hid, &bytes);
  if (FAILED(hr)) return hr;
  // Leaves hold key and data; the levels above, key and the next level's id.
  const size_t size = key_size + (level == 0 ? data_size : 4);
  if (bytes.size() % size != 0) return MAPI_E_CORRUPT_DATA;
  for (size_t at = 0; at < bytes.size(); at += size) {
    if (level == 0) {
      records->push_back(bytes.substr(at, size));
    } else if (FAILED(hr = AppendRecords(heap, Le(bytes, at + key_size, 4), level - 1, key_size, data_size, records))) {
      return hr;
    }
  }
  return S_OK;
}

}  // namespace

HRESULT ReadHeap(PstNodeReader* reader, const PstNode& node, uint8_t client, PstHeap* heap) {
  std::vector<std::string> blocks;
  const HRESULT hr = reader->ReadData(node.data, &blocks);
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
  if (header.size() < kTreeHeaderSize || static_cast<uint8_t>(header[0]) != kTreeSignature ||
      static_cast<uint8_t>(header[1]) != key_size || static_cast<uint8_t>(header[2]) != data_size) {
    return MAPI_E_CORRUPT_DATA;
  }
  const int levels = static_cast<uint8_t>(header[3]);
  const uint32_t root = Le(header, 4, 4);
  if (levels > kMaxTreeLevels) return MAPI_E_CORRUPT_DATA;
  if (root == 0) return S_OK;  // an empty tree
  if (FAILED(hr = AppendRecords(heap, root, levels, key_size, data_size, records))) records->clear();
  return hr;
}

HRESULT ReadPropertyContext(PstNodeReader* reader, const PstNode& node, bool (*wanted)(uint32_t type),
                            std::vector<PstStoredProp>* props) {
  props->clear();
  PstHeap heap;
  HRESULT hr = ReadHeap(reader, node, kPropertyContextClient, &heap);
  if (FAILED(hr)) return hr;
  // Records: the property id; its type and its value or where the value is.
  std::vector<std::string_view> records;
  if (FAILED(hr = ReadHeapTree(heap, heap.UserRoot(), 2, 6, &records))) return hr;
  std::vector<PstStoredProp> read;
  read.reserve(records.size());
  for (const std::string_view record : records) {
    PstStoredProp prop;
    prop.id = static_cast<uint16_t>(Le(record, 0, 2));
    prop.type = static_cast<uint16_t>(Le(record, 2, 2));
    if (!wanted(prop.type)) continue;
    const uint32_t where = Le(record, 4, 4);
    if (const size_t size = InlineSize(prop.type); size != 0) {
      prop.bytes.assign(record.substr(4, size));
    } else if (where == 0) {
      // No value bytes at all.
    } else if ((where & kHidTypeMask) == 0) {
      std::string_view value;
      if (FAILED(hr = heap.Item(where, &value))) return hr;
      prop.bytes.assign(value);
    } else {
      PstNode value_node;
      if (FAILED(hr = reader->FindSubnode(node.subnodes, where, &value_node)) ||
          FAILED(hr = reader->ReadAllData(value_node.data, &prop.bytes))) {
        return hr == MAPI_E_NOT_FOUND ? MAPI_E_CORRUPT_DATA : hr;
      }
    }
    read.push_back(std::move(prop));
  }
  *props = std::move(read);
  return S_OK;
}

HRESULT ReadTableRowIds(PstNodeReader* reader, const PstNode& node, std::vector<uint32_t>* ids) {
  ids->clear();
  PstHeap heap;
  HRESULT hr = ReadHeap(reader, node, kTableContextClient, &heap);
  if (FAILED(hr)) return hr;
  std::string_view info;
  if (FAILED(hr = heap.Item(heap.UserRoot(), &info))) return hr;
  if (info.size() < kTableInfoSize || static_cast<uint8_t>(info[0]) != kTableContextClient) return MAPI_E_CORRUPT_DATA;
  // The row index: row id -> row number, in row id order.
  std::vector<std::string_view> records;
  if (FAILED(hr = ReadHeapTree(heap, Le(info, 10, 4), 4, 4, &records))) return hr;
  ids->reserve(records.size());
  for (const std::string_view record : records) ids->push_back(Le(record, 0, 4));
  return S_OK;
}
