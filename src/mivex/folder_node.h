// One folder of a mailbox's folder tree below the IPM root, as the folder
// hierarchy reads it: its keys, names, container class, special-folder type
// and last change, with its parent and the sub-folders it owns.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/hresult.h"
#include "utilities/core/binary_value.h"

class IMsgStore;
class MapiFolderHelper;

// Folder types of the hierarchy.
enum FolderType : int32_t {
  kFolderTypeOrdinary = 0,
  kFolderTypeInbox = 1,
  kFolderTypeSentItems = 2,
  kFolderTypeDrafts = 3,
  kFolderTypeDeletedItems = 4,
  kFolderTypeJunkEmail = 5,
  kFolderTypeIpmRoot = 6,
  kFolderTypeConflicts = 7,
  kFolderTypeSyncIssues = 8,
  kFolderTypeLocalFailures = 9,
  kFolderTypeServerFailures = 10,
};

// Folder names compared without regard to case.
struct FolderNameLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const;
};
using FolderNameSet = std::set<std::u16string, FolderNameLess>;

class FolderNode {
 public:
  explicit FolderNode(MapiFolderHelper* folder_helper) : helper(folder_helper) {}
  ~FolderNode() = default;
  FolderNode(const FolderNode&) = delete;
  FolderNode& operator=(const FolderNode&) = delete;

  // Nothing for the root. Below an ordinary folder a node is ordinary;
  // otherwise its type is looked up by its entry id. A top-level folder
  // takes its display name as its path.
  HRESULT SetFolderType(IMsgStore* store);
  // Breadth-first from this node: every visited node, this one first. A
  // child is visited when its container class is empty or "IPF.Note" and
  // its path is not excluded; nothing below a folder left out is visited.
  void CollectMailFolders(const FolderNameSet& excluded, std::vector<FolderNode*>* folders);

  BinaryValue source_key;
  BinaryValue entry_id;
  BinaryValue parent_entry_id;
  std::u16string display_name;
  // Top-level folders only: the display name.
  std::u16string path;
  std::u16string container_class;
  int32_t folder_type = kFolderTypeOrdinary;
  // Seconds since 1970; 0 when the folder does not say.
  int64_t last_modification_time = 0;
  FolderNode* parent = nullptr;
  std::vector<std::unique_ptr<FolderNode>> children;
  MapiFolderHelper* helper = nullptr;
};

// The nodes of one read of a hierarchy, in table order.
using FolderNodeList = std::vector<std::unique_ptr<FolderNode>>;
