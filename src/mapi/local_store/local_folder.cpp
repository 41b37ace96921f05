/*
 * Implements an open folder of a local store on top of the rows of the store file: its properties,
 * its tables, and the creating, copying, moving and deleting of what lies in it. Tables hold no
 * values of their own here; a row source goes back to the file by object id for each row. Entry
 * ids given to the copy, delete and read-flag methods are turned into row ids and must name direct
 * children of this folder. Changes run between Begin and Commit on the file, and a failure inside
 * rolls them back. Checks for names, rights and cycles return before a change is kept, so callers
 * see either the whole change or an error code.
 */
#include <algorithm>
#include <iterator>
#include <mutex>

#include "mapi/local_store/local_objects.h"
#include "mapi/local_store/local_table.h"
#include "mapi/local_store/store_base.h"
#include "mapi/objects/mapi_tags.h"
#include "platform/code_page.h"

namespace {

// The computed values that take a walk over a folder's contents, and those
// that take a list of a message's attachments.
constexpr ULONG kFolderCounts[] = {PROP_ID(PR_CONTENT_COUNT), PROP_ID(PR_CONTENT_UNREAD),
                                   PROP_ID(PR_ASSOC_CONTENT_COUNT), PROP_ID(PR_FOLDER_CHILD_COUNT),
                                   PROP_ID(PR_SUBFOLDERS)};
constexpr ULONG kMessageFlags[] = {PROP_ID(PR_MESSAGE_FLAGS), PROP_ID(PR_HASATTACH)};

// True when at least one of the ids asked for is in the fixed list. An empty request gives false,
// so the costly values stay out.
template <size_t N>
bool AsksAny(const std::vector<ULONG>& ids, const ULONG (&any)[N]) {
  return std::any_of(ids.begin(), ids.end(),
                     [&](ULONG id) { return std::find(std::begin(any), std::end(any), id) != std::end(any); });
}

// Rows of a folder's messages or subfolders, read from the file.
class FolderRows : public RowSource {
 public:
  // The associated value goes to Children as it is: a contents table gives 0 or 1, the hierarchy
  // table gives -1.
  FolderRows(LocalStore* store, int64_t folder, ULONG kind, int associated)
      : store_(store), folder_(folder), kind_(kind), associated_(associated) {}
  HRESULT ListRows(std::vector<int64_t>* keys) override {
    return store_->file()->Children(folder_, kind_, associated_, keys);
  }
  HRESULT ReadRow(int64_t key, PropMap* props) override {
    ObjectRow row;
    HRESULT hr = Find(key, &row);
    // Compared with S_OK rather than tested with FAILED, because Find reports a vanished row as
    // S_FALSE, which is a success code and would otherwise lead to reading values of a row that is
    // gone.
    if (hr != S_OK || FAILED(hr = store_->file()->LoadProps(key, props))) return hr;
    return store_->AddComputed(row, props);
  }
  // The stored values asked for and those the computed ones are made from,
  // without the others (bodies and attachments' data stay unread), and
  // without those the computed values replace (an entry id, a key): each
  // value asked for is a seek in the file, and a seek next to a large value
  // reads all of that value to compare keys. The computed values that take
  // a walk (a folder's counts, a message's flags) only when asked for: a
  // walk over a folder's entry ids reads no more.
  HRESULT ReadRowValues(int64_t key, const std::vector<ULONG>& ids, PropMap* props) override {
    ObjectRow row;
    HRESULT hr = Find(key, &row);
    if (hr != S_OK) return hr;
    const bool message_flags = AsksAny(ids, kMessageFlags);
    std::vector<ULONG> wanted;
    for (ULONG id : ids) {
      if (!store_->ComputedOverStored(row, id)) wanted.push_back(id);
    }
    // The stored flags are a source for the computed ones, so they are read even when the request
    // names PR_HASATTACH alone. They may have been left out by the loop above.
    if (message_flags) wanted.push_back(PROP_ID(PR_MESSAGE_FLAGS));
    // A folder's type is stored, a message's unused; the list is never left
    // empty, which would read every value of the row.
    if (row.kind == MAPI_FOLDER || wanted.empty()) wanted.push_back(PROP_ID(PR_FOLDER_TYPE));
    if (FAILED(hr = store_->file()->LoadSomeProps(key, wanted, props))) return hr;
    // The computed values too only as asked for: a walk over entry ids
    // makes no keys.
    return store_->AddComputed(row, props, AsksAny(ids, kFolderCounts), message_flags, &ids);
  }
  HRESULT HasRow(int64_t key) override {
    ObjectRow row;
    return Find(key, &row);
  }
  // A row of a damaged base that cannot be read still has its entry id,
  // keys and type, so that opening it reports its failure, and the values
  // the base's own table keeps for it (its name or subject), so that the
  // failure is named.
  void UnreadRowValues(int64_t key, PropMap* props) override {
    // Nothing is returned to say how much was found, so the map is emptied first and again after a
    // failed lookup; the caller never sees half of a failed read.
    props->clear();
    StoreBase* base = store_->file()->base();
    if (base == nullptr || FAILED(base->ListedValues(folder_, key, props))) props->clear();
    // The row is put together from what this table knows, without asking the file again, since
    // that read may be the one that failed.
    ObjectRow row;
    row.id = key;
    row.parent = folder_;
    row.kind = kind_;
    row.associated = associated_ > 0;
    store_->AddObjectComputed(row, props);
  }

