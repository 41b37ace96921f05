#include "mapi/pst/pst_node_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mapi/objects/mapi_types.h"
#include "mapi/pst/pst_checksum_repair.h"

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
constexpr size_t kMaxFoundNodes = 16384;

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

// Whether a page of the tree is sound in kind, level and count: the type
// (written twice: one copy may take a changed bit); each level one below
// the last, down to the leaves (level -1: any); the entries within the
// page. A page wrong in these is beyond use.
bool PageShapeHolds(const uint8_t* bytes, uint8_t page_type, int level) {
  const size_t count = bytes[kPageEntries];
  const size_t size = bytes[kPageEntries + 2];
  const int found_level = bytes[kPageEntries + 3];
  const size_t entry_size =
      found_level > 0 ? kBranchEntrySize : page_type == kNodePage ? kNodeEntrySize : kBlockEntrySize;
  return (bytes[kPageTrailerAt] == page_type || bytes[kPageTrailerAt + 1] == page_type) &&
         found_level <= kMaxTreeLevels && (level < 0 || found_level == level) && size >= entry_size &&
         count * size <= kPageEntries;
}

// Heap blocks: the heap's header (page map offset, signature, client
// signature, user root, fill levels), a plain page's (the page map offset)
// and that of every 128th page from the 8th (the offset and 64 bytes of
// fill levels).
constexpr size_t kHeapBlockFirstHeader = 12;
constexpr size_t kHeapPageHeader = 2;
constexpr size_t kHeapBitmapHeader = 66;
constexpr uint8_t kHeapBlockSignature = 0xEC;

}  // namespace

bool PstHeapBlockHolds(std::string_view block, size_t index) {
  const size_t header = index == 0 ? kHeapBlockFirstHeader : index % 128 == 8 ? kHeapBitmapHeader : kHeapPageHeader;
  if (block.size() < header + 4) return false;
  const auto at = [&](size_t offset) {
    return static_cast<size_t>(static_cast<uint8_t>(block[offset]) | static_cast<uint8_t>(block[offset + 1]) << 8);
  };
  if (index == 0 && static_cast<uint8_t>(block[2]) != kHeapBlockSignature) return false;
  const size_t map = at(0);
  if (map < header || map > block.size() - 4) return false;
  const size_t count = at(map);
  if (at(map + 2) > count || (block.size() - map - 4) / 2 < count + 1) return false;
  size_t previous = at(map + 4);
  if (previous != header) return false;
  for (size_t i = 1; i <= count; ++i) {
    const size_t next = at(map + 4 + 2 * i);
    if (next < previous || next > map) return false;
    previous = next;
  }
  return true;
}

uint32_t PstChecksum(const uint8_t* data, size_t size) {
  // The usual CRC-32 (zlib's) starts from and ends with the complement;
  // undo both. libdeflate's computes the same CRC several times faster
  // (folding with carry-less multiplication where the processor has it),
  // and every block read is checked.
  return ~libdeflate_crc32(0xFFFFFFFFu, data, size);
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
  // Large reads (a big block, a run of them) go to the file as they are.
  if (size > kWindowBytes / 2) return ReadUpTo(offset, size, out) == static_cast<ssize_t>(size);
  while (size > 0) {
    const uint64_t start = offset / kWindowBytes * kWindowBytes;
    const Window* window = WindowAt(start);
    if (window == nullptr) return false;
    const size_t at = static_cast<size_t>(offset - start);
    if (at >= window->size) return false;
    const size_t take = std::min(size, window->size - at);
    std::memcpy(out, window->bytes.get() + at, take);
    offset += take;
    out += take;
    size -= take;
    // A short window is the file's end: what is still wanted is not there.
    if (size > 0 && window->size < kWindowBytes) return false;
  }
  return true;
}

const PstFileBytes::Window* PstFileBytes::WindowAt(uint64_t start) {
  Window* oldest = &windows_[0];
  for (Window& window : windows_) {
    if (window.start == start) {
      window.used = ++uses_;
      return &window;
    }
    if (window.used < oldest->used) oldest = &window;
  }
  if (oldest->bytes == nullptr) oldest->bytes.reset(new uint8_t[kWindowBytes]);
  // Until read whole, the window is no one's.
  oldest->start = Window::kNone;
  oldest->used = 0;
  const ssize_t got = ReadUpTo(start, kWindowBytes, oldest->bytes.get());
  if (got < 0) return nullptr;
  oldest->start = start;
  oldest->size = static_cast<size_t>(got);
  oldest->used = ++uses_;
  return oldest;
}

