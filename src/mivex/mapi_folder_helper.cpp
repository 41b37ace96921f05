/*
 * Builds an owned tree of FolderNode objects from a store's hierarchy tables and keeps a map from
 * entry ids to special folder types. Init fills that map and has to run before types are looked up
 * or a tree is built. CreateIPMHierarchyInstance first gets a flat list with the IPM root in
 * front, then links it by parent entry id, and last sets the types from the root down. Linking and
 * type lookup both try equal bytes first and ask the store only when that misses, because MAPI
 * lets one folder have entry ids that differ in bytes.
 */
#include "mivex/mapi_folder_helper.h"

#include <deque>
#include <map>
#include <set>
#include <unordered_map>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "platform/system_time.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"

namespace {

// The deepest folder the walk descends to (a guard against a store whose
// folders contain each other).
constexpr int kMaxFolderDepth = 256;

// PR_ADDITIONAL_REN_ENTRYIDS: the entries used, in order, with their types
// and the names the trace gives a missing one.
struct RenEntry {
  int32_t type;
  const char16_t* name;
};
// The position in this array is the index into the multi-valued property, so reordering or
// inserting a row gives folders the wrong type. A mailbox with three values gets types for the
// first three rows, and the last two are traced as missing.
constexpr RenEntry kRenEntries[] = {{kFolderTypeConflicts, u"Conflicts"},
                                    {kFolderTypeSyncIssues, u"Sync Issues"},
                                    {kFolderTypeLocalFailures, u"Local Failures"},
                                    {kFolderTypeServerFailures, u"Server Failures"},
                                    {kFolderTypeJunkEmail, u"Junk"}};

// The values index lpProps, so their order must match the tag list that AppendFolders passes to
// SetColumns; a new column goes into both at the same place, before kColumnCount.
enum Column { kSourceKey, kLongTermId, kEntryId, kParentId, kName, kClass, kCommitTime, kColumnCount };

BinaryValue BinaryOf(const SPropValue& value) { return BinaryValue(value.Value.bin.lpb, value.Value.bin.cb); }

// MAPI keeps a missing column in its place but turns its tag into a PT_ERROR one, so only a
// comparison of the whole tag shows that the value may be read.
bool Has(const SRow& row, Column column, ULONG tag) {
  return row.cValues > static_cast<ULONG>(column) && row.lpProps[column].ulPropTag == tag;
}

// "%02X " per byte, for the traces.
std::u16string Hex(const BinaryValue& value) {
  CoTaskMemStringW text;
  // A failed conversion gives an empty string, as the text only goes into traces and must not stop
  // the walk.
  if (FAILED(value.ToHexString(text.Receive())) || text.get() == nullptr) return std::u16string();
  return text.get();
}

// Whether the store calls the two entry ids the same folder.
HRESULT SameFolder(FunctionFrame* frame, IMsgStore* store, const BinaryValue& a, const BinaryValue& b, bool* same) {
  const HRESULT hr = CompareStoreEntryIds(store, a.size(), reinterpret_cast<const ENTRYID*>(a.data()), b.size(),
                                          reinterpret_cast<const ENTRYID*>(b.data()), same);
  return FAILED(hr) ? ReportExtendedError(frame, store, hr) : hr;
}

// Times before 1970 become 0; without the check the unsigned subtraction would wrap to a huge
// value. Fractions are cut off: 25,000,000 ticks of 100 ns past the epoch give 2.
int64_t UnixSeconds(const FILETIME& time) {
  const uint64_t ticks = FileTimeToTicks(time);
  if (ticks < kUnixEpochTicks) return 0;
  return static_cast<int64_t>((ticks - kUnixEpochTicks) / kTicksPerSecond);
}

}  // namespace

// An empty id is dropped without an error, so a caller need not test for it. emplace keeps the
// first type given to an id, so when two special folders share the same bytes, the order of the
// calls in Init decides.
HRESULT MapiFolderHelper::AddSpecialFolder(const BinaryValue& entry_id, int32_t type) {
  if (entry_id.size() == 0) return S_OK;
  folder_types_.emplace(entry_id, type);
  return S_OK;
}

