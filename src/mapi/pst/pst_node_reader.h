// The node database of a PST read straight from the file's bytes: the node
// and block B-trees, blocks (checked against their trailers and decoded),
// data trees and subnode trees. It reads what libpff reads, in one pass per
// node, without building libpff's item and table objects. Only Unicode
// files with 512-byte pages, unencoded or permute-encoded, are taken; any
// other format, and anything that does not check out, is declined with an
// error so the caller reads that object through libpff instead.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/hresult.h"

// Where the bytes come from: a file, or memory in tests and fuzzing.
class PstByteSource {
 public:
  virtual ~PstByteSource() = default;
  // False unless all size bytes at offset could be read.
  virtual bool ReadAt(uint64_t offset, size_t size, uint8_t* out) = 0;
  // How many bytes there are to read.
  virtual uint64_t Size() = 0;
};

// Reads a file with pread; owns the descriptor. Small reads are served
// from a few aligned windows of the file read whole: a message's pages and
// blocks lie close together, and one pread of a window costs about what a
// pread of one page does. Not for use by two threads at once (the node
// reader that owns it is not either).
class PstFileBytes : public PstByteSource {
 public:
  // The windows: their size, and how many are kept (the least recently
  // used one is read over).
  static constexpr size_t kWindowBytes = size_t{64} << 10;
  static constexpr size_t kWindows = 16;

  // MAPI_E_NOT_FOUND or the errno's code when the file cannot be opened.
  static HRESULT Open(const std::string& path, std::unique_ptr<PstByteSource>* out);
  ~PstFileBytes() override;
  bool ReadAt(uint64_t offset, size_t size, uint8_t* out) override;
  uint64_t Size() override;

 private:
  struct Window {
    static constexpr uint64_t kNone = ~uint64_t{0};  // no window starts there
    uint64_t start = kNone;
    size_t size = 0;  // what the file had there (short at its end)
    uint64_t used = 0;
    std::unique_ptr<uint8_t[]> bytes;
  };

  explicit PstFileBytes(int fd) : fd_(fd) {}
  // Reads up to size bytes at offset, fewer at the file's end; how many,
  // or -1 when the file cannot be read.
  ssize_t ReadUpTo(uint64_t offset, size_t size, uint8_t* out);
  // The window starting at start, read when not kept; null when the file
  // cannot be read there.
  const Window* WindowAt(uint64_t start);

  int fd_ = -1;
  std::array<Window, kWindows> windows_;
  uint64_t uses_ = 0;
};

// Reads bytes it does not own.
class PstMemoryBytes : public PstByteSource {
 public:
  explicit PstMemoryBytes(std::string_view bytes) : bytes_(bytes) {}
  bool ReadAt(uint64_t offset, size_t size, uint8_t* out) override;
  uint64_t Size() override { return bytes_.size(); }

 private:
  std::string_view bytes_;
};

// What a data tree's blocks hold, which decides whether one changed bit that
// the checksum locates may be set back: a heap's blocks, whose structure
// confirms the repair, or raw bytes (an attachment's data, a long body, a
// table's rows), which nothing confirms: there a checksum that no longer
// matches fails the read, since many changed bytes can look like one bit.
enum class PstDataKind { kHeap, kRaw };

// Whether a block of a heap holds together: its header (the heap's own in
// the first block, index 0, a fill-level map in every 128th from the 8th),
// and a page map whose allocations follow that header and one another up to
// the map. The check a one-bit repair of such a block must pass.
bool PstHeapBlockHolds(std::string_view block, size_t index);

// A node's data tree and subnode tree (0 when it has none).
struct PstNode {
  uint64_t data = 0;
  uint64_t subnodes = 0;
};

// The checksum of pages and blocks (CRC-32 over the bytes, from 0, not
// inverted).
uint32_t PstChecksum(const uint8_t* data, size_t size);
// The signature of a page or block trailer.
uint16_t PstSignature(uint64_t offset, uint64_t bid);

