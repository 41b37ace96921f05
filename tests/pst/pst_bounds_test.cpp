// Structures that claim more than the file holds: heap trees that point back
// at their own records, data trees that name one block again and again or
// declare more than they hold, contexts whose values all name one large
// subnode. Each is refused with MAPI_E_CORRUPT_DATA after reading no more
// than the file's own bytes.
#include <gtest/gtest.h>

#include "mapi/objects/mapi_types.h"
#include "mapi/pst/pst_node_reader.h"
#include "mapi/pst/pst_property_context.h"
#include "pst_file_builder.h"

namespace {

using namespace pst_test;

// Memory bytes that count what is read.
class CountingBytes : public PstByteSource {
 public:
  explicit CountingBytes(std::string_view bytes, uint64_t* read) : bytes_(bytes), read_(read) {}
  bool ReadAt(uint64_t offset, size_t size, uint8_t* out) override {
    *read_ += size;
    return bytes_.ReadAt(offset, size, out);
  }
  uint64_t Size() override { return bytes_.Size(); }

 private:
  PstMemoryBytes bytes_;
  uint64_t* read_;
};

std::unique_ptr<PstNodeReader> Open(const std::string& bytes, uint64_t* read) {
  std::unique_ptr<PstNodeReader> reader;
  EXPECT_EQ(PstNodeReader::Open(std::make_unique<CountingBytes>(bytes, read), &reader), S_OK);
  return reader;
}

// A reader of the bytes and the node with the NID; null when either fails.
std::unique_ptr<PstNodeReader> OpenNode(const std::string& bytes, uint32_t nid, PstNode* node) {
  std::unique_ptr<PstNodeReader> reader;
  if (FAILED(PstNodeReader::Open(std::make_unique<PstMemoryBytes>(bytes), &reader)) ||
      FAILED(reader->FindNode(nid, node))) {
    reader.reset();
  }
  return reader;
}

// A B-tree header with levels above the leaves.
std::string BranchedTreeHeader(uint8_t key_size, uint8_t data_size, uint8_t levels, uint32_t root) {
  return std::string{'\xB5', static_cast<char>(key_size), static_cast<char>(data_size), static_cast<char>(levels)} +
         Le(root, 4);
}

TEST(PstBounds, HeapTreeBranchesMayNameEachAllocationOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> items;  // item 0 is the tree's header
    HRESULT expected;
    size_t records;
  };
  // Branch records: a 2-byte key, then the heap id of the level below.
  std::string self;
  for (int i = 0; i < 200; ++i) self += Le(i, 2) + Le(HeapId(1), 4);
  const std::string leaf = PropRecord(0x0E07, PT_LONG, 1) + PropRecord(0x0E08, PT_LONG, 2);
  const Case cases[] = {
      // Eight levels of 200 records that each name their own branch would
      // be 200^8 records.
      {"branch naming itself", {BranchedTreeHeader(2, 6, 8, HeapId(1)), self}, MAPI_E_CORRUPT_DATA, 0},
      {"two branches naming one leaf",
       {BranchedTreeHeader(2, 6, 1, HeapId(1)), Le(0, 2) + Le(HeapId(2), 4) + Le(9, 2) + Le(HeapId(2), 4), leaf},
       MAPI_E_CORRUPT_DATA, 0},
      {"a branch above two leaves",
       {BranchedTreeHeader(2, 6, 1, HeapId(1)), Le(0, 2) + Le(HeapId(2), 4) + Le(9, 2) + Le(HeapId(3), 4), leaf, leaf},
       S_OK, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> blocks = {HeapBlock(0xBC, HeapId(0), c.items)};
    PstHeap heap;
    ASSERT_EQ(heap.Attach(blocks, 0xBC), S_OK);
    std::vector<std::string_view> records;
    EXPECT_EQ(ReadHeapTree(heap, HeapId(0), 2, 6, &records), c.expected);
    EXPECT_EQ(records.size(), c.records);
  }
}

TEST(PstBounds, DataTreesAreHeldToTheirDeclaredSizeBeforeReading) {
  // One full data block named 1021 times by one level-1 tree, named 1021
  // times by a level-2 tree: 8.5 GB from a file of a few kilobytes.
  const std::string full(8176, 'x');
  const auto tree = [](int level, size_t count, uint64_t declared, uint64_t child) {
    std::string block = std::string{0x01, static_cast<char>(level)} + Le(count, 2) + Le(declared, 4);
    for (size_t i = 0; i < count; ++i) block += Le(child, 8);
    return block;
  };
  struct Case {
    const char* name;
    int level;
    size_t count;        // children of the root and of each level-1 tree
    uint64_t declared;   // the root's declared size
    uint64_t below;      // each level-1 tree's below a level-2 root
    std::string data;    // the one data block
    HRESULT expected;
  };
  const Case cases[] = {
      {"level 2 declaring all it names", 2, 1021, 1021ull * 1021 * 8176, 1021 * 8176, full, MAPI_E_CORRUPT_DATA},
      {"level 2 declaring two blocks", 2, 1021, 2 * 8176, 1021 * 8176, full, MAPI_E_CORRUPT_DATA},
      {"level 2 over trees declaring two blocks", 2, 1021, 2 * 8176, 2 * 8176, full, MAPI_E_CORRUPT_DATA},
      {"level 1 declaring less than it names", 1, 1021, 3 * 8176, 0, full, MAPI_E_CORRUPT_DATA},
      {"empty blocks named again and again", 2, 1021, 0, 0, std::string(), MAPI_E_CORRUPT_DATA},
      {"level 1 declaring what it holds", 1, 2, 2 * 100, 0, std::string(100, 'x'), S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PstFileBuilder file;
    const uint64_t data = file.AddBlock(c.data);
    const uint64_t level1 = file.AddBlock(tree(1, c.count, c.level == 2 ? c.below : c.declared, data), true);
    const uint64_t root = c.level == 2 ? file.AddBlock(tree(2, c.count, c.declared, level1), true) : level1;
    const std::string bytes = file.Build();
    uint64_t read = 0;
    std::unique_ptr<PstNodeReader> reader = Open(bytes, &read);
    ASSERT_NE(reader, nullptr);
    std::vector<std::string> blocks;
    EXPECT_EQ(reader->ReadData(root, PstDataKind::kRaw, &blocks), c.expected);
    EXPECT_EQ(blocks.size(), c.expected == S_OK ? c.count : 0u);
    // Never more than a few times the file: each block read is at most
    // the declared size left, which is at most the file.
    EXPECT_LT(read, 8 * bytes.size());
  }
}

TEST(PstBounds, ContextValuesMayNotAddUpToMoreThanTheFile) {
  // A property context whose records all keep their value in one subnode
  // of 8 KB: read once each, their values would pass the file's size. One
  // such value is all a file of 10 KB can hold.
  struct Case {
    size_t records;
    HRESULT expected;
  };
  for (const Case& c : {Case{1, S_OK}, Case{40, MAPI_E_CORRUPT_DATA}}) {
    SCOPED_TRACE(c.records);
    PstFileBuilder file;
    constexpr uint32_t kValueNid = 0x803F;
    const uint64_t value = file.AddBlock(std::string(8000, 'v'));
    std::string records;
    for (size_t i = 0; i < c.records; ++i) records += PropRecord(static_cast<uint16_t>(0x1000 + i), PT_BINARY, kValueNid);
    const uint64_t context = file.AddBlock(HeapBlock(0xBC, HeapId(0), {TreeHeader(2, 6, HeapId(1)), records}));
    const uint64_t subnodes = file.AddBlock(SubnodeBlock({{kValueNid, {value, 0}}}), true);
    file.AddNode(0x200024, context, subnodes);
    const std::string bytes = file.Build();
    PstNode node;
    std::unique_ptr<PstNodeReader> reader = OpenNode(bytes, 0x200024, &node);
    ASSERT_NE(reader, nullptr);
    std::vector<PstStoredProp> props;
    EXPECT_EQ(ReadPropertyContext(reader.get(), node, [](uint32_t) { return true; }, &props), c.expected);
    EXPECT_EQ(props.size(), c.expected == S_OK ? c.records : 0u);
  }
}

// Some writers give a table's PT_LONG column a cell of 8 bytes; the value
// is in its first 4. A cell narrower than its value is still damage.
TEST(PstBounds, TableCellsWiderThanTheirValueReadTheirFirstBytes) {
  struct Case {
    uint8_t long_size;
    HRESULT expected;
  };
  for (const Case& c : {Case{4, S_OK}, Case{8, S_OK}, Case{2, MAPI_E_CORRUPT_DATA}}) {
    SCOPED_TRACE(static_cast<int>(c.long_size));
    // Row: row id (4), the PT_LONG cell, the name's heap id (4), the cell
    // existence map (1 byte).
    const uint16_t name_at = static_cast<uint16_t>(4 + c.long_size);
    const uint16_t ends[4] = {static_cast<uint16_t>(name_at + 4), static_cast<uint16_t>(name_at + 4),
                              static_cast<uint16_t>(name_at + 4), static_cast<uint16_t>(name_at + 5)};
    std::string row = Le(7, 4) + Le(MAPI_CC, 4) + std::string(c.long_size > 4 ? c.long_size - 4 : 0, '\xEE');
    row.resize(name_at, '\0');
    row += Le(HeapId(4), 4) + "\xE0";
    PstFileBuilder file;
    const uint64_t table = file.AddBlock(HeapBlock(
        0x7C, HeapId(0),
        {TableInfo({{0x67F20003, 0, 4, 0}, {0x0C150003, 4, c.long_size, 1}, {0x3001001F, name_at, 4, 2}}, ends,
                   HeapId(1), HeapId(3)),
         TreeHeader(4, 4, HeapId(2)), Le(7, 4) + Le(0, 4), row, Utf16("Ann")}));
    file.AddNode(0x692, table);
    const std::string bytes = file.Build();
    PstNode node;
    std::unique_ptr<PstNodeReader> reader = OpenNode(bytes, 0x692, &node);
    ASSERT_NE(reader, nullptr);
    std::vector<PstTableRow> rows;
    ASSERT_EQ(ReadTableRows(reader.get(), node, [](uint32_t) { return true; }, &rows), c.expected);
    if (c.expected != S_OK) continue;
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].cells.size(), 3u);
    EXPECT_EQ(rows[0].cells[1].bytes, Le(MAPI_CC, 4));
    EXPECT_EQ(rows[0].cells[2].bytes, Utf16("Ann"));
  }
}

}  // namespace