 private:
  // The object still in this folder; S_FALSE when it is gone or moved. An
  // object the folder lists but its base cannot give is a failure of its
  // own (MAPI_E_CORRUPT_DATA from a damaged file), never a row gone.
  HRESULT Find(int64_t key, ObjectRow* row) {
    // The condition groups as "not found, or found under another parent". Other failures keep
    // their code. The row can be filled even when S_FALSE comes back, so callers must look at the
    // result before they use it.
    const HRESULT hr = store_->file()->GetObject(key, row);
    return hr == MAPI_E_NOT_FOUND || (SUCCEEDED(hr) && row->parent != folder_) ? S_FALSE : hr;
  }

  // A plain pointer without a reference taken here: the store must outlive this row source.
  LocalStore* store_;
  int64_t folder_;
  ULONG kind_;
  // UnreadRowValues tests this for being above 0, so the -1 of a hierarchy table counts as not
  // associated.
  int associated_;
};

// The key under which two folder names count as the same: case folded, then UTF-8, so "Inbox" and
// "INBOX" collide. A folder without a name gives the empty key, and two such folders compare as
// equal.
std::string FolderNameKey(const PropMap& props) {
  const auto it = props.find(PROP_ID(PR_DISPLAY_NAME_W));
  if (it == props.end() || it->second.blobs.empty()) return std::string();
  return Utf16ToUtf8(FoldCase(it->second.blobs[0]));
}

}  // namespace

// The four interfaces share one object pointer. The reference added here belongs to the caller,
// who must release it; for an unknown interface the output stays null and no reference is taken.
HRESULT LocalFolder::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  if (iid == IID_IMAPIFolder || iid == IID_IMAPIContainer || iid == IID_IMAPIProp || iid == IID_IUnknown) {
    AddRef();
    *out = static_cast<IMAPIFolder*>(this);
    return S_OK;
  }
  return MAPI_E_INTERFACE_NOT_SUPPORTED;
}

// Folder properties open as streams only; a null or different interface id is refused before the
// tag is looked at.
HRESULT LocalFolder::OpenProperty(ULONG tag, const IID* iid, ULONG, ULONG flags, void** out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  if (iid == nullptr || *iid != IID_IStream) return MAPI_E_NO_SUPPORT;
  return DoOpenStream(tag, flags, out);
}

HRESULT LocalFolder::ReadProps(PropMap* props) { return ReadFolderProps(true, nullptr, props); }

HRESULT LocalFolder::ReadSomeProps(const std::vector<ULONG>& ids, PropMap* props) {
  // The counts only when one of them is asked for: a reader asking a large
  // folder's name or entry id for each of its messages does not walk them.
  const bool counts = AsksAny(ids, kFolderCounts);
  return ReadFolderProps(counts, &ids, props);
}