class PstNodeReader {
 public:
  // MAPI_E_NO_SUPPORT for a format left to libpff, MAPI_E_CORRUPT_DATA for
  // bytes that do not start as a PST.
  static HRESULT Open(std::unique_ptr<PstByteSource> source, std::unique_ptr<PstNodeReader>* out);

  // MAPI_E_NOT_FOUND when no node has the NID; MAPI_E_CORRUPT_DATA when the
  // tree cannot be read.
  HRESULT FindNode(uint32_t nid, PstNode* node);
  // The NID and parent NID of every node of the node tree whose NID has
  // this type, in NID order; a page that cannot be read is passed over (a
  // damaged file gives up the nodes of its other pages).
  void ListNodes(uint8_t nid_type, std::vector<std::pair<uint32_t, uint32_t>>* nodes);
  // The node with the NID in a subnode tree.
  HRESULT FindSubnode(uint64_t subnodes, uint32_t nid, PstNode* node);
  // A data tree's blocks, decoded, in order; one unless the data is larger
  // than a block. kind says what they hold.
  HRESULT ReadData(uint64_t bid, PstDataKind kind, std::vector<std::string>* blocks);
  // Raw data (a value kept in a subnode) as one run of bytes.
  HRESULT ReadAllData(uint64_t bid, std::string* bytes);
  // How many bytes the data tree holds, from its root block alone (what a
  // tree declares is checked as its blocks are read).
  HRESULT DataSize(uint64_t bid, uint64_t* size);
  // Where the reader tells of a node or block tree page it reads entry by
  // entry because the page fails its checksum (one line per page).
  void SetWarningSink(std::function<void(const std::string&)> sink) { warn_ = std::move(sink); }
  // Whether such a page has been met.
  bool Salvaged() const { return !salvaged_.empty(); }
  // How many blocks were read with one changed bit set back (each read
  // counts, not each block): a caller compares the figure before and after
  // reading an object to know that the object's data was repaired.
  uint64_t BlockRepairs() const { return block_repairs_; }
  // The size the header gives the file.
  uint64_t FileEnd() const { return file_end_; }
  // The most bytes any one structure of the file can hold: the file's size.
  uint64_t MaxBytes() const { return max_bytes_; }