// A missing Inbox, IPM root, Sent Items, Deleted Items or Drafts folder fails the call, while
// missing synchronisation and junk folders are only traced. Entries added before a failure stay in
// the map.
HRESULT MapiFolderHelper::Init(IMsgStore* store) {
  FRAME_BEGIN("MapiFolderHelper::Init", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(store != nullptr);
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Getting entry id of Inbox folder");
  {
    ULONG cb = 0;
    MAPIBufferPtr inbox;
    // A null message class asks for the store's default receive folder, which is taken as the
    // Inbox.
    const HRESULT hr =
        store->GetReceiveFolder(nullptr, 0, &cb, reinterpret_cast<LPENTRYID*>(inbox.Receive()), nullptr);
    if (FAILED(hr) || cb == 0 || inbox.get() == nullptr) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Cannot get Inbox folder entryid!");
      FRAME_FAIL(E_FAIL);
    }
    FRAME_CHECK_HR(AddSpecialFolder(BinaryValue(static_cast<const BYTE*>(inbox.get()), cb), kFolderTypeInbox));
  }
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Getting entry ids of other system folders");
  {
    SizedSPropTagArray<4> tags{
        4, {PR_IPM_SUBTREE_ENTRYID, PR_IPM_SENTMAIL_ENTRYID, PR_IPM_WASTEBASKET_ENTRYID, PR_ENTRYID}};
    ULONG count = 0;
    MAPIBufferPtr values;
    FRAME_CHECK_HR(ReportExtendedError(&frame_, store,
                                       store->GetProps(tags.get(), MAPI_UNICODE, &count,
                                                       reinterpret_cast<LPSPropValue*>(values.Receive()))));
    const SPropValue* props = static_cast<const SPropValue*>(values.get());
    const struct {
      ULONG tag;
      int32_t type;
      const char16_t* missing;
    } kStoreFolders[] = {{PR_IPM_SUBTREE_ENTRYID, kFolderTypeIpmRoot, u"No IPM root folder!"},
                         {PR_IPM_SENTMAIL_ENTRYID, kFolderTypeSentItems, u"No Sent mail folder!"},
                         {PR_IPM_WASTEBASKET_ENTRYID, kFolderTypeDeletedItems, u"No Deleted Items folder!"}};
    // GetProps can succeed although single properties are missing, so each slot's tag is checked.
    // The rows of kStoreFolders must stand in the order of the tags asked for above, since both
    // are read with the same index.
    for (size_t i = 0; i < std::size(kStoreFolders); ++i) {
      if (props == nullptr || count <= i || props[i].ulPropTag != kStoreFolders[i].tag) {
        TRACE_FRAME(TRACE_LEVEL_ERROR, u"%s", kStoreFolders[i].missing);
        FRAME_FAIL(E_FAIL);
      }
      FRAME_CHECK_HR(AddSpecialFolder(BinaryOf(props[i]), kStoreFolders[i].type));
    }
  }
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Getting entry id of drafts folder");
  {
    SPropValue* raw = nullptr;
    FRAME_CHECK_HR_NO_ASSERT(GetRootFolderEntryIdForType(store, PR_IPM_DRAFTS_ENTRYID, &raw));
    // The holder takes the buffer over at once, so it is freed even when the next step returns
    // early; raw stays readable until the block ends.
    MAPIBufferPtr drafts(raw);
    FRAME_CHECK_HR(AddSpecialFolder(BinaryOf(*raw), kFolderTypeDrafts));
  }
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Getting entry ids of junk folder and additional ren folders");
  FRAME_CHECK_HR_NO_ASSERT(AddAdditionalRenFolders(store));
  FRAME_RETURN();
}

