#include "mapi/pst/pst_node_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mapi/objects/mapi_types.h"

namespace {

// Header fields of a Unicode file.
constexpr size_t kHeaderSize = 564;
constexpr size_t kVersionAt = 10;
constexpr size_t kFileEndAt = 184;    // ROOT.ibFileEof
constexpr size_t kNodeRootAt = 224;   // ROOT.BREFNBT.ib
constexpr size_t kBlockRootAt = 240;  // ROOT.BREFBBT.ib
constexpr size_t kSentinelAt = 512;
constexpr size_t kCryptAt = 513;
constexpr uint16_t kFirstUnicodeVersion = 23;
constexpr uint16_t kLastSmallPageVersion = 35;

constexpr uint8_t kCryptNone = 0;
constexpr uint8_t kCryptPermute = 1;

// B-tree pages: 488 bytes of entries, their count, size and level, a trailer.
constexpr size_t kPageSize = 512;
constexpr size_t kPageEntries = 488;
constexpr size_t kPageTrailerAt = 496;
constexpr uint8_t kNodePage = 0x81;
constexpr uint8_t kBlockPage = 0x80;
constexpr size_t kBranchEntrySize = 24;  // key, BID, offset
constexpr size_t kNodeEntrySize = 32;    // NID, data BID, subnode BID, parent NID, padding
constexpr size_t kBlockEntrySize = 24;   // BID, offset, size, references, padding
constexpr int kMaxTreeLevels = 8;
constexpr size_t kMaxCachedPages = 4096;

// Blocks: the bytes, padding to 64, a 16-byte trailer.
constexpr size_t kBlockTrailerSize = 16;
constexpr size_t kMaxBlockData = 8192 - kBlockTrailerSize;
constexpr uint64_t kInternalBid = 0x2;
constexpr uint8_t kDataTreeType = 0x01;   // XBLOCK, XXBLOCK
constexpr uint8_t kSubnodeTreeType = 0x02;  // SLBLOCK, SIBLOCK
constexpr size_t kTreeHeaderSize = 8;

// Permute decoding: the byte a stored byte stands for.
constexpr uint8_t kPermuteDecode[256] = {
    71,  241, 180, 230, 11,  106, 114, 72,  133, 78,  158, 235, 226, 248, 148, 83,  224, 187, 160, 2,   232, 90,
    9,   171, 219, 227, 186, 198, 124, 195, 16,  221, 57,  5,   150, 48,  245, 55,  96,  130, 140, 201, 19,  74,
    107, 29,  243, 251, 143, 38,  151, 202, 145, 23,  1,   196, 50,  45,  110, 49,  149, 255, 217, 35,  209, 0,
    94,  121, 220, 68,  59,  26,  40,  197, 97,  87,  32,  144, 61,  131, 185, 67,  190, 103, 210, 70,  66,  118,
    192, 109, 91,  126, 178, 15,  22,  41,  60,  169, 3,   84,  13,  218, 93,  223, 246, 183, 199, 98,  205, 141,
    6,   211, 105, 92,  134, 214, 20,  247, 165, 102, 117, 172, 177, 233, 69,  33,  112, 12,  135, 159, 116, 164,
    34,  76,  111, 191, 31,  86,  170, 46,  179, 120, 51,  80,  176, 163, 146, 188, 207, 25,  28,  167, 99,  203,
    30,  77,  62,  75,  27,  155, 79,  231, 240, 238, 173, 58,  181, 89,  4,   234, 64,  85,  37,  81,  229, 122,
    137, 56,  104, 82,  123, 252, 39,  174, 215, 189, 250, 7,   244, 204, 142, 95,  239, 53,  156, 132, 43,  21,
    213, 119, 52,  73,  182, 18,  10,  127, 113, 136, 253, 157, 24,  65,  125, 147, 216, 88,  44,  206, 254, 36,
    175, 222, 184, 54,  200, 161, 128, 166, 153, 152, 168, 47,  14,  129, 101, 115, 228, 194, 162, 138, 212, 225,
    17,  208, 8,   139, 42,  242, 237, 154, 100, 63,  193, 108, 249, 236};

uint64_t Le(const uint8_t* data, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(data[i]) << (8 * i);
  return value;
}
uint64_t Le(const std::string& bytes, size_t at, size_t size) {
  return Le(reinterpret_cast<const uint8_t*>(bytes.data()) + at, size);
}

// Blocks take a multiple of 64 bytes in the file, trailer included.
size_t StoredBlockSize(size_t data_size) { return (data_size + kBlockTrailerSize + 63) / 64 * 64; }

// BIDs are compared without their lowest, reserved bit.
uint64_t BidKey(uint64_t bid) { return bid & ~uint64_t{1}; }

}  // namespace