// Shared by both readers. Null ids mean every stored value, otherwise the ids choose what is
// loaded; counts decides separately whether the walk over the contents is made.
HRESULT LocalFolder::ReadFolderProps(bool counts, const std::vector<ULONG>* ids, PropMap* props) {
  StoreFile* file = store_->file();
  // The row, the stored values and the counts are read under one snapshot, so that they describe
  // the same state of the file. It must be taken before the first read and live until the last.
  StoreFile::ReadSnapshot snapshot(file);
  ObjectRow row;
  HRESULT hr = file->GetObject(id_, &row);
  // This object was opened from a row that existed, so a missing row means it was deleted
  // meanwhile. Other failures, such as a damaged file, keep their own code.
  if (hr == MAPI_E_NOT_FOUND) return MAPI_E_OBJECT_DELETED;
  if (FAILED(hr)) return hr;
  // Only the stored values asked for (and the type the computed ones need):
  // a reader asking a folder's entry id or name does not read the rest.
  if (ids != nullptr) {
    std::vector<ULONG> wanted = *ids;
    wanted.push_back(PROP_ID(PR_FOLDER_TYPE));
    hr = file->LoadSomeProps(id_, wanted, props);
  } else {
    hr = file->LoadProps(id_, props);
  }
  if (FAILED(hr)) return hr;
  // The ids are not handed on here, so the map can hold computed values nobody asked for, besides
  // the folder type added above. Callers must pick what they need by id.
  return store_->AddComputed(row, props, counts);
}

HRESULT LocalFolder::CheckWritable() { return writable_ ? S_OK : MAPI_E_NO_ACCESS; }

// After Begin succeeds there is no early return: each step runs only while hr is still good, and
// the end of the method either commits or rolls back. A new step has to follow this pattern, or
// the transaction would stay open.
HRESULT LocalFolder::WriteProps(const PropMap& changed, const std::vector<ULONG>& removed) {
  StoreFile* file = store_->file();
  HRESULT hr = file->Begin();
  if (FAILED(hr)) return hr;
  const auto name = changed.find(PROP_ID(PR_DISPLAY_NAME_W));
  // The root is left out, as it has no siblings to collide with. The check runs inside the
  // transaction, so the names compared are those the write will stand beside.
  if (name != changed.end() && id_ != file->root_id()) {
    // A new name must not collide with a sibling's.
    ObjectRow row;
    std::vector<int64_t> siblings;
    hr = file->GetObject(id_, &row);
    if (SUCCEEDED(hr)) hr = file->Children(row.parent, MAPI_FOLDER, -1, &siblings);
    PropMap wanted{{name->first, name->second}};
    for (int64_t sibling : siblings) {
      PropMap props;
      // Passes over the folder itself, so changing only the case of its name, "inbox" to "Inbox",
      // is no collision. After a failure the loop runs out without further reads.
      if (FAILED(hr) || sibling == id_) continue;
      hr = file->LoadProps(sibling, &props);
      if (SUCCEEDED(hr) && FolderNameKey(props) == FolderNameKey(wanted)) hr = MAPI_E_COLLISION;
    }
  }
  for (const auto& [id, value] : changed) {
    if (FAILED(hr)) break;
    hr = file->SetProp(id_, id, value);
  }
  for (ULONG id : removed) {
    if (FAILED(hr)) break;
    hr = file->DeleteProp(id_, id);
  }
  // Part of the same transaction, so the modification time and the new values reach the file
  // together or not at all.
  if (SUCCEEDED(hr)) hr = file->Touch(id_, CurrentFiletime(), true);
  if (FAILED(hr)) {
    file->Rollback();
    return hr;
  }
  return file->Commit();
}

HRESULT LocalFolder::GetContentsTable(ULONG flags, IMAPITable** table) {
  if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
  *table = nullptr;
  // Turns the flag into the 0 or 1 the row source filters by: ordinary and associated messages are
  // listed by separate tables, never mixed in one.
  const int associated = (flags & MAPI_ASSOCIATED) != 0 ? 1 : 0;
  return CreateLocalTable(store_, std::make_unique<FolderRows>(store_, id_, MAPI_MESSAGE, associated),
                          {PR_ENTRYID, PR_SUBJECT_W, PR_MESSAGE_CLASS_W, PR_MESSAGE_FLAGS}, table);
}

HRESULT LocalFolder::GetHierarchyTable(ULONG, IMAPITable** table) {
  if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
  *table = nullptr;
  // Two of these columns, PR_CONTENT_COUNT and PR_SUBFOLDERS, are among kFolderCounts, so reading
  // a row with this column set walks that subfolder's contents. A caller that sets fewer columns
  // avoids the walk.
  return CreateLocalTable(store_, std::make_unique<FolderRows>(store_, id_, MAPI_FOLDER, -1),
                          {PR_ENTRYID, PR_DISPLAY_NAME_W, PR_CONTENT_COUNT, PR_SUBFOLDERS}, table);
}