HRESULT MapiFolderHelper::AddAdditionalRenFolders(IMsgStore* store) {
  FRAME_BEGIN("MapiFolderHelper::AddAdditionalRenFolders", TRACE_CAT_MIGRATION);
  // Kept on the Inbox, or on the store's root folder.
  MAPIBufferPtr value;
  RefPtr<IMAPIFolder> inbox;
  FRAME_CHECK_HR_NO_ASSERT(GetInboxFolder(store, inbox.Receive()));
  HRESULT hr = ReadOneProperty(&frame_, inbox.get(), PR_ADDITIONAL_REN_ENTRYIDS, &value);
  // Only a property that is not there leads on to the root folder; another error on the Inbox is
  // kept and fails the call below.
  if (hr == MAPI_E_NOT_FOUND) {
    RefPtr<IMAPIFolder> root;
    FRAME_CHECK_HR_NO_ASSERT(GetRootFolder(store, root.Receive()));
    value.Free();
    hr = ReadOneProperty(&frame_, root.get(), PR_ADDITIONAL_REN_ENTRYIDS, &value);
  }
  ULONG count = 0;
  const SBinary* entries = nullptr;
  // With the property in neither place count stays 0, so the loop traces each of the five folders
  // as missing and the call still succeeds.
  if (hr == MAPI_E_NOT_FOUND) {
    hr = S_OK;
  } else {
    FRAME_CHECK_HR_NO_ASSERT(hr);
    const SPropValue* prop = static_cast<const SPropValue*>(value.get());
    if (prop->ulPropTag == PR_ADDITIONAL_REN_ENTRYIDS) {
      count = prop->Value.MVbin.cValues;
      entries = prop->Value.MVbin.lpbin;
    }
  }
  for (ULONG i = 0; i < std::size(kRenEntries); ++i) {
    // The value may hold fewer entries than the table, or empty ones as placeholders; neither is
    // an error, and later entries are still read.
    if (i >= count || entries[i].cb == 0 || entries[i].lpb == nullptr) {
      TRACE_FRAME(TRACE_LEVEL_INFO, u"Mailbox does not have %s folder", kRenEntries[i].name);
      continue;
    }
    FRAME_CHECK_HR(AddSpecialFolder(BinaryValue(entries[i].lpb, entries[i].cb), kRenEntries[i].type));
  }
  FRAME_RETURN();
}

// Init has to come before the first lookup in a store: a special folder looked up earlier is kept
// as ordinary, and AddSpecialFolder does not replace an entry that exists.
HRESULT MapiFolderHelper::GetEmailFolderType(const BinaryValue& entry_id, IMsgStore* store, int32_t* type) {
  FRAME_BEGIN("MapiFolderHelper::GetEmailFolderType", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(type != nullptr && entry_id.size() != 0);
  *type = kFolderTypeOrdinary;
  const auto known = folder_types_.find(entry_id);
  if (known != folder_types_.end()) {
    *type = known->second;
    FRAME_RETURN();
  }
  // The store is needed only from here on, so a lookup by known bytes works with a null store.
  FRAME_CHECK_ARG(store != nullptr);
  int32_t found = kFolderTypeOrdinary;
  // Ids kept by earlier lookups take part too, so a match may well be an ordinary folder. A new id
  // can cost one store comparison per known entry.
  for (const auto& [id, id_type] : folder_types_) {
    bool same = false;
    FRAME_CHECK_HR(SameFolder(&frame_, store, id, entry_id, &same));
    if (same) {
      found = id_type;
      break;
    }
  }
  // Ordinary results are kept as well, which spares the next lookup of these bytes the whole loop.
  // A failed comparison returns before this line, so no guess is stored.
  folder_types_.emplace(entry_id, found);
  *type = found;
  FRAME_RETURN();
}

// A row that lacks a needed column is no failure: the call succeeds with added false. The caller
// then does not descend, so the folders below a skipped row are left out too.
HRESULT MapiFolderHelper::AppendRow(const SRow& row, FolderNodeList* nodes, bool* added) {
  FRAME_BEGIN("MapiFolderHelper::AppendRow", TRACE_CAT_MIGRATION);
  *added = false;
  const char16_t* skipped = nullptr;
  if (!Has(row, kName, PR_DISPLAY_NAME_W)) {
    skipped = u"No PR_DISPLAY_NAME_W for folder";
  } else if (!Has(row, kSourceKey, PR_SOURCE_KEY)) {
    skipped = u"No PR_SOURCE_KEY for folder";
  } else if (row.lpProps[kSourceKey].Value.bin.cb == 0) {
    skipped = u"Empty PR_SOURCE_KEY value for folder";
  } else if (!Has(row, kLongTermId, PR_LONGTERM_ENTRYID_FROM_TABLE) && !Has(row, kEntryId, PR_ENTRYID)) {
    skipped = u"No PR_ENTRYID or PR_LONGTERM_ENTRYID_FROM_TABLE for folder";
  } else if (!Has(row, kParentId, PR_PARENT_ENTRYID)) {
    skipped = u"No PR_PARENT_ENTRYID for folder";
  }
  if (skipped != nullptr) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"%s", skipped);
    FRAME_RETURN();
  }
  auto node = std::make_unique<FolderNode>(this);
  node->source_key = BinaryOf(row.lpProps[kSourceKey]);
  // The long-term id is preferred as the node's identity; the short one stands in only when the
  // table has none. AppendFolders still opens the folder with PR_ENTRYID.
  node->entry_id = Has(row, kLongTermId, PR_LONGTERM_ENTRYID_FROM_TABLE) ? BinaryOf(row.lpProps[kLongTermId])
                                                                        : BinaryOf(row.lpProps[kEntryId]);
  node->parent_entry_id = BinaryOf(row.lpProps[kParentId]);
  node->display_name = row.lpProps[kName].Value.lpszW;
  // Class and commit time are optional; without them the node keeps the defaults it was made with.
  if (Has(row, kClass, PR_CONTAINER_CLASS_W)) node->container_class = row.lpProps[kClass].Value.lpszW;
  if (Has(row, kCommitTime, PR_LOCAL_COMMIT_TIME_MAX)) {
    node->last_modification_time = UnixSeconds(row.lpProps[kCommitTime].Value.ft);
  }
  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"FolderNode %20s, %30s, %30s", node->display_name.c_str(),
              Hex(node->entry_id).c_str(), Hex(node->parent_entry_id).c_str());
  nodes->push_back(std::move(node));
  *added = true;
  FRAME_RETURN();
}