uint32_t PstChecksum(const uint8_t* data, size_t size) {
  // zlib's CRC starts from and ends with the complement; undo both.
  return ~static_cast<uint32_t>(crc32_z(0xFFFFFFFFul, data, size));
}

uint16_t PstSignature(uint64_t offset, uint64_t bid) {
  offset ^= bid;
  return static_cast<uint16_t>((offset >> 16) ^ offset);
}

HRESULT PstFileBytes::Open(const std::string& path, std::unique_ptr<PstByteSource>* out) {
  out->reset();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? MAPI_E_NOT_FOUND : HresultFromErrno(errno);
  out->reset(new PstFileBytes(fd));
  return S_OK;
}

PstFileBytes::~PstFileBytes() {
  if (fd_ >= 0) ::close(fd_);
}

bool PstFileBytes::ReadAt(uint64_t offset, size_t size, uint8_t* out) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

uint64_t PstFileBytes::Size() {
  struct stat status {};
  return ::fstat(fd_, &status) == 0 && status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

bool PstMemoryBytes::ReadAt(uint64_t offset, size_t size, uint8_t* out) {
  if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
  if (size != 0) std::memcpy(out, bytes_.data() + offset, size);
  return true;
}

HRESULT PstNodeReader::Open(std::unique_ptr<PstByteSource> source, std::unique_ptr<PstNodeReader>* out) {
  out->reset();
  uint8_t header[kHeaderSize];
  if (source == nullptr || !source->ReadAt(0, sizeof(header), header)) return MAPI_E_CORRUPT_DATA;
  if (std::memcmp(header, "!BDN", 4) != 0 || std::memcmp(header + 8, "SM", 2) != 0) return MAPI_E_CORRUPT_DATA;
  const uint64_t version = Le(header + kVersionAt, 2);
  if (version < kFirstUnicodeVersion || version > kLastSmallPageVersion) return MAPI_E_NO_SUPPORT;
  if (header[kSentinelAt] != 0x80) return MAPI_E_CORRUPT_DATA;
  const uint8_t crypt = header[kCryptAt];
  if (crypt != kCryptNone && crypt != kCryptPermute) return MAPI_E_NO_SUPPORT;
  std::unique_ptr<PstNodeReader> reader(new PstNodeReader());
  reader->source_ = std::move(source);
  reader->node_root_ = Le(header + kNodeRootAt, 8);
  reader->block_root_ = Le(header + kBlockRootAt, 8);
  reader->file_end_ = Le(header + kFileEndAt, 8);
  reader->max_bytes_ = reader->source_->Size();
  reader->crypt_ = crypt;
  *out = std::move(reader);
  return S_OK;
}

HRESULT PstNodeReader::ReadPage(uint64_t offset, uint8_t page_type, const Page** page) {
  *page = nullptr;
  const auto cached = pages_.find(offset);
  if (cached != pages_.end()) {
    if (cached->second->bytes[kPageTrailerAt] != page_type) return MAPI_E_CORRUPT_DATA;
    *page = cached->second.get();
    return S_OK;
  }
  auto read = std::make_unique<Page>();
  const uint8_t* bytes = read->bytes;
  if (!source_->ReadAt(offset, kPageSize, read->bytes)) return MAPI_E_CORRUPT_DATA;
  const uint8_t* trailer = bytes + kPageTrailerAt;
  // Type twice, signature, checksum of the entries and counts, BID.
  if (trailer[0] != page_type || trailer[1] != page_type ||
      Le(trailer + 4, 4) != PstChecksum(bytes, kPageTrailerAt) ||
      Le(trailer + 2, 2) != PstSignature(offset, Le(trailer + 8, 8))) {
    return MAPI_E_CORRUPT_DATA;
  }
  if (pages_.size() >= kMaxCachedPages) pages_.clear();
  *page = read.get();
  pages_.emplace(offset, std::move(read));
  return S_OK;
}

HRESULT PstNodeReader::Lookup(uint64_t root, uint8_t page_type, uint64_t key, size_t leaf_size,
                              const uint8_t** entry) {
  *entry = nullptr;
  uint64_t offset = root;
  int expected_level = -1;
  for (int step = 0; step <= kMaxTreeLevels; ++step) {
    const Page* page = nullptr;
    HRESULT hr = ReadPage(offset, page_type, &page);
    if (FAILED(hr)) return hr;
    const uint8_t* bytes = page->bytes;
    const size_t count = bytes[kPageEntries];
    const size_t size = bytes[kPageEntries + 2];
    const int level = bytes[kPageEntries + 3];
    // Each level one below the last, down to the leaves.
    if (level > kMaxTreeLevels || (expected_level >= 0 && level != expected_level)) return MAPI_E_CORRUPT_DATA;
    if (size < (level == 0 ? leaf_size : kBranchEntrySize) || count * size > kPageEntries) return MAPI_E_CORRUPT_DATA;
    if (level == 0) {
      for (size_t i = 0; i < count; ++i) {
        const uint8_t* at = bytes + i * size;
        const uint64_t found = page_type == kBlockPage ? BidKey(Le(at, 8)) : Le(at, 4);
        if (found == key) {
          *entry = at;
          return S_OK;
        }
      }
      return MAPI_E_NOT_FOUND;
    }
    // The last branch whose key is not above the one sought.
    const uint8_t* branch = nullptr;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* at = bytes + i * size;
      const uint64_t first = page_type == kBlockPage ? BidKey(Le(at, 8)) : Le(at, 4);
      if (first > key) break;
      branch = at;
    }
    if (branch == nullptr) return MAPI_E_NOT_FOUND;
    offset = Le(branch + 16, 8);
    expected_level = level - 1;
  }
  return MAPI_E_CORRUPT_DATA;
}

