// The folder tree below a mailbox's IPM root folder as FolderNode objects,
// with the mailbox's special folders (Inbox, Sent Items, Drafts, Deleted
// Items, Junk E-mail, the IPM root and the synchronisation folders) told
// apart from ordinary ones. The map of known entry ids grows with every
// lookup, so a second lookup of an entry id compares nothing.
#pragma once

#include <cstdint>
#include <map>

#include "mivex/folder_node.h"
#include "mapi/objects/mapi_types.h"
#include "platform/hresult.h"
#include "utilities/core/binary_value.h"

class IMAPIFolder;
class IMAPITable;
class IMsgStore;

// Extended MAPI's names of the properties the hierarchy reads.
constexpr uint32_t PR_LONGTERM_ENTRYID_FROM_TABLE = 0x66700102;
constexpr uint32_t PR_LOCAL_COMMIT_TIME_MAX = 0x670A0040;
// Rows of the hierarchy table asked for at a time.
constexpr int32_t kHierarchyRowBatch = 200;

class MapiFolderHelper {
 public:
  // Adds the store's special folders to the map (entries stay, so a helper
  // used for several stores knows the folders of all of them).
  HRESULT Init(IMsgStore* store);
  // The type of a folder: a known entry id directly, otherwise the first
  // known one the store calls equal (0 when none); the answer is kept.
  HRESULT GetEmailFolderType(const BinaryValue& entry_id, IMsgStore* store, int32_t* type);
  // The IPM root (first) and every folder below it, in table order; rows
  // without the needed columns are traced and skipped.
  HRESULT CreateAllIPMNodes(IMsgStore* store, FolderNodeList* nodes);
  // Gives every node after the first its parent (byte-equal entry id, else
  // one the store calls equal, else the root) and moves it into the
  // parent's children. A node whose parents lead round in a loop and never
  // reach the root stays in the list.
  HRESULT MakeHierarchy(IMsgStore* store, FolderNodeList* nodes);
  // The whole tree with every node's type set; nodes not below the root are
  // destroyed.
  HRESULT CreateIPMHierarchyInstance(IMsgStore* store, std::unique_ptr<FolderNode>* root);

  // The known entry ids and their types (tests).
  const std::map<BinaryValue, int32_t>& folder_types() const { return folder_types_; }

 private:
  HRESULT AddSpecialFolder(const BinaryValue& entry_id, int32_t type);
  HRESULT AddAdditionalRenFolders(IMsgStore* store);
  // Appends the folders below `folder` (each followed by its own), as a
  // hierarchy table of the whole depth lists them.
  HRESULT AppendFolders(IMsgStore* store, IMAPIFolder* folder, int depth, FolderNodeList* nodes);
  HRESULT AppendRow(const SRow& row, FolderNodeList* nodes, bool* added);
  // The node whose entry id is the node's parent entry id, found by its
  // exact bytes in by_entry_id (each id's first place in nodes), else the
  // node the store calls the same folder; null when none is.
  HRESULT FindParent(IMsgStore* store, const FolderNodeList& nodes, const std::map<BinaryValue, size_t>& by_entry_id,
                     const FolderNode* node, FolderNode** parent);

  std::map<BinaryValue, int32_t> folder_types_;
};