ssize_t PstFileBytes::ReadUpTo(uint64_t offset, size_t size, uint8_t* out) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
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

HRESULT PstNodeReader::ReadPage(uint64_t offset, uint8_t page_type, int level, PagePtr* page) {
  page->reset();
  PagePtr read;
  const auto cached = pages_.find(offset);
  if (cached != pages_.end()) {
    read = cached->second;
  } else {
    read = std::make_shared<Page>();
    if (!source_->ReadAt(offset, kPageSize, read->bytes)) return MAPI_E_CORRUPT_DATA;
    const uint8_t* trailer = read->bytes + kPageTrailerAt;
    // Checksum of the entries and counts, signature of offset and BID; one
    // changed bit the checksum locates is set back, to be confirmed below.
    uint8_t as_read[kPageSize];
    std::memcpy(as_read, read->bytes, kPageSize);
    const char* repaired = nullptr;
    read->sound =
        Le(trailer + 2, 2) == PstSignature(offset, Le(trailer + 8, 8)) &&
        ChecksumHolds(read->bytes, kPageTrailerAt, static_cast<uint32_t>(Le(trailer + 4, 4)), &repaired);
    if (pages_.size() >= kMaxCachedPages) pages_.clear();
    pages_.emplace(offset, read);
    if (read->sound && repaired != nullptr) {
      // Many changed bits can match the checksum's change of one: the
      // repaired page is trusted whole only where it is sound in kind,
      // level and count and its entries hold together. Otherwise it is
      // read as it was, entry by entry.
      const bool holds = PageShapeHolds(read->bytes, page_type, level) && EveryEntryChecksOut(page_type, read.get());
      if (holds) {
        AcceptRepair(offset, repaired);
      } else {
        std::memcpy(read->bytes, as_read, kPageSize);
        read->sound = false;
        read->checked = -1;
      }
    }
  }
  if (!PageShapeHolds(read->bytes, page_type, level)) return MAPI_E_CORRUPT_DATA;
  const int found_level = read->bytes[kPageEntries + 3];
  const size_t entry_size =
      found_level > 0 ? kBranchEntrySize : page_type == kNodePage ? kNodeEntrySize : kBlockEntrySize;
  // A page is read past a failed checksum only with its entries at the
  // size they have.
  if (!read->sound && read->bytes[kPageEntries + 2] != entry_size) return MAPI_E_CORRUPT_DATA;
  *page = std::move(read);
  return S_OK;
}

namespace {

// The key an entry of a page is ordered by: a NID in the node tree, a BID
// in the block tree.
uint64_t EntryKey(uint8_t page_type, const uint8_t* entry) {
  return page_type == kBlockPage ? BidKey(Le(entry, 8)) : Le(entry, 4);
}

// NID types found in a node tree: internal nodes, folders, search folders,
// messages, search queues and criteria, associated messages, and the
// tables and indexes of folders and messages. Attachments (type 5) live in
// subnode trees only.
constexpr uint32_t kNodeTreeTypes = 0x01C7FDDE;  // 1-4, 6-8, 0x0A-0x12, 0x16-0x18
constexpr uint32_t kNodeTypesWithoutData = (1u << 0x01) | (1u << 0x06) | (1u << 0x07);
bool IsFolderOrMessageType(uint32_t type) { return type == 0x02 || type == 0x03 || type == 0x04 || type == 0x08; }

// Of the keys, those every longest strictly ascending run holds: a key out
// of order, or one that could stand in place of another, is not trusted.
std::vector<size_t> InEveryLongestRun(const std::vector<uint64_t>& keys) {
  const size_t n = keys.size();
  std::vector<size_t> ending(n, 1), starting(n, 1);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (keys[j] < keys[i]) ending[i] = std::max(ending[i], ending[j] + 1);
    }
  }
  for (size_t i = n; i-- > 0;) {
    for (size_t j = i + 1; j < n; ++j) {
      if (keys[i] < keys[j]) starting[i] = std::max(starting[i], starting[j] + 1);
    }
  }
  size_t longest = 0;
  for (size_t i = 0; i < n; ++i) longest = std::max(longest, ending[i] + starting[i] - 1);
  // A key is in every longest run when it is in one and no other key of a
  // longest run takes the same place in it.
  std::vector<size_t> places(longest + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    if (ending[i] + starting[i] - 1 == longest) ++places[ending[i]];
  }
  std::vector<size_t> kept;
  for (size_t i = 0; i < n; ++i) {
    if (ending[i] + starting[i] - 1 == longest && places[ending[i]] == 1) kept.push_back(i);
  }
  return kept;
}

}  // namespace