void PstNodeReader::ListNodes(uint8_t nid_type, std::vector<std::pair<uint32_t, uint32_t>>* nodes) {
  nodes->clear();
  size_t pages = 0;
  ListNodesBelow(node_root_, -1, nid_type, &pages, nodes);
  std::sort(nodes->begin(), nodes->end());
  nodes->erase(std::unique(nodes->begin(), nodes->end()), nodes->end());
}

void PstNodeReader::ListNodesBelow(uint64_t offset, int level, uint8_t nid_type, size_t* pages,
                                   std::vector<std::pair<uint32_t, uint32_t>>* nodes) {
  // No tree holds more pages than the file does: a damaged branch that
  // points back up is read at most that often.
  if (++*pages > max_bytes_ / sizeof(Page) + 1) return;
  const Page* read = nullptr;
  if (FAILED(ReadPage(offset, kNodePage, &read))) return;
  // The page is copied: reading the pages below may drop the ones kept.
  const Page page = *read;
  const size_t count = page.bytes[kPageEntries];
  const size_t size = page.bytes[kPageEntries + 2];
  const int found_level = page.bytes[kPageEntries + 3];
  if (found_level > kMaxTreeLevels || (level >= 0 && found_level != level)) return;
  if (size < (found_level == 0 ? kNodeEntrySize : kBranchEntrySize) || count * size > kPageEntries) return;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* at = page.bytes + i * size;
    if (found_level > 0) {
      ListNodesBelow(Le(at + 16, 8), found_level - 1, nid_type, pages, nodes);
    } else if ((Le(at, 4) & 0x1F) == nid_type) {
      nodes->emplace_back(static_cast<uint32_t>(Le(at, 4)), static_cast<uint32_t>(Le(at + 24, 4)));
    }
  }
}

