/*
 * Walks a folder tree depth-first with an explicit stack instead of recursion: levels_[depth_] is
 * the folder being listed, and below it in the array are its ancestors up to the root. MoveNext
 * drives the walk: MoveToNextSubFolder opens the next subfolder of the top level, PushFolder puts
 * it on the stack, and PopFolder drops a level with nothing left to list. Each level keeps its own
 * table, batch of rows and row index, so a parent resumes where it stopped once a child is popped.
 * Damaged folders go to the filter, or to the helpers here when there is none, which note them in
 * the thread's StoreWarningScope. Callers call MoveNext first and GetCurrent after it reports a
 * folder.
 */
#include "mapi_utilities/folder_iterators.h"

#include <new>

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "mapi_utilities/store_warnings.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// Rows are fetched in batches, and an empty batch marks the end. With full batches, 25 subfolders
// take four reads: 10, 10, 5 and 0 rows.
constexpr LONG kHierarchyBatchRows = 10;

// A folder whose stored data is damaged is passed over, noted for the
// scope's owner to name: the walk has nobody to tell.
bool PassOverUnopenedSubfolder(const SRow& row, HRESULT result) {
  if (result != MAPI_E_CORRUPT_DATA) return false;
  const UnreadFolder folder = UnreadFolderOf(row, result);
  StoreWarningScope::NoteUnreadFolder(folder.entry_id, folder.name, result);
  return true;
}

// A folder whose subfolders cannot be listed because its stored data is
// damaged: the walk goes on without them, and the folder is noted for the
// scope's owner to name. Any other failure ends the walk, and the trace
// names the folder it ended at.
bool PassOverUnlistedSubfolders(IMAPIFolder* folder, HRESULT result) {
  CoTaskMemStringW name;
  // An unreadable name becomes empty text, because name.get() is used below both as a trace
  // argument and in building a string.
  if (FAILED(GetPropertyString(folder, PR_DISPLAY_NAME_W, name.Receive())) || name.IsNull()) (void)name.Assign(u"");
  if (result != MAPI_E_CORRUPT_DATA) {
    TRACE_LINE("RecursiveFolderIterator", TRACE_LEVEL_ERROR, TRACE_CAT_GENERIC,
               u"The subfolders of folder '%s' cannot be listed (Error:%08x).", name.get(),
               static_cast<uint32_t>(result));
    return false;
  }
  SBinaryPtr entry_id;
  std::string id;
  // The entry id is optional here: when it cannot be read, id stays empty and the folder is still
  // noted by its name.
  if (SUCCEEDED(GetPropertyBinary(folder, PR_ENTRYID, &entry_id)) && entry_id.lpb != nullptr) {
    id.assign(reinterpret_cast<const char*>(entry_id.lpb), entry_id.cb);
  }
  TRACE_LINE("RecursiveFolderIterator", TRACE_LEVEL_WARNING, TRACE_CAT_GENERIC,
             u"The subfolders of folder '%s' cannot be listed (Error:%08x); the walk goes on without them.",
             name.get(), static_cast<uint32_t>(result));
  StoreWarningScope::NoteUnreadFolder(id, std::u16string(u"'") + name.get() + u"' (its list of subfolders)", result);
  return true;
}

// A folder whose subfolders the store refuses because its folder tree loops
// (the store has said so on this thread): the folders of the loop are
// reached once elsewhere, so the walk goes on, and the folder is noted for
// the one report of the loop.
bool ListingLoops(IMAPIFolder* folder, HRESULT result) {
  // A loop arrives with the same error code as damaged data, so only the flag the store has set in
  // the warning scope tells the two apart.
  if (result != MAPI_E_CORRUPT_DATA || !StoreWarningScope::FolderLoopSeen()) return false;
  CoTaskMemStringW name;
  if (FAILED(GetPropertyString(folder, PR_DISPLAY_NAME_W, name.Receive())) || name.IsNull()) (void)name.Assign(u"");
  StoreWarningScope::NoteLoopFolder(name.get());
  TRACE_LINE("RecursiveFolderIterator", TRACE_LEVEL_WARNING, TRACE_CAT_GENERIC,
             u"The subfolders of folder '%s' are left out: the folder tree loops there.", name.get());
  return true;
}

}  // namespace