HRESULT LocalFolder::OpenEntry(ULONG cb, const ENTRYID* entry_id, const IID* iid, ULONG flags, ULONG* object_type,
                               IUnknown** out) {
  // An empty entry id stands for this folder itself. Any other id goes to the store, which is not
  // told about this folder, so the entry need not lie in it.
  if (cb == 0) {
    if (out == nullptr || object_type == nullptr) return MAPI_E_INVALID_PARAMETER;
    AddRef();
    *out = static_cast<IMAPIFolder*>(this);
    *object_type = MAPI_FOLDER;
    return S_OK;
  }
  return store_->OpenEntry(cb, entry_id, iid, flags, object_type, out);
}

// The new message gets id 0, which marks it as not yet in the file, and this folder's id as the
// place where its first save will create the row.
HRESULT LocalFolder::CreateMessage(const IID*, ULONG flags, IMessage** message) {
  if (message == nullptr) return MAPI_E_INVALID_PARAMETER;
  *message = nullptr;
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  HRESULT hr = CheckWritable();
  if (FAILED(hr) || FAILED(hr = store_->file()->CheckFault("CreateMessage", id_, 0))) return hr;
  // Nothing reaches the file until the message's first SaveChanges.
  *message = new LocalMessage(store_, 0, id_, (flags & MAPI_ASSOCIATED) != 0, true, std::make_shared<MessageImage>(),
                              0, nullptr);
  return S_OK;
}

namespace {
HRESULT ForEachEntry(LocalStore* store, int64_t folder, const ENTRYLIST* list,
                     const std::function<HRESULT(int64_t)>& action) {
  // Runs the action on each listed message that still lies in this folder. Entries that do not
  // resolve are passed over and turn the result into a warning: with three ids of which the second
  // was moved away, the first and third are handled and MAPI_W_PARTIAL_COMPLETION comes back. A
  // failing action stops the loop at once. An id listed twice for deletion counts as missing the
  // second time.
  if (list == nullptr) return MAPI_E_INVALID_PARAMETER;
  bool missing = false;
  for (ULONG i = 0; i < list->cValues; ++i) {
    int64_t id = 0;
    ObjectRow row;
    // The order matters: id is set only by a successful parse, and row only by a successful read,
    // so each test relies on the one before it.
    if (!ParseEntryId(store->file()->uid(), list->lpbin[i].cb, list->lpbin[i].lpb, &id, store->file()->id_bytes()) ||
        FAILED(store->file()->GetObject(id, &row)) || row.parent != folder || row.kind != MAPI_MESSAGE) {
      missing = true;
      continue;
    }
    const HRESULT hr = action(id);
    if (FAILED(hr)) return hr;
  }
  return missing ? MAPI_W_PARTIAL_COMPLETION : S_OK;
}

// Copies an object's rows (properties and children) under a new parent.
HRESULT CopyTree(StoreFile* file, int64_t id, int64_t new_parent, const PropMap* override_props, int64_t* copy) {
  // Calls itself for each child, so attachments below messages below folders are copied to any
  // depth. A failure leaves the rows made so far, so it must run inside a transaction that the
  // caller rolls back. The new parent must not lie inside the tree being copied.
  ObjectRow row;
  PropMap props;
  HRESULT hr = file->GetObject(id, &row);
  if (FAILED(hr) || FAILED(hr = file->LoadProps(id, &props))) return hr;
  // The overrides replace or add values on the topmost object; the recursive calls pass null, so
  // children are copied as they are.
  if (override_props != nullptr) {
    for (const auto& [key, value] : *override_props) props[key] = value;
  }
  // The number is carried over, so numbered children keep the same number under the copied parent.
  if (FAILED(hr = file->NewObject(new_parent, row.kind, row.associated, row.number, copy))) return hr;
  if (FAILED(hr = file->ReplaceProps(*copy, props))) return hr;
  for (ULONG kind : {MAPI_FOLDER, MAPI_MESSAGE, MAPI_ATTACH, MAPI_MAILUSER}) {
    std::vector<int64_t> children;
    if (FAILED(hr = file->Children(id, kind, -1, &children))) return hr;
    for (int64_t child : children) {
      int64_t ignored = 0;
      if (FAILED(hr = CopyTree(file, child, *copy, nullptr, &ignored))) return hr;
    }
  }
  return S_OK;
}

// Runs the body in one transaction.
HRESULT InTransaction(StoreFile* file, const std::function<HRESULT()>& body) {
  HRESULT hr = file->Begin();
  if (FAILED(hr)) return hr;
  hr = body();
  if (FAILED(hr)) {
    file->Rollback();
    return hr;
  }
  // The body's own code is returned after a good commit, not the commit's: a partial completion is
  // a success code, so the work is kept and the caller still learns of the warning.
  const HRESULT committed = file->Commit();
  return FAILED(committed) ? committed : hr;
}
}  // namespace