HRESULT PstNodeReader::FindNode(uint32_t nid, PstNode* node) {
  *node = PstNode{};
  const uint8_t* entry = nullptr;
  const HRESULT hr = Lookup(node_root_, kNodePage, nid, kNodeEntrySize, &entry);
  if (FAILED(hr)) return hr;
  node->data = Le(entry + 8, 8);
  node->subnodes = Le(entry + 16, 8);
  return S_OK;
}

HRESULT PstNodeReader::ReadBlock(uint64_t bid, std::string* bytes) {
  bytes->clear();
  const uint8_t* entry = nullptr;
  HRESULT hr = Lookup(block_root_, kBlockPage, BidKey(bid), kBlockEntrySize, &entry);
  if (FAILED(hr)) return hr == MAPI_E_NOT_FOUND ? MAPI_E_CORRUPT_DATA : hr;
  const uint64_t offset = Le(entry + 8, 8);
  const size_t size = static_cast<size_t>(Le(entry + 16, 2));
  if (size > kMaxBlockData) return MAPI_E_CORRUPT_DATA;
  const size_t stored = StoredBlockSize(size);
  std::string block(stored, '\0');
  uint8_t* raw = reinterpret_cast<uint8_t*>(block.data());
  if (!source_->ReadAt(offset, stored, raw)) return MAPI_E_CORRUPT_DATA;
  // Size, signature, checksum of the data, BID.
  const uint8_t* trailer = raw + stored - kBlockTrailerSize;
  if (Le(trailer, 2) != size || BidKey(Le(trailer + 8, 8)) != BidKey(bid) ||
      Le(trailer + 2, 2) != PstSignature(offset, Le(trailer + 8, 8)) || Le(trailer + 4, 4) != PstChecksum(raw, size)) {
    return MAPI_E_CORRUPT_DATA;
  }
  block.resize(size);
  *bytes = std::move(block);
  return S_OK;
}

HRESULT PstNodeReader::AppendData(uint64_t bid, int depth, uint64_t limit, std::vector<std::string>* blocks,
                                  uint64_t* total, std::string* joined) {
  std::string block;
  HRESULT hr = ReadBlock(bid, &block);
  if (FAILED(hr)) return hr;
  if ((bid & kInternalBid) == 0) {
    // Below a tree every block holds data: an empty one repeated would
    // make a tree of any length out of nothing.
    if (block.size() > limit || (depth >= 0 && block.empty())) return MAPI_E_CORRUPT_DATA;
    if (crypt_ == kCryptPermute) {
      for (char& c : block) c = static_cast<char>(kPermuteDecode[static_cast<uint8_t>(c)]);
    }
    *total += block.size();
    if (joined != nullptr) joined->append(block);
    else blocks->push_back(std::move(block));
    return S_OK;
  }
  // A tree of blocks: type, level (1 over data blocks, 2 over level-1
  // trees), count, total size, the BIDs.
  if (block.size() < kTreeHeaderSize || static_cast<uint8_t>(block[0]) != kDataTreeType) return MAPI_E_CORRUPT_DATA;
  const int level = static_cast<uint8_t>(block[1]);
  const size_t count = Le(block, 2, 2);
  const uint64_t declared = Le(block, 4, 4);
  if (level < 1 || level > 2 || (depth >= 0 && level != depth) || kTreeHeaderSize + count * 8 > block.size()) {
    return MAPI_E_CORRUPT_DATA;
  }
  // The declared size is checked before anything below is read: it must
  // fit in what holds the tree (the file, or the tree above) and in what
  // its blocks can hold, and what is read below may not pass it. A tree
  // that names one block many times is stopped at its declared size.
  const uint64_t per_child = level == 1 ? kMaxBlockData : kMaxBlockData * (kMaxBlockData / 8);
  if (declared > limit || declared > count * per_child) return MAPI_E_CORRUPT_DATA;
  const uint64_t before = *total;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t child = Le(block, kTreeHeaderSize + 8 * i, 8);
    // Below a level-2 tree only level-1 trees, below those only data.
    if (((child & kInternalBid) != 0) != (level == 2)) return MAPI_E_CORRUPT_DATA;
    if (FAILED(hr = AppendData(child, level - 1, declared - (*total - before), blocks, total, joined))) return hr;
  }
  return *total - before == declared ? S_OK : MAPI_E_CORRUPT_DATA;
}