bool PstNodeReader::EntryChecksOut(uint8_t page_type, const Page& page, size_t i) {
  const uint8_t* bytes = page.bytes;
  const int level = bytes[kPageEntries + 3];
  const size_t count = bytes[kPageEntries];
  if (level > 0) {
    // A branch: its child page inside the file, at the level below, sound
    // in kind, level and count, starting with the branch's key and, where
    // its checksum holds, carrying the branch's BID.
    const uint8_t* at = bytes + i * kBranchEntrySize;
    const uint64_t child = Le(at + 16, 8);
    if (child == 0 || child % kPageSize != 0 || child > max_bytes_ || max_bytes_ - child < kPageSize) return false;
    PagePtr page_below;
    if (FAILED(ReadPage(child, page_type, level - 1, &page_below)) || page_below->bytes[kPageEntries] == 0) {
      return false;
    }
    if (EntryKey(page_type, page_below->bytes) != EntryKey(page_type, at)) return false;
    return !page_below->sound || Le(page_below->bytes + kPageTrailerAt + 8, 8) == Le(at + 8, 8);
  }
  if (page_type == kBlockPage) {
    // A block: its bytes inside the file, no larger than a block holds.
    // Its own trailer (BID, size, signature, checksum) is checked whenever
    // it is read, so a changed offset or size is never read as data.
    const uint8_t* at = bytes + i * kBlockEntrySize;
    const uint64_t offset = Le(at + 8, 8);
    const size_t size = static_cast<size_t>(Le(at + 16, 2));
    return BidKey(Le(at, 8)) != 0 && offset >= kHeaderSize && size <= kMaxBlockData && offset <= max_bytes_ &&
           max_bytes_ - offset >= StoredBlockSize(size);
  }
  const uint8_t* at = bytes + i * kNodeEntrySize;
  const uint32_t nid = static_cast<uint32_t>(Le(at, 4));
  const uint32_t type = nid & 0x1F;
  if ((nid >> 5) == 0 || (kNodeTreeTypes & (1u << type)) == 0) return false;
  // Folders and messages sit in a folder; the other nodes in none.
  const uint32_t parent = static_cast<uint32_t>(Le(at + 24, 4));
  if (IsFolderOrMessageType(type) ? (parent & 0x1F) != 0x02 || (parent >> 5) == 0 : parent != 0) return false;
  // The data and subnode trees are blocks the block tree lists, each named
  // by no other entry of the page (a changed BID that lands on another
  // node's block would read that node's values).
  const uint64_t data = Le(at + 8, 8), subnodes = Le(at + 16, 8);
  Entry ignored;
  if (data == 0 ? (kNodeTypesWithoutData & (1u << type)) == 0
                : FAILED(Lookup(block_root_, kBlockPage, BidKey(data), &ignored))) {
    return false;
  }
  if (subnodes != 0 && FAILED(Lookup(block_root_, kBlockPage, BidKey(subnodes), &ignored))) return false;
  for (size_t j = 0; j < count; ++j) {
    if (j == i) continue;
    for (const size_t field : {size_t{8}, size_t{16}}) {
      const uint64_t other = BidKey(Le(bytes + j * kNodeEntrySize + field, 8));
      if (other != 0 && (other == BidKey(data) || other == BidKey(subnodes))) return false;
    }
  }
  return true;
}