HRESULT LocalFolder::CopyMessages(const ENTRYLIST* messages, const IID*, void* destination, ULONG, void*,
                                  ULONG flags) {
  // The interface id is ignored, so the caller must pass an IMAPIFolder pointer. Only a folder of
  // this same store is accepted, because the copy and the move work with row ids of one file.
  auto* target = static_cast<IMAPIFolder*>(destination);
  if (target == nullptr) return MAPI_E_INVALID_PARAMETER;
  auto* local = dynamic_cast<LocalFolder*>(target);
  if (local == nullptr || local->store() != store_) return MAPI_E_NO_SUPPORT;
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  HRESULT hr = local->CheckWritable();
  if (FAILED(hr) || FAILED(hr = store_->file()->CheckFault("CopyMessages", id_, 0))) return hr;
  StoreFile* file = store_->file();
  return InTransaction(file, [&] {
    return ForEachEntry(store_, id_, messages, [&](int64_t id) {
      // A move only changes the parent, so the message keeps its row id and its contents are not
      // rewritten. A copy gets new rows throughout.
      if ((flags & MESSAGE_MOVE) != 0) return file->SetParent(id, local->id());
      int64_t copy = 0;
      return CopyTree(file, id, local->id(), nullptr, &copy);
    });
  });
}

HRESULT LocalFolder::DeleteMessages(const ENTRYLIST* messages, ULONG, void*, ULONG) {
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  HRESULT hr = CheckWritable();
  if (FAILED(hr) || FAILED(hr = store_->file()->CheckFault("DeleteMessages", id_, 0))) return hr;
  StoreFile* file = store_->file();
  return InTransaction(file, [&] {
    // Each message is removed with the rows below it. If one deletion fails, the transaction
    // brings back those already deleted in this call.
    return ForEachEntry(store_, id_, messages, [&](int64_t id) { return file->DeleteTree(id); });
  });
}

HRESULT LocalFolder::SetReadFlags(const ENTRYLIST* messages, ULONG, void*, ULONG flags) {
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  HRESULT hr = CheckWritable();
  if (FAILED(hr)) return hr;
  StoreFile* file = store_->file();
  std::vector<int64_t> all;
  ENTRYLIST everything{};
  std::vector<std::string> ids;
  std::vector<SBinary> bins;
  // A null list means all messages of the folder. It is turned into an entry list of their ids, so
  // that both cases take the same path below.
  if (messages == nullptr) {
    if (FAILED(hr = file->Children(id_, MAPI_MESSAGE, -1, &all))) return hr;
    for (int64_t id : all) ids.push_back(store_->EntryIdOf(id));
    // A second loop, because each SBinary points into a string of ids. Filling both in one loop
    // would let the growing vector move the strings and leave earlier pointers dangling.
    for (auto& bytes : ids) bins.push_back(SBinary{static_cast<ULONG>(bytes.size()), reinterpret_cast<LPBYTE>(bytes.data())});
    everything.cValues = static_cast<ULONG>(bins.size());
    everything.lpbin = bins.data();
    messages = &everything;
  }
  return InTransaction(file, [&] {
    return ForEachEntry(store_, id_, messages, [&](int64_t id) {
      PropMap props;
      HRESULT inner = file->LoadProps(id, &props);
      if (FAILED(inner)) return inner;
      const auto it = props.find(PROP_ID(PR_MESSAGE_FLAGS));
      int64_t bits = it == props.end() || it->second.ints.empty() ? 0 : it->second.ints[0];
      // Only the read bit changes. Stored flags of 0x11 (read, with attachment) become 0x10 when
      // cleared, and 0x10 becomes 0x11 when set; a message without stored flags starts from 0.
      bits = (flags & CLEAR_READ_FLAG) != 0 ? (bits & ~static_cast<int64_t>(MSGFLAG_READ)) : (bits | MSGFLAG_READ);
      return file->SetProp(id, PROP_ID(PR_MESSAGE_FLAGS), MakeLong(static_cast<LONG>(bits)));
    });
  });
}

