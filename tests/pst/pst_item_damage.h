// Damaged copies of a PST in which one chosen item or folder cannot be read: the
// property block of its node gets one byte of its heap header changed and
// every checksum is made whole again, as a disk that scrambles a block
// behind an intact trailer leaves it. The folder still lists the item (its
// row in the contents table is elsewhere in the file); opening it fails.
// Shared by the walk tests and the whole-run tests (no GoogleTest).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pst_test {

// An item of a PST: its NID (0: none) and its name (its subject, else its
// display name, as its folder's contents table keeps them).
struct PstItem {
  uint32_t nid = 0;
  std::string name;
};

// The first item below the IPM subtree (depth first) whose message class
// begins with message_class and, when name is not empty, whose name is
// name; nid 0 when there is none or the file cannot be opened.
PstItem FindItem(const std::string& path, const std::string& message_class, const std::string& name = "");

// The first folder below the IPM subtree (depth first, the subtree itself
// included) whose display name is name; nid 0 when there is none.
PstItem FindFolder(const std::string& path, const std::string& name);

// How a block is damaged: behind checksums made whole again, or with its
// own checksum left as it was (the block then fails it; the others hold).
enum class BlockChecksum { kMadeWhole, kLeftStale };

// The file's bytes with the property block of the node damaged; empty when
// the node is not found or its data is not one block.
std::string WithItemBlockDamaged(const std::string& bytes, uint32_t nid,
                                 BlockChecksum checksum = BlockChecksum::kMadeWhole);
// The file offset of the node's one data block, its data size in *size;
// 0 when the node is not found or its data is not one block.
uint64_t NodeDataBlock(const std::string& bytes, uint32_t nid, uint64_t* size);

// The file's bytes with the data of the node's one block zeroed and its
// checksum left as it was, as a disk that loses a sector's contents leaves
// it; empty when the node is not found or its data is not one block. With
// the NID of a folder's contents table (its NID with type 0x0E), the folder
// can no longer list its messages.
std::string WithNodeBlockZeroed(const std::string& bytes, uint32_t nid);
// The same for the one block of a message's subnode (its recipients table
// 0x692, its attachments table 0x671); empty when the message, the subnode
// or its one block is not found.
std::string WithSubnodeBlockZeroed(const std::string& bytes, uint32_t message_nid, uint32_t subnode_nid);
// The file's bytes with every occurrence of the row id from in the one
// block of the table node table_nid changed to to (the table then lists
// another object), checksums fixed; empty when the node is not found, its
// data is not one block or the id is not in it.
std::string WithTableRowRenamed(const std::string& bytes, uint32_t table_nid, uint32_t from, uint32_t to);

// The offset of the node tree's root page (Unicode header).
uint64_t NodeTreeRoot(const std::string& bytes);
// The offset of the node tree's leaf page that holds the NID, and that of
// its entry in *entry; 0 when the tree does not hold it.
uint64_t NodeTreeLeaf(const std::string& bytes, uint32_t nid, uint64_t* entry);
// The same in the block tree for the BID.
uint64_t BlockTreeRoot(const std::string& bytes);
uint64_t BlockTreeLeaf(const std::string& bytes, uint64_t bid, uint64_t* entry);

// Every page of the node and block trees (their offsets) and every block
// the block tree lists (its offset and data size), of an undamaged file.
struct PstFileParts {
  std::vector<uint64_t> pages;
  std::vector<std::pair<uint64_t, size_t>> blocks;
};
PstFileParts PartsOfFile(const std::string& bytes);

// The file at source with the property block of the node damaged
// (WithItemBlockDamaged), written to path; false when the node is not found
// or its data is not one block.
bool WriteItemBlockDamaged(const std::string& source, uint32_t nid, const std::string& path,
                           BlockChecksum checksum = BlockChecksum::kMadeWhole);

}  // namespace pst_test