PstNodeReader::UsableList PstNodeReader::UsableEntries(uint8_t page_type, uint64_t offset, Page* page, uint64_t low,
                                                       uint64_t high) {
  const uint8_t* bytes = page->bytes;
  const size_t count = bytes[kPageEntries];
  const size_t size = bytes[kPageEntries + 2];
  UsableList usable;
  usable.count = count;
  if (page->sound) return usable;
  usable.every = false;
  if (page->checked < 0) {
    int64_t checked = 0;
    for (size_t i = 0; i < count; ++i) {
      if (EntryChecksOut(page_type, *page, i)) checked |= int64_t{1} << i;
    }
    page->checked = checked;
  }
  std::vector<size_t> candidates;
  std::vector<uint64_t> keys;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t key = EntryKey(page_type, bytes + i * size);
    if ((page->checked & (int64_t{1} << i)) == 0 || key < low || key >= high) continue;
    candidates.push_back(i);
    keys.push_back(key);
  }
  for (const size_t kept : InEveryLongestRun(keys)) usable.listed.push_back(candidates[kept]);
  if (salvaged_.insert(offset).second && warn_) {
    char line[256];
    std::snprintf(line, sizeof(line),
                  "its %s tree page at offset 0x%llX (level %d) does not match its checksum; %zu of its %zu entries "
                  "check out and are used, %zu are dropped",
                  page_type == kNodePage ? "node" : "block", static_cast<unsigned long long>(offset),
                  static_cast<int>(bytes[kPageEntries + 3]), usable.size(), count, count - usable.size());
    warn_(line);
  }
  return usable;
}

HRESULT PstNodeReader::Lookup(uint64_t root, uint8_t page_type, uint64_t key, Entry* entry) {
  entry->fill(0);
  uint64_t offset = root;
  int expected_level = -1;
  uint64_t low = 0, high = UINT64_MAX;
  // Every page on the way checked out: a key it does not hold is not in
  // the tree.
  bool trusted = true;
  for (int step = 0; step <= kMaxTreeLevels; ++step) {
    PagePtr page;
    const HRESULT hr = ReadPage(offset, page_type, expected_level, &page);
    if (FAILED(hr)) return hr;
    trusted = trusted && page->sound;
    const uint8_t* bytes = page->bytes;
    const size_t size = bytes[kPageEntries + 2];
    const int level = bytes[kPageEntries + 3];
    const UsableList usable = UsableEntries(page_type, offset, page.get(), low, high);
    const HRESULT missing = trusted ? MAPI_E_NOT_FOUND : MAPI_E_CORRUPT_DATA;
    if (level == 0) {
      for (size_t u = 0; u < usable.size(); ++u) {
        const uint8_t* at = bytes + usable[u] * size;
        if (EntryKey(page_type, at) == key) {
          std::copy(at, at + std::min(size, entry->size()), entry->begin());
          return S_OK;
        }
      }
      return missing;
    }
    // The last branch whose key is not above the one sought; the next
    // one's key bounds the keys below it.
    size_t branch = SIZE_MAX;
    for (size_t u = 0; u < usable.size(); ++u) {
      const uint64_t first = EntryKey(page_type, bytes + usable[u] * size);
      if (first > key) {
        high = first;
        break;
      }
      branch = usable[u];
      low = first;
    }
    if (branch == SIZE_MAX) return missing;
    offset = Le(bytes + branch * size + 16, 8);
    expected_level = level - 1;
  }
  return MAPI_E_CORRUPT_DATA;
}

void PstNodeReader::ListNodes(uint8_t nid_type, std::vector<std::pair<uint32_t, uint32_t>>* nodes) {
  nodes->clear();
  size_t pages = 0;
  ListNodesBelow(node_root_, -1, 0, UINT64_MAX, nid_type, &pages, nodes);
  std::sort(nodes->begin(), nodes->end());
  nodes->erase(std::unique(nodes->begin(), nodes->end()), nodes->end());
}

void PstNodeReader::ListNodesBelow(uint64_t offset, int level, uint64_t low, uint64_t high, uint8_t nid_type,
                                   size_t* pages, std::vector<std::pair<uint32_t, uint32_t>>* nodes) {
  // No tree holds more pages than the file does: a damaged branch that
  // points back up is read at most that often.
  if (++*pages > max_bytes_ / sizeof(Page) + 1) return;
  PagePtr page;
  if (FAILED(ReadPage(offset, kNodePage, level, &page))) return;
  const uint8_t* bytes = page->bytes;
  const size_t size = bytes[kPageEntries + 2];
  const int found_level = bytes[kPageEntries + 3];
  const UsableList usable = UsableEntries(kNodePage, offset, page.get(), low, high);
  for (size_t u = 0; u < usable.size(); ++u) {
    const uint8_t* at = bytes + usable[u] * size;
    if (found_level > 0) {
      const uint64_t next = u + 1 < usable.size() ? EntryKey(kNodePage, bytes + usable[u + 1] * size) : high;
      ListNodesBelow(Le(at + 16, 8), found_level - 1, EntryKey(kNodePage, at), next, nid_type, pages, nodes);
    } else if ((Le(at, 4) & 0x1F) == nid_type) {
      nodes->emplace_back(static_cast<uint32_t>(Le(at, 4)), static_cast<uint32_t>(Le(at + 24, 4)));
    }
  }
}

