/*
 * Finds items and folders in a PST, turns their NIDs into file offsets and makes damaged copies of
 * the file's bytes. The finders open the file through MAPI and return a NID. The copy makers take
 * a NID with the bytes in memory, get the node's data BID from PstNodeReader, then read the block
 * tree's pages directly to learn where that block lies. They alter a copy, leave the input as it
 * was and answer an empty string when the lookup fails.
 */
#include "pst_item_damage.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "fuzz/pst_checksums.h"
#include "mapi/exports/mapi_exports.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/pst/pst_node_reader.h"
#include "platform/code_page.h"
#include "pst_tools.h"
#include "utilities/core/holders.h"

namespace pst_test {
namespace {

constexpr size_t kPageSize = 512;
// Entries fill a page up to this offset. The byte here is their count and the one 3 further on is
// the page's level, 0 in a leaf. Twenty 24-byte entries take 480 of the 488 bytes.
constexpr size_t kPageEntries = 488;
constexpr size_t kBlockEntrySize = 24;
constexpr size_t kBranchEntrySize = 24;
constexpr size_t kNodeEntrySize = 32;
// Places in the file header, each holding the 8-byte file offset of a tree's root page.
constexpr size_t kNodeRootAt = 224;
constexpr size_t kBlockRootAt = 240;
// A data tree of more than one block has the internal bit set in its BID.
constexpr uint64_t kInternalBid = 2;
// Where a heap's signature byte (0xEC) sits in its first block.
constexpr size_t kHeapSignatureAt = 2;

// Reads a little-endian number: bytes 22 80 00 00 give 0x8022. Bytes past the end count as 0, so a
// short file gives a smaller number rather than a read out of bounds.
uint64_t Le(const std::string& bytes, size_t at, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size && at + i < bytes.size(); ++i) {
    value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// MAPI marks a value the object lacks with an error type in place of its own, so a missing name
// reads as empty text here.
std::string Text(const SPropValue& value) {
  return PROP_TYPE(value.ulPropTag) == PT_UNICODE && value.Value.lpszW != nullptr ? Utf16ToUtf8(value.Value.lpszW)
                                                                                   : std::string();
}

// Each folder below folder, depth first, the folder itself first; stops
// when visit answers true.
bool EachFolder(IMAPIFolder* folder, int depth, const std::function<bool(IMAPIFolder*)>& visit) {
  // Visited before its hierarchy table is opened, so a folder whose table cannot be read is still
  // handed out.
  if (visit(folder)) return true;
  // The top folder has depth 0. One at depth 33 is still visited but not its children, which ends
  // the recursion should a hierarchy lead back to itself.
  if (depth > 32) return false;
  RefPtr<IMAPITable> hierarchy;
  if (FAILED(folder->GetHierarchyTable(MAPI_UNICODE, hierarchy.Receive()))) return false;
  SPropTagArray columns{1, {PR_ENTRYID}};
  LPSRowSet rows = nullptr;
  if (FAILED(HrQueryAllRows(hierarchy.get(), &columns, nullptr, nullptr, 0, &rows))) return false;
  bool found = false;
  for (ULONG i = 0; !found && i < rows->cRows; ++i) {
    const SPropValue& id = rows->aRow[i].lpProps[0];
    if (id.ulPropTag != PR_ENTRYID) continue;
    ULONG type = 0;
    IUnknown* object = nullptr;
    // A child that does not open is passed over, so its siblings are still searched.
    if (FAILED(folder->OpenEntry(id.Value.bin.cb, reinterpret_cast<const ENTRYID*>(id.Value.bin.lpb),
                                 &IID_IMAPIFolder, 0, &type, &object))) {
      continue;
    }
    RefPtr<IMAPIFolder> child(static_cast<IMAPIFolder*>(object));
    found = EachFolder(child.get(), depth + 1, visit);
  }
  FreeProws(rows);
  return found;
}

// The object id an entry id ends with (the NID), least significant byte
// first, after 4 flag bytes and the store's 16-byte uid.
uint32_t NidOf(const SBinary& id) {
  // Runs from the last byte down to byte 20: a 24-byte id ending in 22 80 00 00 gives 0x8022. An
  // id of 20 bytes or fewer gives 0, the value that stands for no item.
  uint32_t nid = 0;
  for (ULONG at = id.cb; at > 20; --at) nid = (nid << 8) | id.lpb[at - 1];
  return nid;
}

// Each folder of the PST's IPM subtree, as EachFolder hands them out;
// none when the file or its subtree cannot be opened.
void EachFolderOf(const std::string& path, const std::function<bool(IMAPIFolder*)>& visit) {
  RefPtr<IMsgStore> store;
  if (FAILED(OpenPst(path, &store))) return;
  LPSPropValue subtree_id = nullptr;
  if (FAILED(HrGetOneProp(store.get(), PR_IPM_SUBTREE_ENTRYID, &subtree_id))) return;
  ULONG type = 0;
  IUnknown* object = nullptr;
  const HRESULT opened =
      store->OpenEntry(subtree_id->Value.bin.cb, reinterpret_cast<const ENTRYID*>(subtree_id->Value.bin.lpb),
                       &IID_IMAPIFolder, 0, &type, &object);
  // Freed only now because OpenEntry reads the id out of this buffer, and before the result is
  // tested so that both ways out release it.
  MAPIFreeBuffer(subtree_id);
  if (FAILED(opened)) return;
  RefPtr<IMAPIFolder> root(static_cast<IMAPIFolder*>(object));
  EachFolder(root.get(), 0, visit);
}

}  // namespace

// The walk ends at the first match, as the lambda answers true once a NID is set. A folder whose
// properties cannot be read counts as no match and the walk goes on below it.
PstItem FindFolder(const std::string& path, const std::string& name) {
  PstItem found;
  EachFolderOf(path, [&](IMAPIFolder* folder) {
    LPSPropValue values = nullptr;
    ULONG count = 0;
    // Has the layout of SPropTagArray, a count followed by the tags, but with room for two of
    // them; hence the cast.
    struct {
      ULONG count;
      ULONG tags[2];
    } tags{2, {PR_ENTRYID, PR_DISPLAY_NAME_W}};
    if (FAILED(folder->GetProps(reinterpret_cast<SPropTagArray*>(&tags), MAPI_UNICODE, &count, &values))) {
      return false;
    }
    // GetProps also succeeds when a property is missing and then gives its value an error type, so
    // the tag is tested before the entry id is read.
    if (count == 2 && values[0].ulPropTag == PR_ENTRYID && Text(values[1]) == name) {
      found.nid = NidOf(values[0].Value.bin);
      found.name = name;
    }
    MAPIFreeBuffer(values);
    return found.nid != 0;
  });
  return found;
}

PstItem FindItem(const std::string& path, const std::string& message_class, const std::string& name) {
  PstItem found;
  EachFolderOf(path, [&](IMAPIFolder* folder) {
    RefPtr<IMAPITable> contents;
    if (FAILED(folder->GetContentsTable(MAPI_UNICODE, contents.Receive()))) return false;
    // The order of the columns fixes the order within a row: values[0] is the entry id, [1] the
    // class, [2] the subject and [3] the display name.
    struct {
      ULONG count;
      ULONG tags[4];
    } columns{4, {PR_ENTRYID, PR_MESSAGE_CLASS_W, PR_SUBJECT_W, PR_DISPLAY_NAME_W}};
    LPSRowSet rows = nullptr;
    if (FAILED(HrQueryAllRows(contents.get(), reinterpret_cast<SPropTagArray*>(&columns), nullptr, nullptr, 0,
                              &rows))) {
      return false;
    }
    for (ULONG i = 0; found.nid == 0 && i < rows->cRows; ++i) {
      const SPropValue* values = rows->aRow[i].lpProps;
      const std::string item_name = Text(values[2]).empty() ? Text(values[3]) : Text(values[2]);
      // rfind from position 0 matches at the start only: "IPM.Note" also takes "IPM.Note.Custom",
      // and an empty class takes any item.
      if (values[0].ulPropTag != PR_ENTRYID || Text(values[1]).rfind(message_class, 0) != 0) continue;
      if (!name.empty() && item_name != name) continue;
      found.nid = NidOf(values[0].Value.bin);
      found.name = item_name;
    }
    FreeProws(rows);
    return found.nid != 0;
  });
  return found;
}

namespace {
// The file offset of the one data block of the node, and its size in
// *size when asked; 0 when it is not found or its data is not one block.
uint64_t NodeBlockOffset(const std::string& bytes, uint32_t nid, uint64_t* size = nullptr) {
  std::unique_ptr<PstNodeReader> reader;
  if (FAILED(PstNodeReader::Open(std::make_unique<PstMemoryBytes>(bytes), &reader))) return 0;
  PstNode node;
  // A node without data has BID 0. A BID with the internal bit leads to a list of blocks instead
  // of the data itself, so no single offset could be given for it.
  if (FAILED(reader->FindNode(nid, &node)) || node.data == 0 || (node.data & kInternalBid) != 0) return 0;
  uint64_t entry = 0;
  if (BlockTreeLeaf(bytes, node.data, &entry) == 0) return 0;
  // An entry in a block tree leaf holds the BID at 0, the block's file offset at 8 and its 2-byte
  // data size at 16.
  if (size != nullptr) *size = Le(bytes, entry + 16, 2);
  return Le(bytes, entry + 8, 8);
}
}  // namespace

std::string WithTableRowRenamed(const std::string& bytes, uint32_t table_nid, uint32_t from, uint32_t to) {
  uint64_t size = 0;
  const uint64_t offset = NodeBlockOffset(bytes, table_nid, &size);
  if (offset == 0 || offset + size > bytes.size()) return std::string();
  std::string renamed = bytes;
  // The ids are taken as they lie in memory, which is the file's byte order on a little-endian
  // machine.
  const std::string old_id = std::string(reinterpret_cast<const char*>(&from), 4);
  const std::string new_id = std::string(reinterpret_cast<const char*>(&to), 4);
  // The row's id is in the row index and at the start of its row.
  const size_t end = static_cast<size_t>(offset + size);
  size_t renamed_count = 0;
  // The search starts and ends with the block, so the same four bytes elsewhere in the file stay.
  // It resumes 4 bytes after a hit, past the new id, and so ends even when to equals from.
  for (size_t at = renamed.find(old_id, offset); at != std::string::npos && at + 4 <= end;
       at = renamed.find(old_id, at + 4)) {
    renamed.replace(at, 4, new_id);
    ++renamed_count;
  }
  if (renamed_count == 0) return std::string();
  FixPstChecksums(reinterpret_cast<uint8_t*>(renamed.data()), renamed.size());
  return renamed;
}

std::string WithItemBlockDamaged(const std::string& bytes, uint32_t nid, BlockChecksum checksum) {
  const uint64_t offset = NodeBlockOffset(bytes, nid);
  if (offset == 0 || offset + kHeapSignatureAt >= bytes.size()) return std::string();
  std::string damaged = bytes;
  if (checksum == BlockChecksum::kLeftStale) {
    // Every other checksum whole, so that only this block fails its own.
    FixPstChecksums(reinterpret_cast<uint8_t*>(damaged.data()), damaged.size());
  }
  // XOR with a nonzero value changes whatever byte is there: 0xEC becomes 0xB6, which is no heap
  // signature.
  damaged[offset + kHeapSignatureAt] = static_cast<char>(damaged[offset + kHeapSignatureAt] ^ 0x5A);
  // Has to follow the change, so that the checksum covers the new byte and a reader gets past it
  // to the broken heap header.
  if (checksum == BlockChecksum::kMadeWhole) {
    FixPstChecksums(reinterpret_cast<uint8_t*>(damaged.data()), damaged.size());
  }
  return damaged;
}

// *size is written only when the block is found; with a result of 0 it keeps the caller's value.
uint64_t NodeDataBlock(const std::string& bytes, uint32_t nid, uint64_t* size) {
  return NodeBlockOffset(bytes, nid, size);
}

namespace {
// The bytes with size bytes at offset zeroed; empty when they pass the end.
std::string WithZeroed(const std::string& bytes, uint64_t offset, uint64_t size) {
  // A failed lookup leaves offset and size at 0, so callers can pass both on untested and still
  // get the empty answer.
  if (offset == 0 || size == 0 || offset + size > bytes.size()) return std::string();
  std::string damaged = bytes;
  std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(offset), static_cast<std::ptrdiff_t>(size), '\0');
  return damaged;
}
}  // namespace

std::string WithNodeBlockZeroed(const std::string& bytes, uint32_t nid) {
  uint64_t size = 0;
  const uint64_t offset = NodeBlockOffset(bytes, nid, &size);
  return WithZeroed(bytes, offset, size);
}

std::string WithSubnodeBlockZeroed(const std::string& bytes, uint32_t message_nid, uint32_t subnode_nid) {
  std::unique_ptr<PstNodeReader> reader;
  if (FAILED(PstNodeReader::Open(std::make_unique<PstMemoryBytes>(bytes), &reader))) return std::string();
  PstNode message, subnode;
  // The calls depend on this order: FindNode fills in message.subnodes, in which the subnode is
  // then sought. Messages use the same subnode NIDs, such as 0x671, so the subnode's NID alone
  // would not tell which block is meant.
  if (FAILED(reader->FindNode(message_nid, &message)) ||
      FAILED(reader->FindSubnode(message.subnodes, subnode_nid, &subnode)) || subnode.data == 0 ||
      (subnode.data & kInternalBid) != 0) {
    return std::string();
  }
  uint64_t entry = 0;
  if (BlockTreeLeaf(bytes, subnode.data, &entry) == 0) return std::string();
  return WithZeroed(bytes, Le(bytes, entry + 8, 8), Le(bytes, entry + 16, 2));
}


namespace {
// The leaf page of the tree whose root page is at root that holds the key
// (entries of leaf_size bytes; BIDs compared without their lowest bit).
uint64_t TreeLeaf(const std::string& bytes, uint64_t root, uint64_t key, size_t leaf_size, uint64_t* entry) {
  *entry = 0;
  // The entry size also tells which tree this is: 24 bytes means BIDs, where 0x15 finds the entry
  // 0x14, and 32 bytes means NIDs, compared whole.
  const uint64_t mask = leaf_size == kBlockEntrySize ? ~uint64_t{1} : ~uint64_t{0};
  uint64_t page = root;
  // The limit of 8 levels and the test against the file's end make a page that points to itself or
  // past the end give 0.
  for (int depth = 0; depth < 8 && page + kPageSize <= bytes.size(); ++depth) {
    const size_t count = static_cast<uint8_t>(bytes[page + kPageEntries]);
    if (bytes[page + kPageEntries + 3] == 0) {
      for (size_t i = 0; i < count; ++i) {
        if ((Le(bytes, page + i * leaf_size, leaf_size == kBlockEntrySize ? 8 : 4) & mask) != (key & mask)) continue;
        *entry = page + i * leaf_size;
        return page;
      }
      return 0;
    }
    // The last branch whose key is not above the one sought.
    uint64_t below = 0;
    // A branch entry holds the lowest key below it, a BID, and at 16 the offset of the page below.
    // Entries ascend, so with keys 0x21, 0x122 and 0x8022 a search for 0x200 goes down the second.
    for (size_t i = 0; i < count && Le(bytes, page + i * kBranchEntrySize, 8) <= key; ++i) {
      below = Le(bytes, page + i * kBranchEntrySize + 16, 8);
    }
    // No branch was taken: the key lies below the first one, so the tree cannot hold it.
    if (below == 0) return 0;
    page = below;
  }
  return 0;
}
}  // namespace

uint64_t NodeTreeRoot(const std::string& bytes) { return Le(bytes, kNodeRootAt, 8); }

uint64_t NodeTreeLeaf(const std::string& bytes, uint32_t nid, uint64_t* entry) {
  return TreeLeaf(bytes, NodeTreeRoot(bytes), nid, kNodeEntrySize, entry);
}

uint64_t BlockTreeRoot(const std::string& bytes) { return Le(bytes, kBlockRootAt, 8); }

namespace {

// Adds a page before the pages below it. Offsets are followed as they stand, without the limits
// TreeLeaf has, so the trees must be intact.
void CollectPages(const std::string& bytes, uint64_t page, bool block_tree, PstFileParts* parts) {
  parts->pages.push_back(page);
  const size_t count = static_cast<uint8_t>(bytes[page + kPageEntries]);
  const int level = static_cast<uint8_t>(bytes[page + kPageEntries + 3]);
  for (size_t i = 0; i < count; ++i) {
    if (level > 0) {
      CollectPages(bytes, Le(bytes, page + i * kBranchEntrySize + 16, 8), block_tree, parts);
    } else if (block_tree) {
      parts->blocks.emplace_back(Le(bytes, page + i * kBlockEntrySize + 8, 8),
                                 static_cast<size_t>(Le(bytes, page + i * kBlockEntrySize + 16, 2)));
    }
  }
}

}  // namespace

PstFileParts PartsOfFile(const std::string& bytes) {
  PstFileParts parts;
  // The node tree's pages come first in the list. Only the second walk adds blocks, since a node's
  // entry names its data by BID and holds no file offset.
  CollectPages(bytes, NodeTreeRoot(bytes), false, &parts);
  CollectPages(bytes, BlockTreeRoot(bytes), true, &parts);
  return parts;
}

uint64_t BlockTreeLeaf(const std::string& bytes, uint64_t bid, uint64_t* entry) {
  return TreeLeaf(bytes, BlockTreeRoot(bytes), bid, kBlockEntrySize, entry);
}

bool WriteItemBlockDamaged(const std::string& source, uint32_t nid, const std::string& path,
                           BlockChecksum checksum) {
  std::ifstream in(source, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. A source that
  // cannot be read gives no bytes, so no block is found and the answer is false.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string damaged = WithItemBlockDamaged(bytes, nid, checksum);
  if (damaged.empty()) return false;
  // Opened only once the damage has succeeded, because trunc empties a file that is already at
  // path.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << damaged;
  return static_cast<bool>(out);
}

}  // namespace pst_test