HRESULT MapiFolderHelper::AppendFolders(IMsgStore* store, IMAPIFolder* folder, int depth, FolderNodeList* nodes) {
  FRAME_BEGIN("MapiFolderHelper::AppendFolders", TRACE_CAT_MIGRATION);
  // The IPM root comes in with depth 0. Beyond the limit the walk stops without an error, so
  // deeper folders are missing from the list.
  if (depth > kMaxFolderDepth) FRAME_RETURN();
  // The store layer's hierarchy tables list one level; the walk descends
  // into each folder right after its row, which is the order of a table of
  // the whole depth.
  RefPtr<IMAPITable> table;
  FRAME_CHECK_HR(ReportExtendedError(&frame_, folder, folder->GetHierarchyTable(MAPI_UNICODE, table.Receive())));
  SizedSPropTagArray<kColumnCount> columns{
      kColumnCount,
      {PR_SOURCE_KEY, PR_LONGTERM_ENTRYID_FROM_TABLE, PR_ENTRYID, PR_PARENT_ENTRYID, PR_DISPLAY_NAME_W,
       PR_CONTAINER_CLASS_W, PR_LOCAL_COMMIT_TIME_MAX}};
  FRAME_CHECK_HR(table->SetColumns(columns.get(), 0));
  FRAME_CHECK_HR(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr));
  for (;;) {
    SRowSetPtr rows;
    // Only an empty batch ends the table, as a short one need not be the last. With 450 folders
    // the calls can give 200, 200, 50 and then 0 rows.
    FRAME_CHECK_HR(table->QueryRows(kHierarchyRowBatch, 0, rows.Receive()));
    if (rows.get() == nullptr || rows.get()->cRows == 0) break;
    for (ULONG i = 0; i < rows.get()->cRows; ++i) {
      const SRow& row = rows.get()->aRow[i];
      bool added = false;
      FRAME_CHECK_HR(AppendRow(row, nodes, &added));
      // A row with just the long-term id has become a node, but its subfolders are not walked.
      if (!added || !Has(row, kEntryId, PR_ENTRYID)) continue;
      // Points into the current row set, which lives until the end of this round of the outer loop
      // and so outlasts the recursion below.
      const SBinary& id = row.lpProps[kEntryId].Value.bin;
      RefPtr<IMAPIFolder> child;
      // One folder that cannot be opened fails the whole walk, and CreateAllIPMNodes then empties
      // the list.
      FRAME_CHECK_HR_NO_ASSERT(
          GetFolderByEntryId(store, id.cb, reinterpret_cast<const ENTRYID*>(id.lpb), child.Receive()));
      FRAME_CHECK_HR_NO_ASSERT(AppendFolders(store, child.get(), depth + 1, nodes));
    }
  }
  FRAME_RETURN();
}