HRESULT PstNodeReader::FindNode(uint32_t nid, PstNode* node) {
  const auto found = found_nodes_.find(nid);
  if (found != found_nodes_.end()) {
    *node = found->second;
    return S_OK;
  }
  *node = PstNode{};
  Entry entry;
  const HRESULT hr = Lookup(node_root_, kNodePage, nid, &entry);
  if (FAILED(hr)) return hr;
  node->data = Le(entry.data() + 8, 8);
  node->subnodes = Le(entry.data() + 16, 8);
  if (found_nodes_.size() >= kMaxFoundNodes) found_nodes_.clear();
  found_nodes_.emplace(nid, *node);
  return S_OK;
}

HRESULT PstNodeReader::ReadBlock(uint64_t bid, std::string* bytes, BlockRepair* repair) {
  bytes->clear();
  *repair = BlockRepair{};
  last_block_clean_ = false;
  if (bid != 0 && bid == sized_bid_) {
    sized_bid_ = 0;
    *bytes = std::move(sized_block_);
    last_block_clean_ = true;
    return S_OK;
  }
  Entry entry;
  HRESULT hr = Lookup(block_root_, kBlockPage, BidKey(bid), &entry);
  if (FAILED(hr)) return hr == MAPI_E_NOT_FOUND ? MAPI_E_CORRUPT_DATA : hr;
  const uint64_t offset = Le(entry.data() + 8, 8);
  const size_t size = static_cast<size_t>(Le(entry.data() + 16, 2));
  if (size > kMaxBlockData) return MAPI_E_CORRUPT_DATA;
  const size_t stored = StoredBlockSize(size);
  // Read into one buffer kept for every block: only the data is copied
  // out, into the caller's string, whose room is reused where it has it.
  if (block_buffer_ == nullptr) block_buffer_ = std::make_unique_for_overwrite<uint8_t[]>(StoredBlockSize(kMaxBlockData));
  uint8_t* raw = block_buffer_.get();
  if (!source_->ReadAt(offset, stored, raw)) return MAPI_E_CORRUPT_DATA;
  // Size, signature, checksum of the data, BID. One changed bit is set
  // back: in the size, BID or signature where the checksum matches the
  // data as read; in the data or the checksum where the checksum locates
  // it, for the caller to confirm.
  const uint8_t* trailer = raw + stored - kBlockTrailerSize;
  const uint64_t trailer_bid = Le(trailer + 8, 8);
  const int trailer_bits =
      std::popcount(Le(trailer, 2) ^ size) + std::popcount(BidKey(trailer_bid) ^ BidKey(bid)) +
      std::popcount(Le(trailer + 2, 2) ^ PstSignature(offset, BidKey(bid) | (trailer_bid & 1)));
  const uint32_t checksum = static_cast<uint32_t>(Le(trailer + 4, 4));
  if (trailer_bits > 1 || (trailer_bits == 1 && checksum != PstChecksum(raw, size))) return MAPI_E_CORRUPT_DATA;
  if (trailer_bits == 1) AcceptRepair(offset, "block trailer");
  const char* repaired = nullptr;
  if (trailer_bits == 0 && !ChecksumHolds(raw, size, checksum, &repaired)) return MAPI_E_CORRUPT_DATA;
  if (repaired != nullptr) *repair = BlockRepair{offset, repaired};
  bytes->assign(reinterpret_cast<const char*>(raw), size);
  last_block_clean_ = trailer_bits == 0 && repaired == nullptr;
  return S_OK;
}

bool PstNodeReader::ChecksumHolds(uint8_t* bytes, size_t size, uint32_t checksum, const char** repaired) {
  *repaired = nullptr;
  if (checksum == PstChecksum(bytes, size)) return true;
  switch (RepairOneBit(bytes, size, checksum)) {
    case OneBitRepair::kNone:
      return false;
    case OneBitRepair::kInData:
      *repaired = "data";
      return true;
    case OneBitRepair::kInChecksum:
      *repaired = "checksum";
      return true;
  }
  return false;
}