HRESULT LocalFolder::CreateFolder(ULONG, const char16_t* name, const char16_t* comment, const IID*, ULONG flags,
                                  IMAPIFolder** folder) {
  if (folder == nullptr) return MAPI_E_INVALID_PARAMETER;
  *folder = nullptr;
  if (name == nullptr || *name == u'\0') return MAPI_E_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  HRESULT hr = CheckWritable();
  if (FAILED(hr) || FAILED(hr = store_->file()->CheckFault("CreateFolder", id_, 0))) return hr;
  StoreFile* file = store_->file();
  // Serves twice: as the name compared with the siblings, and as the first properties of the new
  // folder.
  PropMap wanted{{PROP_ID(PR_DISPLAY_NAME_W), MakeUnicode(Utf16ToUtf8(name))}};
  std::vector<int64_t> siblings;
  if (FAILED(hr = file->Children(id_, MAPI_FOLDER, -1, &siblings))) return hr;
  for (int64_t sibling : siblings) {
    PropMap props;
    if (FAILED(hr = file->LoadProps(sibling, &props))) return hr;
    if (FolderNameKey(props) == FolderNameKey(wanted)) {
      // With OPEN_IF_EXISTS the existing folder is opened and nothing is written; the comment
      // given by the caller is then not used.
      if ((flags & OPEN_IF_EXISTS) == 0) return MAPI_E_COLLISION;
      *folder = new LocalFolder(store_, sibling, true);
      return S_OK;
    }
  }
  if (comment != nullptr) wanted[0x3004] = MakeUnicode(Utf16ToUtf8(comment));  // PR_COMMENT_W
  int64_t id = 0;
  hr = InTransaction(file, [&] {
    HRESULT inner = file->NewObject(id_, MAPI_FOLDER, false, 0, &id);
    return FAILED(inner) ? inner : file->ReplaceProps(id, wanted);
  });
  if (FAILED(hr)) return hr;
  *folder = new LocalFolder(store_, id, true);
  return S_OK;
}