HRESULT MapiFolderHelper::CreateAllIPMNodes(IMsgStore* store, FolderNodeList* nodes) {
  FRAME_BEGIN("MapiFolderHelper::CreateAllIPMNodes", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(store != nullptr && nodes != nullptr);
  nodes->clear();
  auto root = std::make_unique<FolderNode>(this);
  // The root's id comes from the map, not from the store. Without it, top-level folders find no
  // parent here and reach the root only through MakeHierarchy's default.
  for (const auto& [id, type] : folder_types_) {
    if (type == kFolderTypeIpmRoot) {
      root->entry_id = id;
      break;
    }
  }
  root->folder_type = kFolderTypeIpmRoot;
  // The root must stay at index 0: its source key is set there below, and MakeHierarchy and
  // CreateIPMHierarchyInstance take the first node as the root.
  nodes->push_back(std::move(root));
  RefPtr<IMAPIFolder> ipm_root;
  // From here errors are collected in hr instead of returned, so that the list is emptied on each
  // failure and a caller never sees half a tree.
  HRESULT hr = GetIPMRootFolder(store, ipm_root.Receive());
  if (SUCCEEDED(hr)) {
    MAPIBufferPtr key;
    hr = ReadOneProperty(&frame_, ipm_root.get(), PR_SOURCE_KEY, &key);
    const SPropValue* value = static_cast<const SPropValue*>(key.get());
    if (SUCCEEDED(hr) && (value->ulPropTag != PR_SOURCE_KEY || value->Value.bin.cb == 0)) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Empty IPM root folder source key.");
      hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) (*nodes)[0]->source_key = BinaryOf(*value);
  }
  if (SUCCEEDED(hr)) hr = AppendFolders(store, ipm_root.get(), 0, nodes);
  if (FAILED(hr)) {
    nodes->clear();
    FRAME_FAIL_NO_ASSERT(hr);
  }
  FRAME_RETURN();
}

HRESULT MapiFolderHelper::FindParent(IMsgStore* store, const FolderNodeList& nodes,
                                     const std::map<BinaryValue, size_t>& by_entry_id, const FolderNode* node,
                                     FolderNode** parent) {
  FRAME_BEGIN("MapiFolderHelper::FindParent", TRACE_CAT_MIGRATION);
  *parent = nullptr;
  const auto exact = by_entry_id.find(node->parent_entry_id);
  if (exact != by_entry_id.end()) {
    *parent = nodes[exact->second].get();
    FRAME_RETURN();
  }
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Couldn't find parent of %s with byte-by-byte comparison!",
              node->display_name.c_str());
  const BinaryValue& wanted = node->parent_entry_id;
  for (const std::unique_ptr<FolderNode>& candidate : nodes) {
    // An empty id names no folder, so such pairs are not given to the store.
    if (candidate->entry_id.size() == 0 || wanted.size() == 0) continue;
    bool same = false;
    FRAME_CHECK_HR(SameFolder(&frame_, store, candidate->entry_id, wanted, &same));
    if (same) {
      *parent = candidate.get();
      FRAME_RETURN();
    }
  }
  // No match is a success with a null parent; MakeHierarchy then puts the node under the root.
  FRAME_RETURN();
}