bool PstNodeReader::EveryEntryChecksOut(uint8_t page_type, Page* page) {
  // Keys in strictly ascending order, and each entry's own fields sound:
  // a branch's page inside the file, a block's bytes inside the file and
  // no larger than a block holds, a node's NID of a type the tree holds.
  const uint8_t* bytes = page->bytes;
  const size_t count = bytes[kPageEntries];
  const size_t size = bytes[kPageEntries + 2];
  const int level = bytes[kPageEntries + 3];
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* at = bytes + i * size;
    if (i > 0 && EntryKey(page_type, at) <= EntryKey(page_type, at - size)) return false;
    if (level > 0) {
      const uint64_t child = Le(at + 16, 8);
      if (child == 0 || child % kPageSize != 0 || child > max_bytes_ || max_bytes_ - child < kPageSize) return false;
    } else if (page_type == kBlockPage) {
      const uint64_t offset = Le(at + 8, 8);
      const size_t block_size = static_cast<size_t>(Le(at + 16, 2));
      if (BidKey(Le(at, 8)) == 0 || offset < kHeaderSize || block_size > kMaxBlockData || offset > max_bytes_ ||
          max_bytes_ - offset < StoredBlockSize(block_size)) {
        return false;
      }
    } else {
      const uint32_t nid = static_cast<uint32_t>(Le(at, 4));
      if ((nid >> 5) == 0 || (kNodeTreeTypes & (1u << (nid & 0x1F))) == 0) return false;
    }
  }
  return true;
}

HRESULT PstNodeReader::ReadCheckedBlock(uint64_t bid, std::string* bytes,
                                        const std::function<bool(const std::string&)>& check) {
  BlockRepair repair;
  const HRESULT hr = ReadBlock(bid, bytes, &repair);
  if (FAILED(hr) || repair.where == nullptr) return hr;
  if (!check(*bytes)) {
    bytes->clear();
    return MAPI_E_CORRUPT_DATA;
  }
  ++block_repairs_;
  AcceptRepair(repair.offset, repair.where);
  return S_OK;
}

void PstNodeReader::AcceptRepair(uint64_t offset, const char* where) {
  if (!repaired_.insert(offset).second || !warn_) return;
  char line[160];
  std::snprintf(line, sizeof(line), "one changed bit of the %s of its page or block at offset 0x%llX was set back",
                where, static_cast<unsigned long long>(offset));
  warn_(line);
}

