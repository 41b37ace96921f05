#include "pst_file_builder.h"

#include <algorithm>

#include "mapi/pst/pst_node_reader.h"

namespace pst_test {

namespace {

constexpr size_t kPageSize = 512;
constexpr size_t kPageTrailerAt = 496;

void Put(std::string* out, size_t at, uint64_t value, size_t size) { out->replace(at, size, Le(value, size)); }

// A page of 512 bytes at offset: entries, their count, the largest count,
// their size, its level, the trailer.
std::string Page(uint8_t type, const std::vector<std::string>& entries, size_t entry_size, uint8_t level,
                 uint64_t offset, uint64_t bid) {
  std::string page(kPageSize, '\0');
  for (size_t i = 0; i < entries.size(); ++i) page.replace(i * entry_size, entry_size, entries[i]);
  page[488] = static_cast<char>(entries.size());
  page[489] = static_cast<char>(488 / entry_size);
  page[490] = static_cast<char>(entry_size);
  page[491] = static_cast<char>(level);
  page[kPageTrailerAt] = static_cast<char>(type);
  page[kPageTrailerAt + 1] = static_cast<char>(type);
  Put(&page, kPageTrailerAt + 2, PstSignature(offset, bid), 2);
  Put(&page, kPageTrailerAt + 4, PstChecksum(reinterpret_cast<const uint8_t*>(page.data()), kPageTrailerAt), 4);
  Put(&page, kPageTrailerAt + 8, bid, 8);
  return page;
}

// A tree of pages appended to file over entries in key order (the key is
// each entry's first 8 bytes): leaf pages, then levels of pages over them
// until one page holds the rest; the root's (BID, offset). A tree that
// fits one leaf takes the first BID given.
std::pair<uint64_t, uint64_t> AppendTree(std::string* file, uint8_t type, const std::vector<std::string>& entries,
                                         size_t entry_size, uint64_t first_bid, uint64_t* next_bid) {
  std::vector<std::string> level_entries = entries;
  uint8_t level = 0;
  size_t size = entry_size;
  for (;;) {
    const size_t per_page = 488 / size;
    std::vector<std::string> above;
    std::pair<uint64_t, uint64_t> last{0, 0};
    for (size_t start = 0; start < level_entries.size() || start == 0; start += per_page) {
      const size_t end = std::min(level_entries.size(), start + per_page);
      const std::vector<std::string> in_page(level_entries.begin() + static_cast<std::ptrdiff_t>(start),
                                             level_entries.begin() + static_cast<std::ptrdiff_t>(end));
      const uint64_t offset = file->size();
      const uint64_t bid = level == 0 && level_entries.size() <= per_page ? first_bid : (*next_bid += 4);
      *file += Page(type, in_page, size, level, offset, bid);
      last = {bid, offset};
      const std::string key = in_page.empty() ? std::string(8, '\0') : in_page.front().substr(0, 8);
      above.push_back(key + Le(bid, 8) + Le(offset, 8));
      if (end >= level_entries.size()) break;
    }
    if (above.size() == 1) return last;
    level_entries = std::move(above);
    size = 24;
    ++level;
  }
}

}  // namespace

std::string Le(uint64_t value, size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

uint64_t PstFileBuilder::AddBlock(std::string data, bool internal) {
  const uint64_t bid = (next_++ << 2) | (internal ? 2 : 0);
  blocks_.push_back(Block{bid, std::move(data)});
  return bid;
}

void PstFileBuilder::AddNode(uint32_t nid, uint64_t data, uint64_t subnodes, uint32_t parent) {
  nodes_.push_back({nid, {data, subnodes}});
  if (parent != 0) parents_[nid] = parent;
}

std::string PstFileBuilder::Build() const {
  // The header: magic, client magic, version 23 (Unicode), the trees'
  // roots, the sentinel and no encoding.
  std::string file(1024, '\0');
  file.replace(0, 4, "!BDN");
  file.replace(8, 2, "SM");
  Put(&file, 10, 23, 2);
  file[512] = static_cast<char>(0x80);
  std::vector<std::string> block_entries;
  block_entries.reserve(blocks_.size());
  // Each block with its padding and trailer, appended in place: a mailbox of
  // large attachments is hundreds of megabytes, and copying it once per
  // block or per growth of the string costs more than all the rest.
  const auto stored_size = [](const Block& block) { return (block.data.size() + 16 + 63) / 64 * 64; };
  size_t total = file.size();
  for (const Block& block : blocks_) total += stored_size(block);
  // With room for the two trees' pages after the blocks (twice their
  // entries' bytes covers the pages' own headers and upper levels).
  file.reserve(total + kPageSize + 2 * (blocks_.size() * 24 + nodes_.size() * 32) + 4 * kPageSize);
  for (const Block& block : blocks_) {
    const uint64_t offset = file.size();
    file += block.data;
    file.append(stored_size(block) - 16 - block.data.size(), '\0');
    file += Le(block.data.size(), 2);
    file += Le(PstSignature(offset, block.bid), 2);
    file += Le(PstChecksum(reinterpret_cast<const uint8_t*>(block.data.data()), block.data.size()), 4);
    file += Le(block.bid, 8);
    block_entries.push_back(Le(block.bid, 8) + Le(offset, 8) + Le(block.data.size(), 2) + Le(2, 2) + Le(0, 4));
  }
  file.resize((file.size() + kPageSize - 1) / kPageSize * kPageSize, '\0');
  std::vector<std::pair<uint32_t, std::pair<uint64_t, uint64_t>>> nodes = nodes_;
  std::sort(nodes.begin(), nodes.end());
  std::vector<std::string> node_entries;
  for (const auto& [nid, node] : nodes) {
    const auto parent = parents_.find(nid);
    node_entries.push_back(Le(nid, 8) + Le(node.first, 8) + Le(node.second, 8) +
                           Le(parent == parents_.end() ? 0 : parent->second, 8));
  }
  // The node tree at the first page BID, the block tree at the next; the
  // pages of larger trees take BIDs after both.
  const uint64_t page_bids = (next_ + 1) << 2;
  uint64_t next_bid = page_bids + 4;
  const auto node_root = AppendTree(&file, 0x81, node_entries, 32, page_bids, &next_bid);
  const auto block_root = AppendTree(&file, 0x80, block_entries, 24, page_bids + 4, &next_bid);
  Put(&file, 216, node_root.first, 8);
  Put(&file, 224, node_root.second, 8);
  Put(&file, 232, block_root.first, 8);
  Put(&file, 240, block_root.second, 8);
  return file;
}

std::string HeapBlock(uint8_t client, uint32_t user_root, const std::vector<std::string>& items) {
  std::string block(12, '\0');
  block[2] = static_cast<char>(0xEC);
  block[3] = static_cast<char>(client);
  Put(&block, 4, user_root, 4);
  std::vector<size_t> starts;
  for (const std::string& item : items) {
    starts.push_back(block.size());
    block += item;
  }
  starts.push_back(block.size());
  if (block.size() % 2 != 0) block.push_back('\0');
  Put(&block, 0, block.size(), 2);
  block += Le(items.size(), 2) + Le(0, 2);
  for (size_t start : starts) block += Le(start, 2);
  return block;
}

std::string TreeHeader(uint8_t key_size, uint8_t data_size, uint32_t records) {
  return std::string{static_cast<char>(0xB5), static_cast<char>(key_size), static_cast<char>(data_size), '\0'} +
         Le(records, 4);
}

std::string PropRecord(uint16_t id, uint16_t type, uint32_t value) { return Le(id, 2) + Le(type, 2) + Le(value, 4); }

std::string TableInfo(const std::vector<TableColumn>& columns, const uint16_t ends[4], uint32_t row_index,
                      uint32_t rows) {
  std::string info{static_cast<char>(0x7C), static_cast<char>(columns.size())};
  for (int i = 0; i < 4; ++i) info += Le(ends[i], 2);
  info += Le(row_index, 4) + Le(rows, 4) + Le(0, 4);
  for (const TableColumn& column : columns) {
    info += Le(column.tag, 4) + Le(column.at, 2) + std::string{static_cast<char>(column.size), static_cast<char>(column.bit)};
  }
  return info;
}

std::string SubnodeBlock(const std::vector<std::pair<uint32_t, std::pair<uint64_t, uint64_t>>>& entries) {
  std::string block{0x02, 0x00};
  block += Le(entries.size(), 2) + Le(0, 4);
  for (const auto& [nid, node] : entries) block += Le(nid, 8) + Le(node.first, 8) + Le(node.second, 8);
  return block;
}

}  // namespace pst_test