HRESULT MapiFolderHelper::MakeHierarchy(IMsgStore* store, FolderNodeList* nodes) {
  FRAME_BEGIN("MapiFolderHelper::MakeHierarchy", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(store != nullptr && nodes != nullptr && !nodes->empty() && (*nodes)[0] != nullptr &&
                  (*nodes)[0]->parent == nullptr);
  FolderNode* root = (*nodes)[0].get();
  // First every parent, from the full list; then the moves.
  // Each entry id's first place in the list: a parent named by its exact
  // bytes is found at once (a store of thousands of folders would otherwise
  // take a pass over the list per folder); only the rest go through the
  // store's comparison.
  std::map<BinaryValue, size_t> first_with_id;
  std::unordered_map<const FolderNode*, size_t> index_of;
  for (size_t i = 0; i < nodes->size(); ++i) {
    // emplace keeps the first index, so of two nodes with the same id the earlier one gets the
    // children.
    first_with_id.emplace((*nodes)[i]->entry_id, i);
    index_of.emplace((*nodes)[i].get(), i);
  }
  // Parents are held here by index and not yet written to the nodes, because the moves below empty
  // slots of the list that FindParent still has to search.
  std::vector<FolderNode*> parents(nodes->size(), nullptr);
  bool fell_back = false;
  for (size_t i = 1; i < nodes->size(); ++i) {
    FolderNode* node = (*nodes)[i].get();
    FRAME_CHECK_HR_NO_ASSERT(FindParent(store, *nodes, first_with_id, node, &parents[i]));
    if (parents[i] == nullptr) {
      TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Couldn't find parent folder for IPM Folder \"%s\" - defaulting to IPM root",
                  node->display_name.c_str());
      parents[i] = root;
      fell_back = true;
    }
  }
  if (fell_back) {
    TRACE_FRAME(TRACE_LEVEL_VERBOSE,
                u"At least one folder doesn't have a parent - logging full MAPI folder table: Name, ID, ParentID");
    for (const std::unique_ptr<FolderNode>& node : *nodes) {
      TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"FolderNode \"%20s\", %30s, %30s", node->display_name.c_str(),
                  Hex(node->entry_id).c_str(), Hex(node->parent_entry_id).c_str());
    }
  }
  // A node joins its parent only when its chain of parents reaches the
  // root; one in a loop would otherwise own itself.
  std::vector<bool> reaches_root(nodes->size(), false);
  for (size_t i = 1; i < nodes->size(); ++i) {
    std::set<const FolderNode*> seen;
    const FolderNode* step = (*nodes)[i].get();
    size_t index = i;
    // Ends at the root or at the first node seen twice. If A's parent is B and B's is A, the steps
    // are A, B, A; the second A cannot be inserted, and neither node reaches the root. A node
    // hanging below such a loop is kept out as well.
    while (step != root && seen.insert(step).second) {
      step = parents[index];
      const auto found = index_of.find(step);
      if (found == index_of.end()) break;
      index = found->second;
    }
    reaches_root[i] = step == root;
  }
  // Runs only after all chains are judged. Moving a unique_ptr leaves the node at its address, so
  // the raw pointers in parents stay valid although the slot is now null.
  for (size_t i = 1; i < nodes->size(); ++i) {
    if (!reaches_root[i]) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"The folder %s is not below the IPM root.", (*nodes)[i]->display_name.c_str());
      continue;
    }
    (*nodes)[i]->parent = parents[i];
    parents[i]->children.push_back(std::move((*nodes)[i]));
  }
  // What stays in the list: the root and the nodes outside the tree.
  FolderNodeList rest;
  // Moved nodes left null slots, which are dropped here. The root was never moved and so stays
  // first.
  for (std::unique_ptr<FolderNode>& node : *nodes) {
    if (node) rest.push_back(std::move(node));
  }
  nodes->swap(rest);
  FRAME_RETURN();
}

HRESULT MapiFolderHelper::CreateIPMHierarchyInstance(IMsgStore* store, std::unique_ptr<FolderNode>* root) {
  FRAME_BEGIN("MapiFolderHelper::CreateIPMHierarchyInstance", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(store != nullptr && root != nullptr);
  // An earlier tree of the caller is destroyed at once, and the new one is handed over only at the
  // end, so a failure leaves root null.
  root->reset();
  FolderNodeList nodes;
  FRAME_CHECK_HR_NO_ASSERT(CreateAllIPMNodes(store, &nodes));
  if (nodes.empty()) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"No folders in IPM tree!");
    FRAME_FAIL(E_FAIL);
  }
  FRAME_CHECK_HR_NO_ASSERT(MakeHierarchy(store, &nodes));
  // Breadth first, so a parent's type is set before its children's. The queue holds plain
  // pointers; nodes owns the root, and through it the tree, until the hand-over.
  std::deque<FolderNode*> queue{nodes[0].get()};
  while (!queue.empty()) {
    FolderNode* node = queue.front();
    queue.pop_front();
    FRAME_CHECK_HR_NO_ASSERT(node->SetFolderType(store));
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Folder %s, path %s, class %s, type %d, last modified %I64d",
                node->display_name.c_str(), node->path.c_str(), node->container_class.c_str(), node->folder_type,
                node->last_modification_time);
    for (const std::unique_ptr<FolderNode>& child : node->children) queue.push_back(child.get());
  }
  // The nodes outside the tree go with the list.
  *root = std::move(nodes[0]);
  FRAME_RETURN();
}