HRESULT RecursiveFolderIterator::CreateInstance(IMAPIFolder* root, bool prune, bool children_first,
                                                IFolderFilter* filter, RecursiveFolderIterator** out) {
  FRAME_BEGIN("RecursiveFolderIterator::CreateInstance", TRACE_CAT_GENERIC);
  // Cleared before the arguments are checked, so a caller never finds an old pointer in *out after
  // a failure.
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(root != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<RecursiveFolderIterator> iterator(new (std::nothrow) RecursiveFolderIterator());
  if (!iterator) FRAME_FAIL(E_OUTOFMEMORY);
  // If Init fails, the RefPtr still owns the iterator and drops it; only Detach on success hands
  // the reference to the caller.
  FRAME_CHECK_HR(iterator->Init(root, prune, children_first, filter));
  *out = iterator.Detach();
  FRAME_RETURN();
}

// Stores the settings and clears the stack without touching the store; the root is first listed by
// MoveNext. A null filter means that each folder is accepted and that the default handling of
// damaged folders applies.
HRESULT RecursiveFolderIterator::Init(IMAPIFolder* root, bool prune, bool children_first, IFolderFilter* filter) {
  FRAME_BEGIN("RecursiveFolderIterator::Init", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(root != nullptr);
  root_.Assign(root);
  prune_ = prune;
  children_first_ = children_first;
  filter_.Assign(filter);
  ReleaseLevels();
  FRAME_RETURN();
}

// Clears the whole array, not just the levels up to depth_, and puts the walk back to its
// unstarted state. PushFolder depends on unused levels being empty.
void RecursiveFolderIterator::ReleaseLevels() {
  for (Level& level : levels_) {
    level.rows.Free();
    level.table.Release();
    level.folder.Release();
    level.row = -1;
    level.listing_failed = false;
    level.partly_listed = false;
  }
  depth_ = -1;
  returned_after_children_ = false;
  not_started_ = true;
}

// Root, filter and flags are kept, so the next MoveNext starts again at the root with the same
// settings.
HRESULT RecursiveFolderIterator::Reset() {
  FRAME_BEGIN("RecursiveFolderIterator::Reset", TRACE_CAT_GENERIC);
  ReleaseLevels();
  FRAME_RETURN();
}

// Puts a folder on the stack and reports two separate answers: pushed says that its subfolders
// will be walked, accepted that the filter wants the folder itself. Without prune a rejected
// folder is still pushed, so accepted folders below it are reached; with prune it is not pushed,
// and its subtree is skipped.
HRESULT RecursiveFolderIterator::PushFolder(IMAPIFolder* folder, bool* accepted, bool* pushed) {
  FRAME_BEGIN("RecursiveFolderIterator::PushFolder", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(accepted != nullptr && pushed != nullptr);
  *accepted = false;
  *pushed = false;
  // With kMaxLevels at 256, a push at depth_ 254 fills the last level, 255; a push at depth_ 255
  // fails before the array is overrun.
  if (depth_ >= kMaxLevels - 1) FRAME_FAIL(HR_INVALID_STATE);
  Level& next = levels_[depth_ + 1];
  // A level above the top must be empty. Anything left in it would mix another folder's table or
  // rows into the new listing.
  if (next.folder || next.table || next.rows.get() != nullptr) FRAME_FAIL(HR_INVALID_STATE);
  const bool include = !filter_ || filter_->IncludeFolder(folder);
  if (prune_ && !include) FRAME_RETURN();
  ++depth_;
  next.folder.Assign(folder);
  next.row = -1;
  *accepted = include;
  *pushed = true;
  FRAME_RETURN();
}

// Clears every field of the level, including the two failure flags, since the next sibling pushed
// will use the same array slot.
HRESULT RecursiveFolderIterator::PopFolder() {
  FRAME_BEGIN("RecursiveFolderIterator::PopFolder", TRACE_CAT_GENERIC);
  if (depth_ < 0) FRAME_FAIL(HR_INVALID_STATE);
  Level& top = levels_[depth_];
  top.rows.Free();
  top.table.Release();
  top.folder.Release();
  top.row = -1;
  top.listing_failed = false;
  top.partly_listed = false;
  --depth_;
  FRAME_RETURN();
}

// Opens the next subfolder of the top level, making its table on the first call and moving one row
// on in later calls. No subfolder left is a success with *found false; a failure code means that
// the walk cannot go on. The reference in *subfolder passes to the caller.
HRESULT RecursiveFolderIterator::MoveToNextSubFolder(bool* found, IMAPIFolder** subfolder) {
  FRAME_BEGIN("RecursiveFolderIterator::MoveToNextSubFolder", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(found != nullptr && subfolder != nullptr);
  *found = false;
  *subfolder = nullptr;
  if (depth_ < 0) FRAME_FAIL(HR_INVALID_STATE);
  Level& top = levels_[depth_];
  // Children-first walks come back to a level after handing out its folder. This flag keeps them
  // from asking for the failed listing again and noting the folder twice.
  if (top.listing_failed) FRAME_RETURN();
  if (top.table) {
    ++top.row;
  } else {
    if (top.rows.get() != nullptr) FRAME_FAIL(HR_INVALID_STATE);
    IMAPITable* table = nullptr;
    // The count has to be taken before the call, since NoteRecoveredOnly detects a lost list by
    // the count having changed during it.
    const size_t unlisted = StoreWarningScope::UnlistedSubfolderLines();
    const HRESULT hr = top.folder->GetHierarchyTable(MAPI_UNICODE, &table);
    NoteRecoveredOnly(&top, unlisted);
    // A folder whose store keeps no hierarchy has no subfolders.
    if (hr == MAPI_E_NO_SUPPORT || (SUCCEEDED(hr) && hr != S_OK)) {
      if (table != nullptr) table->Release();
      FRAME_RETURN();
    }
    // The loop test comes first because SubfoldersFailed would otherwise treat the loop's error
    // code as plain damage. Either one answering true ends this level's listing but not the walk.
    if (FAILED(hr) && (ListingLoops(top.folder.get(), hr) || SubfoldersFailed(top.folder.get(), hr))) {
      top.listing_failed = true;
      FRAME_RETURN();
    }
    FRAME_CHECK_HR(hr);
    top.table.Attach(table);
    // The name only to name a subfolder that cannot be opened.
    SizedSPropTagArray<2> columns{2, {PR_ENTRYID, PR_DISPLAY_NAME_W}};
    // The column order matters: the code below reads the entry id from lpProps[0], and
    // UnreadFolderOf expects the display name in lpProps[1].
    FRAME_CHECK_HR(top.table->SetColumns(columns.get(), TBL_BATCH));
  }
  for (;;) {
    // True on the first pass, when row is -1, and whenever the batch is used up: after ten rows,
    // row reaches 10 and the next batch is read from index 0.
    if (top.row < 0 || top.rows.get() == nullptr || static_cast<ULONG>(top.row) >= top.rows.get()->cRows) {
      top.row = 0;
      top.rows.Free();
      const size_t unlisted = StoreWarningScope::UnlistedSubfolderLines();
      const HRESULT read = top.table->QueryRows(kHierarchyBatchRows, 0, top.rows.Receive());
      NoteRecoveredOnly(&top, unlisted);
      if (FAILED(read) && (ListingLoops(top.folder.get(), read) || SubfoldersFailed(top.folder.get(), read))) {
        top.listing_failed = true;
        FRAME_RETURN();
      }
      FRAME_CHECK_HR(read);
      if (top.rows.get() == nullptr || top.rows.get()->cRows == 0) FRAME_RETURN();
    }
    const SRow& row = top.rows.get()->aRow[top.row];
    // A row whose first column is not the entry id, such as one holding an error in its place,
    // gives nothing to open and is stepped over.
    if (row.cValues == 0 || row.lpProps[0].ulPropTag != PR_ENTRYID) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Row %d of %d of the hierarchy table was not retrieved at depth %d.", top.row,
                  static_cast<int>(top.rows.get()->cRows), depth_);
      ++top.row;
      continue;
    }
    const SBinary& entry_id = row.lpProps[0].Value.bin;
    ULONG type = 0;
    IUnknown* object = nullptr;
    const HRESULT opened = top.folder->OpenEntry(entry_id.cb, reinterpret_cast<const ENTRYID*>(entry_id.lpb),
                                                 &IID_IMAPIFolder, MAPI_MODIFY, &type, &object);
    // A filter, when set, decides alone whether the walk goes on; PassOverUnopenedSubfolder is
    // asked directly only without one. If the answer is false, the check below returns the
    // failure.
    if (FAILED(opened) && (filter_ ? filter_->SubfolderFailed(top.folder.get(), row, opened)
                                   : PassOverUnopenedSubfolder(row, opened))) {
      TRACE_FRAME(TRACE_LEVEL_WARNING,
                  u"Subfolder %d at depth %d could not be opened (Error:%08x); the walk goes on without it.", top.row,
                  depth_, static_cast<uint32_t>(opened));

      ++top.row;
      continue;
    }
    FRAME_CHECK_HR(opened);
    if (type == MAPI_FOLDER) {
      *subfolder = static_cast<IMAPIFolder*>(object);
      *found = true;
      FRAME_RETURN();
    }
    // Only a folder's reference is handed to the caller, so another kind of object has to be
    // released here.
    if (object != nullptr) object->Release();
    ++top.row;
  }
}

// Moves to the next folder to hand out and leaves it on top of the stack for GetCurrent. For a
// root A with subfolder B, which holds C, parent-first gives A, B, C, and children-first gives C,
// B, A.
HRESULT RecursiveFolderIterator::MoveNext(bool* has_current) {
  FRAME_BEGIN("RecursiveFolderIterator::MoveNext", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(has_current != nullptr);
  *has_current = false;
  bool accepted = false;
  bool pushed = false;
  if (depth_ == -1) {
    // Not started, or the walk is over (then it stays over until Reset).
    if (!not_started_) FRAME_RETURN();
    FRAME_CHECK_HR(PushFolder(root_.get(), &accepted, &pushed));
    not_started_ = false;
    // A pruned root leaves the stack empty, and with not_started_ already false, later calls
    // report the end as well.
    if (!pushed) FRAME_RETURN();
    if (accepted && !children_first_) {
      *has_current = true;
      FRAME_RETURN();
    }
  }
  while (depth_ >= 0) {
    bool found = false;
    RefPtr<IMAPIFolder> subfolder;
    FRAME_CHECK_HR(MoveToNextSubFolder(&found, subfolder.Receive()));
    if (found) {
      FRAME_CHECK_HR(PushFolder(subfolder.get(), &accepted, &pushed));
      // The newly pushed folder has not been handed out yet, so the flag must not carry over from
      // a folder handled earlier.
      returned_after_children_ = false;
      if (pushed && accepted && !children_first_) {
        *has_current = true;
        FRAME_RETURN();
      }
      continue;
    }
    // The folder is handed out while still on the stack. The next call finds no more subfolders,
    // sees returned_after_children_ set, and pops it instead of handing it out again. The filter
    // is asked here a second time after PushFolder, so its answer for a folder should not change
    // in between.
    if (children_first_ && !returned_after_children_ &&
        (!filter_ || filter_->IncludeFolder(levels_[depth_].folder.get()))) {
      returned_after_children_ = true;
      *has_current = true;
      FRAME_RETURN();
    }
    FRAME_CHECK_HR(PopFolder());
    returned_after_children_ = false;
  }
  FRAME_RETURN();
}

HRESULT RecursiveFolderIterator::GetCurrent(IMAPIFolder** folder) {
  FRAME_BEGIN("RecursiveFolderIterator::GetCurrent", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(folder != nullptr);
  *folder = nullptr;
  // Before the first MoveNext and after the end the stack is empty, which makes this call fail.
  if (depth_ < 0 || !levels_[depth_].folder) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_HR(levels_[depth_].folder.CopyTo(folder));
  FRAME_RETURN();
}

HRESULT RecursiveFolderIterator::GetFolderCount(int* count) {
  FRAME_BEGIN("RecursiveFolderIterator::GetFolderCount", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(count != nullptr);
  *count = 0;
  // Counts by running a second iterator to its end, so this one keeps its position. That costs a
  // full walk of the tree, and the shared filter is called again for the folders and failures met
  // on the way.
  RefPtr<RecursiveFolderIterator> walk;
  FRAME_CHECK_HR(CreateInstance(root_.get(), prune_, children_first_, filter_.get(), walk.Receive()));
  int seen = 0;
  for (;;) {
    bool has_current = false;
    FRAME_CHECK_HR(walk->MoveNext(&has_current));
    if (!has_current) break;
    ++seen;
  }
  *count = seen;
  FRAME_RETURN();
}

HRESULT SingletonFolderIterator::CreateInstance(IMAPIFolder* folder, SingletonFolderIterator** out) {
  FRAME_BEGIN("SingletonFolderIterator::CreateInstance", TRACE_CAT_GENERIC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<SingletonFolderIterator> iterator(new (std::nothrow) SingletonFolderIterator());
  if (!iterator) FRAME_FAIL(E_OUTOFMEMORY);
  iterator->folder_.Assign(folder);
  *out = iterator.Detach();
  FRAME_RETURN();
}

// pending_ is true while the folder is still to be handed out, so setting it again allows one more
// MoveNext to report it.
HRESULT SingletonFolderIterator::Reset() {
  pending_ = true;
  return S_OK;
}

HRESULT SingletonFolderIterator::MoveNext(bool* has_current) {
  FRAME_BEGIN("SingletonFolderIterator::MoveNext", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(has_current != nullptr);
  *has_current = pending_;
  pending_ = false;
  FRAME_RETURN();
}

// Does not look at pending_, so the folder is available before MoveNext and after the end too,
// unlike in the recursive iterator.
HRESULT SingletonFolderIterator::GetCurrent(IMAPIFolder** folder) {
  FRAME_BEGIN("SingletonFolderIterator::GetCurrent", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_HR(folder_.CopyTo(folder));
  FRAME_RETURN();
}

HRESULT SingletonFolderIterator::GetFolderCount(int* count) {
  FRAME_BEGIN("SingletonFolderIterator::GetFolderCount", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(count != nullptr);
  *count = 1;
  FRAME_RETURN();
}

HRESULT CreateFilteredFoldersRecursiveIterator(IMAPIFolder* root, bool prune, IFolderFilter* filter,
                                               IFolderIterator** out) {
  FRAME_BEGIN("CreateFilteredFoldersRecursiveIterator", TRACE_CAT_GENERIC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(root != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  // A local of the concrete type is needed, as the address of an IFolderIterator pointer cannot be
  // passed for a RecursiveFolderIterator pointer.
  RecursiveFolderIterator* iterator = nullptr;
  FRAME_CHECK_HR(RecursiveFolderIterator::CreateInstance(root, prune, false, filter, &iterator));
  *out = iterator;
  FRAME_RETURN();
}

HRESULT CreateSingletonFolderIterator(IMAPIFolder* folder, IFolderIterator** out) {
  FRAME_BEGIN("CreateSingletonFolderIterator", TRACE_CAT_GENERIC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  SingletonFolderIterator* iterator = nullptr;
  FRAME_CHECK_HR(SingletonFolderIterator::CreateInstance(folder, &iterator));
  *out = iterator;
  FRAME_RETURN();
}

HRESULT ForEachRemainingFolder(IFolderIterator* folders, const std::function<HRESULT(IMAPIFolder* folder)>& each) {
  if (folders == nullptr || !each) return E_INVALIDARG;
  for (;;) {
    bool has_current = false;
    HRESULT hr = folders->MoveNext(&has_current);
    if (FAILED(hr)) return hr;
    if (!has_current) return S_OK;
    RefPtr<IMAPIFolder> folder;
    hr = folders->GetCurrent(folder.Receive());
    // A success without a folder is turned into an error, so the callback never receives null.
    if (SUCCEEDED(hr) && !folder) hr = E_POINTER;
    if (SUCCEEDED(hr)) hr = each(folder.get());
    if (FAILED(hr)) return hr;
  }
}

// Compares the count of lost-list lines with the one taken before the call: 3 before and 4 after
// means that this listing lost something. The answer of SubfoldersFailed is dropped, so even a
// filter that answers false does not end the walk here.
void RecursiveFolderIterator::NoteRecoveredOnly(Level* level, size_t unlisted_before) {
  if (level->partly_listed || StoreWarningScope::UnlistedSubfolderLines() == unlisted_before) return;
  // The folders below it that the file no longer lists are not reached
  // (their items are, through the recovered folders): the folder fails,
  // named, as one whose subfolders cannot be listed at all.
  level->partly_listed = true;
  (void)SubfoldersFailed(level->folder.get(), MAPI_E_CORRUPT_DATA);
}

bool RecursiveFolderIterator::SubfoldersFailed(IMAPIFolder* folder, HRESULT result) {
  return filter_ ? filter_->SubfoldersFailed(folder, result) : PassOverUnlistedSubfolders(folder, result);
}

// A filter that does not override this treats damage just as a walk without a filter does.
bool IFolderFilter::SubfoldersFailed(IMAPIFolder* folder, HRESULT result) {
  return PassOverUnlistedSubfolders(folder, result);
}

bool IFolderFilter::SubfolderFailed(IMAPIFolder* /*folder*/, const SRow& row, HRESULT result) {
  return PassOverUnopenedSubfolder(row, result);
}

// Relies on the column order set in MoveToNextSubFolder. Each tag is checked first, because a
// column that could not be read carries another tag and its value must not be used as a string or
// binary.
UnreadFolder UnreadFolderOf(const SRow& row, HRESULT result) {
  UnreadFolder folder;
  folder.result = result;
  if (row.cValues >= 1 && row.lpProps[0].ulPropTag == PR_ENTRYID) {
    const SBinary& entry_id = row.lpProps[0].Value.bin;
    folder.entry_id.assign(reinterpret_cast<const char*>(entry_id.lpb), entry_id.cb);
  }
  if (row.cValues >= 2 && row.lpProps[1].ulPropTag == PR_DISPLAY_NAME_W && row.lpProps[1].Value.lpszW != nullptr) {
    folder.name = row.lpProps[1].Value.lpszW;
  }
  // An empty display name ends up here as well as a missing one. The bytes 0x0A 0xF3 give "with
  // entry id 0AF3", high half of each byte first.
  if (folder.name.empty()) {
    // A folder whose name cannot be read either is named by its entry id.
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    folder.name = u"with entry id ";
    for (const char byte : folder.entry_id) {
      folder.name += kHex[(static_cast<unsigned char>(byte) >> 4) & 0xF];
      folder.name += kHex[static_cast<unsigned char>(byte) & 0xF];
    }
  }
  return folder;
}