HRESULT LocalFolder::CopyFolder(ULONG cb, const ENTRYID* entry_id, const IID*, void* destination,
                                const char16_t* new_name, ULONG, void*, ULONG flags) {
  // A null destination also ends up here as MAPI_E_NO_SUPPORT, since the cast of a null pointer
  // gives null.
  auto* target = dynamic_cast<LocalFolder*>(static_cast<IMAPIFolder*>(destination));
  if (target == nullptr || target->store() != store_) return MAPI_E_NO_SUPPORT;
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  StoreFile* file = store_->file();
  int64_t id = 0;
  ObjectRow row;
  if (!ParseEntryId(file->uid(), cb, entry_id, &id, file->id_bytes())) return MAPI_E_INVALID_ENTRYID;
  if (FAILED(file->GetObject(id, &row)) || row.parent != id_ || row.kind != MAPI_FOLDER) return MAPI_E_NOT_FOUND;
  HRESULT hr = target->CheckWritable();
  if (FAILED(hr)) return hr;
  // Never into the folder itself or anything below it.
  for (int64_t at = target->id(); at != 0;) {
    // Climbs from the destination by parent ids until 0, above the topmost object. Copying folder
    // 5 into folder 9, whose parent is 5: 9 does not match, the next step is 5, and the copy is
    // refused. Without this, CopyTree could go on copying its own output.
    if (at == id) return MAPI_E_FOLDER_CYCLE;
    ObjectRow step;
    if (FAILED(hr = file->GetObject(at, &step))) return hr;
    at = step.parent;
  }
  PropMap props;
  if (FAILED(hr = file->LoadProps(id, &props))) return hr;
  PropMap renamed;
  if (new_name != nullptr) renamed[PROP_ID(PR_DISPLAY_NAME_W)] = MakeUnicode(Utf16ToUtf8(new_name));
  const std::string name_key = FolderNameKey(new_name != nullptr ? renamed : props);
  std::vector<int64_t> siblings;
  if (FAILED(hr = file->Children(target->id(), MAPI_FOLDER, -1, &siblings))) return hr;
  for (int64_t sibling : siblings) {
    PropMap other;
    // The folder itself is passed over, so a move that renames it under the same parent does not
    // collide with its present name.
    if (sibling == id || FAILED(file->LoadProps(sibling, &other))) continue;
    if (FolderNameKey(other) == name_key) return MAPI_E_COLLISION;
  }
  return InTransaction(file, [&] {
    HRESULT inner = S_OK;
    // One change of parent takes the whole subtree along, as the children refer to the folder by
    // its unchanged id. The new name is written in the same transaction.
    if ((flags & FOLDER_MOVE) != 0) {
      inner = file->SetParent(id, target->id());
      for (const auto& [key, value] : renamed) {
        if (SUCCEEDED(inner)) inner = file->SetProp(id, key, value);
      }
      return inner;
    }
    int64_t copy = 0;
    if (FAILED(inner = file->NewObject(target->id(), MAPI_FOLDER, false, 0, &copy))) return inner;
    for (const auto& [key, value] : renamed) props[key] = value;
    if (FAILED(inner = file->ReplaceProps(copy, props))) return inner;
    // Messages come first so that the break leaves them copied: without COPY_SUBFOLDERS the copy
    // holds the folder's messages and no subfolders.
    for (ULONG kind : {MAPI_MESSAGE, MAPI_FOLDER}) {
      if (kind == MAPI_FOLDER && (flags & COPY_SUBFOLDERS) == 0) break;
      std::vector<int64_t> children;
      if (FAILED(inner = file->Children(id, kind, -1, &children))) return inner;
      for (int64_t child : children) {
        int64_t ignored = 0;
        if (FAILED(inner = CopyTree(file, child, copy, nullptr, &ignored))) return inner;
      }
    }
    return inner;
  });
}

HRESULT LocalFolder::DeleteFolder(ULONG cb, const ENTRYID* entry_id, ULONG, void*, ULONG flags) {
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  StoreFile* file = store_->file();
  HRESULT hr = CheckWritable();
  if (FAILED(hr)) return hr;
  int64_t id = 0;
  ObjectRow row;
  if (!ParseEntryId(file->uid(), cb, entry_id, &id, file->id_bytes())) return MAPI_E_INVALID_ENTRYID;
  if (FAILED(file->GetObject(id, &row)) || row.parent != id_ || row.kind != MAPI_FOLDER) return MAPI_E_NOT_FOUND;
  std::vector<int64_t> folders, messages;
  if (FAILED(hr = file->Children(id, MAPI_FOLDER, -1, &folders))) return hr;
  if (FAILED(hr = file->Children(id, MAPI_MESSAGE, -1, &messages))) return hr;
  // Refuses before anything is deleted. A folder holding both kinds, with neither flag given,
  // reports its subfolders first.
  if (!folders.empty() && (flags & DEL_FOLDERS) == 0) return MAPI_E_HAS_FOLDERS;
  if (!messages.empty() && (flags & DEL_MESSAGES) == 0) return MAPI_E_HAS_MESSAGES;
  return InTransaction(file, [&] { return file->DeleteTree(id); });
}

// No status is kept: the answer is 0 for whatever entry id is given, without looking at it.
HRESULT LocalFolder::GetMessageStatus(ULONG, const ENTRYID*, ULONG, ULONG* status) {
  if (status != nullptr) *status = 0;
  return S_OK;
}

HRESULT LocalFolder::EmptyFolder(ULONG, void*, ULONG) {
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  HRESULT hr = CheckWritable();
  if (FAILED(hr)) return hr;
  StoreFile* file = store_->file();
  // The folder itself stays. One transaction covers both kinds, so a failure among the subfolders
  // brings the deleted messages back too.
  return InTransaction(file, [&] {
    std::vector<int64_t> children;
    HRESULT inner = S_OK;
    for (ULONG kind : {MAPI_MESSAGE, MAPI_FOLDER}) {
      if (FAILED(inner = file->Children(id_, kind, -1, &children))) return inner;
      for (int64_t child : children) {
        if (FAILED(inner = file->DeleteTree(child))) return inner;
      }
    }
    return inner;
  });
}