 private:
  struct Page {
    uint8_t bytes[512];
    // The trailer's checksum and signature hold. A page that fails them is
    // read entry by entry: only the entries that check out on their own
    // are used (UsableEntries).
    bool sound = true;
    // For such a page, one bit per entry that checks out on its own (its
    // fields, not yet its place among the others); -1 until looked at.
    int64_t checked = -1;
  };
  using PagePtr = std::shared_ptr<Page>;
  // A leaf entry, copied out of its page.
  using Entry = std::array<uint8_t, 32>;
  // The leaf entry for key of the tree whose root page is at root.
  // MAPI_E_NOT_FOUND only where every page on the way checked out: a key
  // missing from a page that failed its checksum may be one lost to it.
  HRESULT Lookup(uint64_t root, uint8_t page_type, uint64_t key, Entry* entry);
  // The page of the tree at offset, of the level (-1: any); its kind,
  // level and count checked (a page wrong in those is beyond use).
  HRESULT ReadPage(uint64_t offset, uint8_t page_type, int level, PagePtr* page);
  // Whether the bytes match the checksum, after one changed bit the
  // checksum locates is set back; *repaired then says where (null: the
  // bytes matched as read). A repair is only a candidate: its caller
  // accepts it (AcceptRepair) once the bytes pass the checks of their kind.
  bool ChecksumHolds(uint8_t* bytes, size_t size, uint32_t checksum, const char** repaired);
  // Tells of a repair accepted, once per page or block.
  void AcceptRepair(uint64_t offset, const char* where);
  // Whether the page's entries hold together (in key order, each of its
  // fields sound): what a page one of whose bits was set back must show
  // before it is trusted whole.
  bool EveryEntryChecksOut(uint8_t page_type, Page* page);
  // Entries of a page by their place in order of use: every entry of a
  // sound page (no list made: a lookup reads such pages all the time), or
  // the listed ones.
  struct UsableList {
    bool every = true;
    size_t count = 0;  // a sound page's entries
    std::vector<size_t> listed;
    size_t size() const { return every ? count : listed.size(); }
    size_t operator[](size_t u) const { return every ? u : listed[u]; }
  };
  // The entries of the page to use, in order: all of a sound page; of a
  // page that fails its checksum, those that check out on their own, lie
  // in [low, high) (the range the page above gives it) and stand in
  // ascending order with the others.
  UsableList UsableEntries(uint8_t page_type, uint64_t offset, Page* page, uint64_t low, uint64_t high);
  // Whether entry i of a page of the tree checks out on its own.
  bool EntryChecksOut(uint8_t page_type, const Page& page, size_t i);
  // ListNodes below the node tree page at offset, whose level must be level
  // (-1: any) and whose keys lie in [low, high); pages counts the pages
  // read, bounded.
  void ListNodesBelow(uint64_t offset, int level, uint64_t low, uint64_t high, uint8_t nid_type, size_t* pages,
                      std::vector<std::pair<uint32_t, uint32_t>>* nodes);
  // A repair of a block's data or checksum that its reader has yet to
  // accept: where in the block the bit was, null when none was made.
  struct BlockRepair {
    uint64_t offset = 0;
    const char* where = nullptr;
  };
  // The block's bytes as stored (not decoded), checked against its trailer.
  // A bit of its size, BID or signature is set back (and told) where the
  // checksum matches the data as read; one of its data or checksum only
  // goes into *repair, for the caller to accept or refuse.
  HRESULT ReadBlock(uint64_t bid, std::string* bytes, BlockRepair* repair);
  // ReadBlock for a block whose caller checks its structure: the repair is
  // accepted when check passes the bytes, else the read fails.
  HRESULT ReadCheckedBlock(uint64_t bid, std::string* bytes, const std::function<bool(const std::string&)>& check);
  // Appends the data blocks below bid, at most limit bytes; depth is the
  // level its tree must have, -1 for a root of any level.
  // With joined, the blocks are appended to it instead.
  HRESULT AppendData(uint64_t bid, PstDataKind kind, int depth, uint64_t limit, std::vector<std::string>* blocks,
                     uint64_t* total, std::string* joined = nullptr);
  HRESULT FindInSubnodes(uint64_t bid, uint32_t nid, int depth, PstNode* node);
  // Whether a subnode tree's block holds together (what a repair of it
  // must show).
  static bool SubnodeBlockHolds(const std::string& block);

  PstNodeReader() = default;
  std::unique_ptr<PstByteSource> source_;
  uint64_t node_root_ = 0;
  uint64_t block_root_ = 0;
  uint64_t file_end_ = 0;
  uint64_t max_bytes_ = 0;
  uint8_t crypt_ = 0;
  // Pages read so far by offset; dropped wholesale when too many (a page
  // in use stays alive with its holder).
  std::unordered_map<uint64_t, PagePtr> pages_;
  // The nodes found so far by NID (a message's is sought again by each
  // step that reads it); dropped wholesale when too many. The file is never
  // written, and a page's repairs and salvage are told once whatever is
  // read again, so a node found stays what a search would find.
  std::unordered_map<uint32_t, PstNode> found_nodes_;
  // The pages read entry by entry, each told once.
  std::set<uint64_t> salvaged_;
  // Pages and blocks one of whose bits was set back, told once each.
  std::set<uint64_t> repaired_;
  uint64_t block_repairs_ = 0;
  // Whether the last block ReadBlock gave was read as stored, no bit set back.
  bool last_block_clean_ = false;
  // The block DataSize last read cleanly, kept for the read of its bytes
  // that follows (a value's size is learnt before its bytes): given once,
  // as ReadBlock would give it again; 0 when none.
  uint64_t sized_bid_ = 0;
  std::string sized_block_;
  // The bytes of the block being read, as stored; made once.
  std::unique_ptr<uint8_t[]> block_buffer_;
  // A data block on its way into one run of a tree's data.
  std::string joined_block_;
  std::function<void(const std::string&)> warn_;
};