HRESULT PstNodeReader::AppendData(uint64_t bid, PstDataKind kind, int depth, uint64_t limit,
                                  std::vector<std::string>* blocks, uint64_t* total, std::string* joined) {
  // A data block appended to a run is read into the string kept for that,
  // a tree's into its own, held while the blocks below it are read.
  std::string tree;
  std::string& block = (bid & kInternalBid) == 0 && joined != nullptr ? joined_block_ : tree;
  BlockRepair repair;
  HRESULT hr = ReadBlock(bid, &block, &repair);
  if (FAILED(hr)) return hr;
  if ((bid & kInternalBid) == 0) {
    // Below a tree every block holds data: an empty one repeated would
    // make a tree of any length out of nothing.
    if (block.size() > limit || (depth >= 0 && block.empty())) return MAPI_E_CORRUPT_DATA;
    if (crypt_ == kCryptPermute) {
      for (char& c : block) c = static_cast<char>(kPermuteDecode[static_cast<uint8_t>(c)]);
    }
    if (repair.where != nullptr) {
      // A heap's block must hold together as one after its repair; raw data
      // has nothing to confirm it, and is not read.
      const size_t index = joined != nullptr ? 0 : blocks->size();
      if (kind == PstDataKind::kRaw || !PstHeapBlockHolds(block, index)) {
        if (warn_) {
          char line[256];
          std::snprintf(line, sizeof(line),
                        "its block at offset 0x%llX fails its checksum; one changed bit would explain it, but nothing "
                        "confirms that this is all that changed; it is not read",
                        static_cast<unsigned long long>(repair.offset));
          warn_(line);
        }
        return MAPI_E_CORRUPT_DATA;
      }
      ++block_repairs_;
      AcceptRepair(repair.offset, repair.where);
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
  if (level < 1 || level > 2 || (depth >= 0 && level != depth) || kTreeHeaderSize + count * 8 > block.size() ||
      (repair.where != nullptr && count == 0)) {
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
    if (FAILED(hr = AppendData(child, kind, level - 1, declared - (*total - before), blocks, total, joined))) {
      return hr;
    }
  }
  if (*total - before != declared) return MAPI_E_CORRUPT_DATA;
  // A repaired tree holds: its kind, level, count and declared size, and
  // the blocks it names, each found under its own BID, add up to it.
  if (repair.where != nullptr) {
    ++block_repairs_;
    AcceptRepair(repair.offset, repair.where);
  }
  return S_OK;
}

HRESULT PstNodeReader::ReadData(uint64_t bid, PstDataKind kind, std::vector<std::string>* blocks) {
  blocks->clear();
  uint64_t total = 0;
  // The root may be a data block, a level-1 or a level-2 tree; its data
  // cannot be larger than the file.
  const HRESULT hr = AppendData(bid, kind, -1, max_bytes_, blocks, &total);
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
    if (SUCCEEDED(hr = AppendData(bid, PstDataKind::kRaw, -1, max_bytes_, &blocks, &total))) {
      *bytes = std::move(blocks[0]);
    }
    return hr;
  }
  // A tree's blocks go straight into one run of its declared size, never
  // held twice.
  uint64_t size = 0;
  if (FAILED(hr = DataSize(bid, &size))) return hr;
  bytes->reserve(size);
  if (FAILED(hr = AppendData(bid, PstDataKind::kRaw, -1, max_bytes_, &blocks, &total, bytes))) bytes->clear();
  return hr;
}

HRESULT PstNodeReader::DataSize(uint64_t bid, uint64_t* size) {
  *size = 0;
  std::string block;
  BlockRepair repair;
  const HRESULT hr = ReadBlock(bid, &block, &repair);
  if (FAILED(hr)) return hr;
  // The bytes are read next: a block read as stored is not read twice.
  const auto keep = [&] {
    if (!last_block_clean_) return;
    sized_bid_ = bid;
    sized_block_ = std::move(block);
  };
  if ((bid & kInternalBid) == 0) {
    // The size is the block tree's; the bytes, repaired or not, are judged
    // when they are read.
    *size = block.size();
    keep();
    return S_OK;
  }
  // A tree's declared size is used only as a bound here: its reading
  // checks it against its blocks.
  if (block.size() < kTreeHeaderSize || static_cast<uint8_t>(block[0]) != kDataTreeType) return MAPI_E_CORRUPT_DATA;
  *size = Le(block, 4, 4);
  if (*size > max_bytes_) return MAPI_E_CORRUPT_DATA;
  keep();
  return S_OK;
}

HRESULT PstNodeReader::FindInSubnodes(uint64_t bid, uint32_t nid, int depth, PstNode* node) {
  std::string block;
  // A repaired subnode block must hold together: its kind, level and count,
  // and its entries in ascending order of NID, none naming no block.
  HRESULT hr = ReadCheckedBlock(bid, &block, [&](const std::string& read) { return SubnodeBlockHolds(read); });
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

bool PstNodeReader::SubnodeBlockHolds(const std::string& block) {
  if (block.size() < kTreeHeaderSize || static_cast<uint8_t>(block[0]) != kSubnodeTreeType) return false;
  const int level = static_cast<uint8_t>(block[1]);
  const size_t count = Le(block, 2, 2);
  const size_t size = level == 0 ? 24 : 16;
  if (level > 1 || count == 0 || kTreeHeaderSize + count * size > block.size()) return false;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = kTreeHeaderSize + i * size;
    if (Le(block, at + 8, 8) == 0 || (i > 0 && Le(block, at, 4) <= Le(block, at - size, 4))) return false;
  }
  return true;
}

HRESULT PstNodeReader::FindSubnode(uint64_t subnodes, uint32_t nid, PstNode* node) {
  *node = PstNode{};
  if (subnodes == 0) return MAPI_E_NOT_FOUND;
  const HRESULT hr = FindInSubnodes(subnodes, nid, 0, node);
  if (FAILED(hr)) *node = PstNode{};
  return hr;
}