HRESULT PstNodeReader::ReadData(uint64_t bid, std::vector<std::string>* blocks) {
  blocks->clear();
  uint64_t total = 0;
  // The root may be a data block, a level-1 or a level-2 tree; its data
  // cannot be larger than the file.
  const HRESULT hr = AppendData(bid, -1, max_bytes_, blocks, &total);
  if (FAILED(hr)) blocks->clear();
  return hr;
}

HRESULT PstNodeReader::ReadAllData(uint64_t bid, std::string* bytes) {
  bytes->clear();
  std::vector<std::string> blocks;
  uint64_t total = 0;
  HRESULT hr = S_OK;
  if ((bid & kInternalBid) == 0) {
    // One block: its bytes as read.
    if (SUCCEEDED(hr = AppendData(bid, -1, max_bytes_, &blocks, &total))) *bytes = std::move(blocks[0]);
    return hr;
  }
  // A tree's blocks go straight into one run of its declared size, never
  // held twice.
  uint64_t size = 0;
  if (FAILED(hr = DataSize(bid, &size))) return hr;
  bytes->reserve(size);
  if (FAILED(hr = AppendData(bid, -1, max_bytes_, &blocks, &total, bytes))) bytes->clear();
  return hr;
}

HRESULT PstNodeReader::DataSize(uint64_t bid, uint64_t* size) {
  *size = 0;
  std::string block;
  const HRESULT hr = ReadBlock(bid, &block);
  if (FAILED(hr)) return hr;
  if ((bid & kInternalBid) == 0) {
    *size = block.size();
    return S_OK;
  }
  if (block.size() < kTreeHeaderSize || static_cast<uint8_t>(block[0]) != kDataTreeType) return MAPI_E_CORRUPT_DATA;
  *size = Le(block, 4, 4);
  return *size > max_bytes_ ? MAPI_E_CORRUPT_DATA : S_OK;
}

HRESULT PstNodeReader::FindInSubnodes(uint64_t bid, uint32_t nid, int depth, PstNode* node) {
  std::string block;
  HRESULT hr = ReadBlock(bid, &block);
  if (FAILED(hr)) return hr;
  // Type, level (0: entries NID, data, subnodes; 1: entries NID, BID of a
  // level-0 block), count, padding.
  if ((bid & kInternalBid) == 0 || block.size() < kTreeHeaderSize ||
      static_cast<uint8_t>(block[0]) != kSubnodeTreeType) {
    return MAPI_E_CORRUPT_DATA;
  }
  const int level = static_cast<uint8_t>(block[1]);
  const size_t count = Le(block, 2, 2);
  const size_t size = level == 0 ? 24 : 16;
  if (level > 1 || (depth > 0 && level != 0) || kTreeHeaderSize + count * size > block.size()) {
    return MAPI_E_CORRUPT_DATA;
  }
  if (level == 0) {
    for (size_t i = 0; i < count; ++i) {
      const size_t at = kTreeHeaderSize + i * size;
      if (Le(block, at, 4) == nid) {
        node->data = Le(block, at + 8, 8);
        node->subnodes = Le(block, at + 16, 8);
        return S_OK;
      }
    }
    return MAPI_E_NOT_FOUND;
  }
  uint64_t child = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = kTreeHeaderSize + i * size;
    if (Le(block, at, 4) > nid) break;
    child = Le(block, at + 8, 8);
  }
  if (child == 0) return MAPI_E_NOT_FOUND;
  return FindInSubnodes(child, nid, depth + 1, node);
}

HRESULT PstNodeReader::FindSubnode(uint64_t subnodes, uint32_t nid, PstNode* node) {
  *node = PstNode{};
  if (subnodes == 0) return MAPI_E_NOT_FOUND;
  const HRESULT hr = FindInSubnodes(subnodes, nid, 0, node);
  if (FAILED(hr)) *node = PstNode{};
  return hr;
}
