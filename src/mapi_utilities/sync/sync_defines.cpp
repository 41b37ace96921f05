/*
 * Keeps the bookkeeping that ties MAPI messages and folders to their server entries, stored as
 * properties on the objects themselves. After an exchange with the server, the setters stamp an
 * item with its atom ID, etag, server time and sync iteration; later calls read those stamps back
 * to find the item again or to judge whether a downloaded version is newer. Local edits and moves
 * raise flags that a completed sync lowers again. Root folders carry the last sync time and a GUID
 * of their own. The string list handler at the end keeps plain keys or key and value pairs in one
 * multi-valued property, with all handlers sharing a single lock.
 */
#include "mapi_utilities/sync/sync_defines.h"

#include <cstring>
#include <string>
#include <string_view>

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/mapi_restriction.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/guid.h"
#include "utilities/core/critical_section.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "utilities/date_time.h"
#include "utilities/wintz.h"

namespace {

// The lock of every StringListHandler of the process.
CriticalSection g_string_list_lock;

constexpr HRESULT kLoginFailure = MakeHresult(0x80041001);
constexpr HRESULT kServiceDenied = MakeHresult(0x80041193);

HRESULT ReadOne(FunctionFrame* frame, IMAPIProp* prop, ULONG tag, MAPIBufferPtr* holder) {
  return ReadOneProperty(frame, prop, tag, holder);
}

// The pointer is borrowed from the holder, so it must not outlive it or be freed separately.
const SPropValue* ValueOf(const MAPIBufferPtr& holder) { return static_cast<const SPropValue*>(holder.get()); }

// Fills a slot that has nothing to write, so the value arrays keep the fixed length that is passed
// to SetProps; a PR_NULL entry changes no property.
SPropValue Null() {
  SPropValue value{};
  value.ulPropTag = PR_NULL;
  return value;
}

// Steps shared by the two ways of tying an item to its entry: the server
// time as a FILETIME, and PR_LAST_SYNC_ITERATION removed without a GUID.
HRESULT PrepareSyncState(FunctionFrame* frame, SyncNamedPropTags* tags, IMessage* item,
                         const DateTime* server_updated, const GUID* sync_guid, FILETIME* server_time) {
  // The conversion comes before the deletion, so a time that cannot be converted leaves the item
  // unchanged.
  HRESULT hr = server_updated->GetFILETIME(server_time);
  if (FAILED(hr)) return hr;
  // Without a GUID, Iteration only yields a placeholder, which would leave an older iteration in
  // place. Deleting it here is what makes "no iteration" visible to the later comparison.
  if (sync_guid == nullptr) {
    SizedSPropTagArray<1> removed{1, {tags->PR_LAST_SYNC_ITERATION}};
    hr = item->DeleteProps(removed.get(), nullptr);
    if (FAILED(hr)) return ReportExtendedError(frame, item, hr);
  }
  return S_OK;
}

// The value borrows the caller's GUID, so the GUID must stay alive until SetProps has run. The
// cast is needed because SPropValue has no const GUID pointer; SetProps only reads it.
SPropValue Iteration(SyncNamedPropTags* tags, const GUID* sync_guid) {
  if (sync_guid == nullptr) return Null();
  SPropValue value{};
  value.ulPropTag = tags->PR_LAST_SYNC_ITERATION;
  value.Value.lpguid = const_cast<GUID*>(sync_guid);
  return value;
}

// One search of a folder's contents by a restriction on the first column.
HRESULT FindOneMessage(FunctionFrame* frame, IMAPIFolder* folder, SPropTagArray* columns, SRestriction* restriction,
                       const char16_t* warning, const char16_t* id_text, IMessage** message) {
  RefPtr<IMAPITable> table;
  HRESULT hr = folder->GetContentsTable(MAPI_UNICODE | MAPI_DEFERRED_ERRORS, table.Receive());
  if (FAILED(hr)) return ReportExtendedError(frame, folder, hr);
  // MAPI_DEFERRED_ERRORS and TBL_BATCH let these calls succeed before the work is done, so an
  // error in the table, columns or restriction may first show up at GetRowCount.
  hr = table->SetColumns(columns, TBL_BATCH);
  if (FAILED(hr)) return hr;
  hr = table->Restrict(restriction, TBL_BATCH);
  if (FAILED(hr)) return hr;
  ULONG count = 0;
  hr = table->GetRowCount(0, &count);
  if (FAILED(hr)) return hr;
  if (count == 0) return S_FALSE;
  // Duplicates do not fail the search. They are traced, and the first row in the table's own order
  // is used, as no sort order is set.
  if (count > 1) {
    TRACE_LINE(frame->function(), TRACE_LEVEL_WARNING, frame->category(), warning, static_cast<int>(count), id_text);
  }
  SRowSetPtr rows;
  hr = table->QueryRows(1, 0, rows.Receive());
  if (FAILED(hr)) return hr;
  // The row may have gone between the count and this query, so an empty result is treated as no
  // match.
  if (rows.get() == nullptr || rows.get()->cRows == 0) return S_FALSE;
  const SPropValue& id = rows.get()->aRow[0].lpProps[1];
  // A column that cannot be supplied comes back with an error type in its tag, so the tag is
  // compared before the binary value is read.
  if (id.ulPropTag != PR_ENTRYID) return S_FALSE;
  ULONG type = 0;
  RefPtr<IUnknown> object;
  hr = folder->OpenEntry(id.Value.bin.cb, reinterpret_cast<const ENTRYID*>(id.Value.bin.lpb), &IID_IMessage,
                         MAPI_MODIFY, &type, object.Receive());
  if (FAILED(hr)) return ReportExtendedError(frame, folder, hr);
  // The object type is checked before the cast to IMessage; on a mismatch the RefPtr releases the
  // object.
  if (type != MAPI_MESSAGE) return MAPI_E_NOT_FOUND;
  *message = static_cast<IMessage*>(object.Detach());
  return S_OK;
}

// A time that cannot be converted does not end the call: whatever text there was is dropped and
// the labelled part is still appended.
HRESULT AppendTime(CoTaskMemStringW* text, const char16_t* format, const FILETIME& time) {
  DateTime date_time;
  CoTaskMemStringW rfc3339;
  if (FAILED(date_time.SetFILETIMEUtc(time)) || FAILED(date_time.GetRFC3339(&rfc3339))) rfc3339.Free();
  CoTaskMemStringW part;
  HRESULT hr = part.Format(format, rfc3339.get());
  return FAILED(hr) ? hr : text->Append(part.get());
}

}  // namespace

// Marks an item as in step with the server and saves it. Unlike the SetCorrelated functions, it
// also lowers the flags for local changes and for a move to a new folder, so call it only when no
// local edit is still waiting to be sent.
HRESULT SetSyncDoneMessageProps(bool etag_is_local, SyncNamedPropTags* tags, IMessage* item, const char16_t* atom_id,
                                const char16_t* etag, const char16_t* edit_url, const DateTime* server_updated,
                                const GUID* sync_guid) {
  FRAME_BEGIN("SetSyncDoneMessageProps", TRACE_CAT_SYNC);
  FRAME_CHECK_ARG(tags != nullptr);
  FRAME_CHECK_ARG(item != nullptr);
  FRAME_CHECK_ARG(atom_id != nullptr);
  FRAME_CHECK_ARG(etag != nullptr);
  FRAME_CHECK_ARG(server_updated != nullptr);
  FILETIME server_time{};
  FRAME_CHECK_HR(PrepareSyncState(&frame_, tags, item, server_updated, sync_guid, &server_time));
  // An empty URL counts as none. Its slot then becomes a placeholder, so an edit URL stored
  // earlier stays on the item.
  const bool has_edit_url = edit_url != nullptr && edit_url[0] != u'\0';
  // PR_MINOR_CHANGES_SINCE_SYNC restarts at true because SetUpdatedSinceLastSync combines it with
  // each later change; starting at false would make every later edit count as major. The array
  // length must match the count given to SetProps.
  const SPropValue values[11] = {
      TextPropValue(tags->PR_VD_ATOMID, atom_id),
      TextPropValue(tags->PR_VD_ETAG, etag),
      TimePropValue(tags->PR_SERVER_LAST_UPDATED_TIME_STAMP, server_time),
      Iteration(tags, sync_guid),
      BoolPropValue(tags->PR_LOCAL_UPDATED_SINCE_SYNC, false),
      BoolPropValue(tags->PR_MINOR_CHANGES_SINCE_SYNC, true),
      BoolPropValue(tags->PR_IS_EMAIL_CALENDAR_IMPORT, false),
      BoolPropValue(tags->PR_IS_FORCE_SAVE, false),
      has_edit_url ? TextPropValue(tags->PR_VD_EDIT_URL, edit_url) : Null(),
      BoolPropValue(tags->PR_LOCAL_IN_NEW_FOLDER, false),
      BoolPropValue(tags->PR_VD_ETAG_IS_LOCAL, etag_is_local),
  };
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item, item->SetProps(11, values, nullptr)));
  // The deletion and the new values reach the store together with this save. The item stays open
  // for reading only, so other changes to it must be made before this function is called.
  FRAME_CHECK_HR(SaveObjectChanges(item, KEEP_OPEN_READONLY));
  FRAME_RETURN();
}

// Ties an item to its entry without declaring it in step: the local-change, minor-change and
// new-folder flags are left as they are, so edits still waiting to be sent are not forgotten. The
// caller must save the item, and can set further properties before that one save.
HRESULT SetCorrelatedMessagePropsWithoutSave(bool etag_is_local, SyncNamedPropTags* tags, IMessage* item,
                                             const char16_t* atom_id, const char16_t* etag,
                                             const char16_t* /*edit_url*/, const DateTime* server_updated,
                                             const GUID* sync_guid) {
  FRAME_BEGIN("SetCorrelatedMessagePropsWithoutSave", TRACE_CAT_SYNC);
  FRAME_CHECK_ARG(tags != nullptr);
  FRAME_CHECK_ARG(item != nullptr);
  FRAME_CHECK_ARG(atom_id != nullptr);
  FRAME_CHECK_ARG(etag != nullptr);
  FRAME_CHECK_ARG(server_updated != nullptr);
  FILETIME server_time{};
  FRAME_CHECK_HR(PrepareSyncState(&frame_, tags, item, server_updated, sync_guid, &server_time));
  const SPropValue values[8] = {
      TextPropValue(tags->PR_VD_ATOMID, atom_id),
      TextPropValue(tags->PR_VD_ETAG, etag),
      TimePropValue(tags->PR_SERVER_LAST_UPDATED_TIME_STAMP, server_time),
      Iteration(tags, sync_guid),
      BoolPropValue(tags->PR_IS_EMAIL_CALENDAR_IMPORT, false),
      BoolPropValue(tags->PR_IS_FORCE_SAVE, false),
      Null(),
      BoolPropValue(tags->PR_VD_ETAG_IS_LOCAL, etag_is_local),
  };
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item, item->SetProps(8, values, nullptr)));
  FRAME_RETURN();
}

// Arguments are checked by the inner call, and a failure there returns before anything is saved.
HRESULT SetCorrelatedMessageProps(bool etag_is_local, SyncNamedPropTags* tags, IMessage* item,
                                  const char16_t* atom_id, const char16_t* etag, const char16_t* edit_url,
                                  const DateTime* server_updated, const GUID* sync_guid) {
  FRAME_BEGIN("SetCorrelatedMessageProps", TRACE_CAT_SYNC);
  FRAME_CHECK_HR(SetCorrelatedMessagePropsWithoutSave(etag_is_local, tags, item, atom_id, etag, edit_url,
                                                      server_updated, sync_guid));
  FRAME_CHECK_HR(SaveObjectChanges(item, KEEP_OPEN_READONLY));
  FRAME_RETURN();
}

// Records a local change for the next sync. It makes no save call of its own, so a caller working
// on a message has to save it afterwards.
HRESULT SetUpdatedSinceLastSync(SyncNamedPropTags* tags, IMAPIProp* object, bool minor_change,
                                bool moved_to_new_folder) {
  FRAME_BEGIN("SetUpdatedSinceLastSync", TRACE_CAT_SYNC);
  FRAME_CHECK_ARG(tags != nullptr);
  FRAME_CHECK_ARG(object != nullptr);
  FRAME_CHECK_HR(SetPropertyBool(object, tags->PR_LOCAL_UPDATED_SINCE_SYNC, true));
  bool found = false;
  bool previous = false;
  FRAME_CHECK_HR(GetPropertyBool(object, tags->PR_MINOR_CHANGES_SINCE_SYNC, &found, &previous));
  // The flag stays true only while every change since the last sync was minor. After a sync it is
  // true; a minor edit gives true && true, a major one gives false, and a further minor edit gives
  // true && false, still false. If nothing is stored yet, minor_change alone decides.
  FRAME_CHECK_HR(SetPropertyBool(object, tags->PR_MINOR_CHANGES_SINCE_SYNC, minor_change && (!found || previous)));
  // The flag is only ever raised here, so a later edit that is no move does not hide an earlier
  // move; SetSyncDoneMessageProps lowers it.
  if (moved_to_new_folder) FRAME_CHECK_HR(SetPropertyBool(object, tags->PR_LOCAL_IN_NEW_FOLDER, true));
  FRAME_RETURN();
}

// An item counts as correlated when it has an atom ID at all. The "found" result of the read goes
// straight into *correlated, and the text itself is dropped when atom_id goes out of scope.
HRESULT IsMessageCorrelated(SyncNamedPropTags* tags, IMessage* item, bool* correlated) {
  FRAME_BEGIN("IsMessageCorrelated", TRACE_CAT_SYNC);
  // Outputs are set before the arguments are checked, here and in the functions below, so a caller
  // sees a defined value even when a check fails.
  if (correlated != nullptr) *correlated = false;
  FRAME_CHECK_ARG(tags != nullptr);
  FRAME_CHECK_ARG(item != nullptr);
  FRAME_CHECK_ARG(correlated != nullptr);
  CoTaskMemStringW atom_id;
  FRAME_CHECK_HR(GetPropertyString(item, tags->PR_VD_ATOMID, correlated, atom_id.Receive()));
  FRAME_RETURN();
}

namespace {

// Shared body of the three text getters. The tag is chosen through a member pointer, so tags is
// not dereferenced until it has been checked for null. The function name is passed in so that the
// frame carries the name of the public getter.
HRESULT TryGetText(const char* function, SyncNamedPropTags* tags, IMessage* item, ULONG SyncNamedPropTags::*field,
                   HRESULT absent, char16_t** text) {
  FRAME_BEGIN(function, TRACE_CAT_SYNC);
  if (text != nullptr) *text = nullptr;
  FRAME_CHECK_ARG(tags != nullptr);
  FRAME_CHECK_ARG(item != nullptr);
  FRAME_CHECK_ARG(text != nullptr);
  bool found = false;
  FRAME_CHECK_HR(GetPropertyString(item, tags->*field, &found, text));
  // A missing property is not an error. The code in absent tells the getters apart: S_FALSE for
  // the two Try functions, S_OK for GetVdETag.
  if (!found) FRAME_SUCCEEDED(absent);
  FRAME_RETURN();
}

}  // namespace

HRESULT TryGetVdAtomId(SyncNamedPropTags* tags, IMessage* item, char16_t** atom_id) {
  return TryGetText("TryGetVdAtomId", tags, item, &SyncNamedPropTags::PR_VD_ATOMID, S_FALSE, atom_id);
}

// Returns S_OK even when the item has no etag, so callers must test the text for null instead of
// looking at the result code. The text belongs to the caller.
HRESULT GetVdETag(SyncNamedPropTags* tags, IMessage* item, char16_t** etag) {
  return TryGetText("GetVdETag", tags, item, &SyncNamedPropTags::PR_VD_ETAG, S_OK, etag);
}

HRESULT TryGetEditUrl(SyncNamedPropTags* tags, IMessage* item, char16_t** edit_url) {
  return TryGetText("TryGetEditUrl", tags, item, &SyncNamedPropTags::PR_VD_EDIT_URL, S_FALSE, edit_url);
}

// Sets *comparison to 0 when the etags are equal, 1 when the downloaded version is earlier than
// the stored one, and 2 otherwise. With different etags and a stored time of 10:00, a download
// from 09:00 gives 1 and one from 11:00 gives 2.
HRESULT DownloadedIsEarlierOrSameVersionAsLocal(SyncNamedPropTags* tags, IMessage* item,
                                                const char16_t* downloaded_etag, const DateTime* downloaded_updated,
                                                const GUID* sync_guid, int* comparison, bool* same_iteration) {
  FRAME_BEGIN("DownloadedIsEarlierOrSameVersionAsLocal", TRACE_CAT_SYNC);
  // The default is 2, so a failure on the way never makes the download look old or unchanged.
  if (comparison != nullptr) *comparison = 2;
  if (same_iteration != nullptr) *same_iteration = false;
  FRAME_CHECK_ARG(tags != nullptr);
  FRAME_CHECK_ARG(item != nullptr);
  FRAME_CHECK_ARG(downloaded_etag != nullptr);
  FRAME_CHECK_ARG(downloaded_updated != nullptr);
  FRAME_CHECK_ARG(comparison != nullptr);
  FRAME_CHECK_ARG(same_iteration != nullptr);
  bool found = false;
  GUID iteration{};
  // With a GUID, the iterations match when the stored bytes are equal. Without one, they match
  // when the item has none stored, which is the state PrepareSyncState leaves behind for a null
  // GUID.
  FRAME_CHECK_HR(GetPropertyGuid(item, tags->PR_LAST_SYNC_ITERATION, &found, &iteration));
  *same_iteration = sync_guid != nullptr ? found && std::memcmp(&iteration, sync_guid, sizeof(GUID)) == 0 : !found;
  CoTaskMemStringW etag;
  FRAME_CHECK_HR(GetVdETag(tags, item, etag.Receive()));
  // An equal etag settles the matter before any time is looked at. The comparison is exact,
  // including case, and the null test must come first because a string view cannot be built from a
  // null pointer.
  if (!etag.IsNull() && std::u16string_view(etag.get()) == std::u16string_view(downloaded_etag)) {
    *comparison = 0;
    FRAME_RETURN();
  }
  MAPIBufferPtr value;
  // The result is kept out of the usual check because a missing server time is an ordinary case:
  // there is nothing to compare with, so the download counts as newer. The property can be missing
  // either as MAPI_E_NOT_FOUND or as a value whose tag has another type.
  const HRESULT hr = ReadOne(&frame_, item, tags->PR_SERVER_LAST_UPDATED_TIME_STAMP, &value);
  if (hr == MAPI_E_NOT_FOUND ||
      (SUCCEEDED(hr) && ValueOf(value)->ulPropTag != tags->PR_SERVER_LAST_UPDATED_TIME_STAMP)) {
    *comparison = 2;
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(hr);
  DateTime stored;
  FRAME_CHECK_HR(stored.SetFILETIMEUtc(ValueOf(value)->Value.ft));
  bool before = false;
  FRAME_CHECK_HR(downloaded_updated->OccursBefore(&stored, &before));
  *comparison = before ? 1 : 2;
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Returns the text written by SetRootFolderLastSyncInfo, an RFC 3339 time. A folder without one
// gives success with *found false and no text.
HRESULT GetRootFolderLastSyncInfo(SyncNamedPropTags* tags, IMAPIFolder* folder, bool* found, char16_t** last_sync) {
  FRAME_BEGIN("GetRootFolderLastSyncInfo", TRACE_CAT_SYNC);
  if (found != nullptr) *found = false;
  if (last_sync != nullptr) *last_sync = nullptr;
  FRAME_CHECK_ARG(tags != nullptr);
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(found != nullptr);
  FRAME_CHECK_ARG(last_sync != nullptr);
  FRAME_CHECK_HR(GetPropertyString(folder, tags->PR_LAST_SYNC, found, last_sync));
  FRAME_RETURN();
}

HRESULT SetRootFolderLastSyncInfo(SyncNamedPropTags* tags, IMAPIFolder* folder, const DateTime* time) {
  FRAME_BEGIN("SetRootFolderLastSyncInfo", TRACE_CAT_SYNC);
  FRAME_CHECK_ARG(tags != nullptr);
  FRAME_CHECK_ARG(folder != nullptr);
  // An unset time is refused; to clear the stored time, use DeleteRootFolderLastSyncInfo.
  FRAME_CHECK_ARG(time != nullptr && !time->unset());
  CoTaskMemStringW text;
  if (FAILED(time->GetRFC3339(&text))) FRAME_FAIL(E_FAIL);
  FRAME_CHECK_HR(SetPropertyString(folder, tags->PR_LAST_SYNC, text.get()));
  FRAME_RETURN();
}

HRESULT DeleteRootFolderLastSyncInfo(SyncNamedPropTags* tags, IMAPIFolder* folder) {
  FRAME_BEGIN("DeleteRootFolderLastSyncInfo", TRACE_CAT_SYNC);
  FRAME_CHECK_ARG(tags != nullptr);
  FRAME_CHECK_ARG(folder != nullptr);
  // The iteration and the calendar sync time go along with the last sync time. PR_FOLDER_SYNC_GUID
  // is not in the list, so InitializeSyncGuid goes on returning the same GUID afterwards.
  SizedSPropTagArray<3> removed{3, {tags->PR_LAST_SYNC, tags->PR_LAST_SYNC_ITERATION, tags->PR_CAL_LAST_SYNC}};
  FRAME_CHECK_HR(ReportExtendedError(&frame_, folder, folder->DeleteProps(removed.get(), nullptr)));
  FRAME_RETURN();
}

// Can be called repeatedly: the first call creates and stores a GUID, later ones return the stored
// one.
HRESULT InitializeSyncGuid(SyncNamedPropTags* tags, IMAPIFolder* folder, GUID* guid) {
  FRAME_BEGIN("InitializeSyncGuid", TRACE_CAT_SYNC);
  if (guid != nullptr) *guid = GUID{};
  FRAME_CHECK_ARG(tags != nullptr);
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(guid != nullptr);
  bool found = false;
  GUID stored{};
  FRAME_CHECK_HR(GetPropertyGuid(folder, PR_FOLDER_SYNC_GUID, &found, &stored));
  if (!found) {
    // The new GUID is handed out only once it has been stored. If the write fails, the caller
    // keeps the zero GUID and not one that the next call would fail to find.
    FRAME_CHECK_HR(CoCreateGuid(&stored));
    FRAME_CHECK_HR(SetPropertyGuid(folder, PR_FOLDER_SYNC_GUID, &stored));
  }
  *guid = stored;
  FRAME_RETURN();
}

// Searches the contents of this one folder, not its subfolders. S_FALSE with a null message means
// no match; a message that is found belongs to the caller and is opened for modification.
HRESULT TryFindMessageWithAtomId(SyncNamedPropTags* tags, IMAPIFolder* folder, const char16_t* atom_id,
                                 IMessage** message) {
  FRAME_BEGIN("TryFindMessageWithAtomId", TRACE_CAT_SYNC);
  if (message != nullptr) *message = nullptr;
  FRAME_CHECK_ARG(tags != nullptr);
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(atom_id != nullptr);
  FRAME_CHECK_ARG(message != nullptr);
  // FindOneMessage reads the entry ID from the second column, so this order matters.
  SizedSPropTagArray<2> columns{2, {tags->PR_VD_ATOMID, PR_ENTRYID}};
  StringRestriction restriction;
  FRAME_CHECK_HR(restriction.Initialize(tags->PR_VD_ATOMID, atom_id));
  FRAME_CHECK_HR(FindOneMessage(&frame_, folder, columns.get(), restriction.Get(),
                                u"%d messages found with atom ID = %s!", atom_id, message));
  FRAME_RETURN();
}

HRESULT TryFindMessageWithGlobalObjectId(IMAPIFolder* folder, const BYTE* bytes, ULONG length,
                                         CalendarNamedPropTags* tags, IMessage** message) {
  FRAME_BEGIN("TryFindMessageWithGlobalObjectId", TRACE_CAT_SYNC);
  if (message != nullptr) *message = nullptr;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(bytes != nullptr);
  FRAME_CHECK_ARG(tags != nullptr);
  FRAME_CHECK_ARG(message != nullptr);
  SizedSPropTagArray<2> columns{2, {tags->PR_MEETING_GLOBAL_OBJECT_ID, PR_ENTRYID}};
  BinaryRestriction restriction;
  FRAME_CHECK_HR(restriction.Initialize(tags->PR_MEETING_GLOBAL_OBJECT_ID, length, bytes));
  CoTaskMemStringW hex;
  // The hex text serves only the warning about duplicates; the search itself compares the raw
  // bytes.
  FRAME_CHECK_HR(hex.AppendHex(bytes, length));
  FRAME_CHECK_HR(FindOneMessage(&frame_, folder, columns.get(), restriction.Get(),
                                u"%d messages found with global object ID = %s!", hex.get(), message));
  FRAME_RETURN();
}

// Searches the folder itself first and then its subfolders, depth first, stopping at the first
// hit. On S_OK the caller owns the path, a reference to the folder and the message; on S_FALSE all
// three are null. A hit in the start folder returns base_path unchanged.
HRESULT TryRecFindMessageWithAtomId(SyncNamedPropTags* tags, IMAPIFolder* folder, const char16_t* atom_id,
                                    const char16_t* base_path, char16_t** path, IMAPIFolder** found_folder,
                                    IMessage** message) {
  FRAME_BEGIN("TryRecFindMessageWithAtomId", TRACE_CAT_SYNC);
  if (path != nullptr) *path = nullptr;
  if (found_folder != nullptr) *found_folder = nullptr;
  if (message != nullptr) *message = nullptr;
  FRAME_CHECK_ARG(tags != nullptr);
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(atom_id != nullptr);
  FRAME_CHECK_ARG(path != nullptr);
  FRAME_CHECK_ARG(found_folder != nullptr);
  FRAME_CHECK_ARG(message != nullptr);
  const char16_t* here = base_path != nullptr ? base_path : u"";
  RefPtr<IMessage> hit;
  FRAME_CHECK_HR(TryFindMessageWithAtomId(tags, folder, atom_id, hit.Receive()));
  // Both S_OK and S_FALSE pass the check above, so success alone does not mean a hit.
  if (frame_.result() == S_OK) {
    // The path is copied first because it is the step that can fail; at that point no output has
    // been set. The folder is borrowed from the caller, so it needs its own reference before it is
    // handed out.
    FRAME_CHECK_HR(CoTaskMemStrDup(here, path));
    folder->AddRef();
    *found_folder = folder;
    *message = hit.Detach();
    FRAME_RETURN();
  }
  if (Mapi().HrQueryAllRows == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  RefPtr<IMAPITable> table;
  // Without a depth flag the table lists direct children only; the recursion reaches the deeper
  // levels.
  FRAME_CHECK_HR(ReportExtendedError(&frame_, folder, folder->GetHierarchyTable(MAPI_UNICODE, table.Receive())));
  SizedSPropTagArray<2> columns{2, {PR_ENTRYID, PR_DISPLAY_NAME_W}};
  SRowSetPtr rows;
  FRAME_CHECK_HR(Mapi().HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.Receive()));
  for (ULONG i = 0; i < rows.get()->cRows; ++i) {
    const SPropValue* values = rows.get()->aRow[i].lpProps;
    // A subfolder without a readable name ends the whole search with an error, as no path could be
    // built for it.
    if (values[1].ulPropTag != PR_DISPLAY_NAME_W) FRAME_FAIL(E_FAIL);
    CoTaskMemStringW escaped;
    // Slashes inside a name are doubled to tell them from the separators. With "Root/" as the path
    // so far, a subfolder named "A/B" gives "Root/A//B/", and its child "C" gives "Root/A//B/C/".
    FRAME_CHECK_HR(ReplaceAll(values[1].Value.lpszW, u"/", u"//", escaped.Receive()));
    CoTaskMemStringW sub_path;
    const char16_t* parts[] = {here, escaped.get(), u"/"};
    FRAME_CHECK_HR(sub_path.Concat(false, 3, parts));
    ULONG type = 0;
    RefPtr<IUnknown> object;
    FRAME_CHECK_HR(ReportExtendedError(
        &frame_, folder,
        folder->OpenEntry(values[0].Value.bin.cb, reinterpret_cast<const ENTRYID*>(values[0].Value.bin.lpb), nullptr,
                          MAPI_MODIFY, &type, object.Receive())));
    // No interface was asked for in OpenEntry, so the type has to be checked before the cast to a
    // folder.
    if (type != MAPI_FOLDER) continue;
    FRAME_CHECK_HR(TryRecFindMessageWithAtomId(tags, static_cast<IMAPIFolder*>(object.get()), atom_id,
                                               sub_path.get(), path, found_folder, message));
    if (frame_.result() == S_OK) FRAME_RETURN();
  }
  // Must be set explicitly. In a folder without subfolders the last result is the S_OK of the row
  // query, which the caller would take for a hit with null outputs.
  FRAME_SUCCEEDED(S_FALSE);
  FRAME_RETURN();
}

// Builds a short text for tracing that identifies an event by its times and gives the length of
// its subject, not the subject itself. A subject of 12 characters and no stored times gives
// "Subject length: 12.  ".
HRESULT GetCalendarEventFriendlyDescription(IMessage* item, CalendarNamedPropTags* tags, char16_t** description) {
  FRAME_BEGIN("GetCalendarEventFriendlyDescription", TRACE_CAT_CALENDAR);
  if (description != nullptr) *description = nullptr;
  FRAME_CHECK_ARG(item != nullptr);
  FRAME_CHECK_ARG(tags != nullptr);
  FRAME_CHECK_ARG(description != nullptr);
  SizedSPropTagArray<5> columns{5,
                                {PR_SUBJECT_W, tags->PR_APPOINTMENT_CLIP_START, tags->PR_APPOINTMENT_CLIP_END,
                                 tags->PR_APPOINTMENT_APPOINTMENT_START_WHOLE,
                                 tags->PR_APPOINTMENT_APPOINTMENT_END_WHOLE}};
  ULONG count = 0;
  MAPIBufferPtr values;
  FRAME_CHECK_HR(ReadProperties(&frame_, item, columns.get(), &count, &values));
  const SPropValue* read = static_cast<const SPropValue*>(values.get());
  // These run parallel to columns 1 to 4, hence the index i - 1 below; a change to the column
  // order must be made here too.
  static const char16_t* const kTimeFormats[4] = {u"ClipStart: %s.  ", u"ClipEnd: %s.  ", u"Start: %s.  ",
                                                  u"End: %s.  "};
  CoTaskMemStringW text;
  // Starts with an allocated empty string, so that the description is not null even if none of the
  // properties is present.
  FRAME_CHECK_HR(text.AppendChar(u'\0'));
  for (ULONG i = 0; i < count && i < 5; ++i) {
    // A missing property comes back with a different tag; it is left out of the text and its value
    // is not read.
    if (read[i].ulPropTag != columns.aulPropTag[i]) continue;
    if (i == 0) {
      const char16_t* subject = read[i].Value.lpszW;
      CoTaskMemStringW part;
      // A length of -1 marks a null subject and keeps it apart from an empty one, which gives 0.
      const int length = subject == nullptr ? -1 : static_cast<int>(std::char_traits<char16_t>::length(subject));
      FRAME_CHECK_HR(part.Format(u"Subject length: %d.  ", length));
      FRAME_CHECK_HR(text.Append(part.get()));
    } else {
      FRAME_CHECK_HR(AppendTime(&text, kTimeFormats[i - 1], read[i].Value.ft));
    }
  }
  *description = text.Detach();
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Finds the Olson ID for a recurring event by trying its sources in turn: the time zone
// definition, the older structure, the description label and, last, the current zone. A source
// that succeeds without giving an ID passes on to the next, while a failure code ends the search.
HRESULT GetRecurrenceTimeZone(CalendarNamedPropTags* tags, IMessage* item, char16_t** olson_id) {
  FRAME_BEGIN("GetRecurrenceTimeZone", TRACE_CAT_CALENDAR);
  if (olson_id != nullptr) *olson_id = nullptr;
  FRAME_CHECK_ARG(tags != nullptr);
  FRAME_CHECK_ARG(item != nullptr);
  FRAME_CHECK_ARG(olson_id != nullptr);
  SizedSPropTagArray<4> columns{4,
                                {tags->PR_APPOINTMENT_RECURRING, tags->PR_APPOINTMENT_TIMEZONE_DEFINITION_RECUR,
                                 tags->PR_APPOINTMENT_TIMEZONE_STRUCT, tags->PR_APPOINTMENT_TIMEZONE_DESCRIPTION}};
  ULONG count = 0;
  MAPIBufferPtr values;
  FRAME_CHECK_HR(ReadProperties(&frame_, item, columns.get(), &count, &values));
  const SPropValue* read = static_cast<const SPropValue*>(values.get());
  // Events that do not recur are refused. The count is tested first because the code below reads
  // four values by position.
  if (count < 4 || read[0].ulPropTag != columns.aulPropTag[0] || read[0].Value.b == 0) FRAME_FAIL(E_FAIL);
  CoTaskMemStringW id;
  if (read[1].ulPropTag == columns.aulPropTag[1]) {
    FRAME_CHECK_HR(WinTZ::TryGetOlsonIDFromTzDef(read[1].Value.bin.lpb, read[1].Value.bin.cb, id.Receive()));
  }
  if (id.IsNull() && read[2].ulPropTag == columns.aulPropTag[2]) {
    // The size must match exactly, as the structure is copied out of the blob whole.
    if (read[2].Value.bin.cb != sizeof(TZI)) FRAME_FAIL(E_FAIL);
    TZI tzi{};
    std::memcpy(&tzi, read[2].Value.bin.lpb, sizeof(TZI));
    FRAME_CHECK_HR(WinTZ::TryGetOlsonIDFromTzi(&tzi, id.Receive()));
  }
  if (id.IsNull() && read[3].ulPropTag == columns.aulPropTag[3]) {
    FRAME_CHECK_HR(WinTZ::TryGetOlsonIDFromLabel(read[3].Value.lpszW, id.Receive()));
  }
  if (id.IsNull()) {
    // The last resort is a guess about the event, so it is traced together with a description of
    // the item.
    FRAME_CHECK_HR(WinTZ::TryGetCurrentOlsonId(id.Receive()));
    CoTaskMemStringW description;
    // A failed description must not fail the lookup, since it only feeds the warning.
    if (FAILED(GetCalendarEventFriendlyDescription(item, tags, description.Receive()))) description.Free();
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Unable to find olson ID timezone for recurring event: %s. Defaulting to %s",
                description.get(), id.get());
  }
  // Keeps an empty ID from being returned as a success.
  if (id.Length() == 0) FRAME_FAIL(E_FAIL);
  *olson_id = id.Detach();
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Matches exactly these two codes; all other failures, including other access errors, give false.
bool IsAuthorizationError(HRESULT hr) { return hr == kLoginFailure || hr == kServiceDenied; }

// Moves each direct subfolder, with everything below it, into destination. A name already taken
// there is resolved by numbering. Other errors stop the loop at once, and subfolders moved before
// that stay moved.
HRESULT MoveSubfoldersToParent(IMAPIFolder* folder, IMAPIFolder* destination, SyncNamedPropTags* tags) {
  FRAME_BEGIN("MoveSubfoldersToParent", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(destination != nullptr);
  FRAME_CHECK_ARG(tags != nullptr);
  if (Mapi().HrQueryAllRows == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  RefPtr<IMAPITable> table;
  FRAME_CHECK_HR(ReportExtendedError(&frame_, folder, folder->GetHierarchyTable(MAPI_UNICODE, table.Receive())));
  SizedSPropTagArray<1> columns{1, {PR_ENTRYID}};
  SRowSetPtr rows;
  // All entry IDs are read before the first move, because the moves change the very hierarchy the
  // table shows.
  FRAME_CHECK_HR(Mapi().HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.Receive()));
  constexpr ULONG kMoveFlags = FOLDER_MOVE | COPY_SUBFOLDERS | MAPI_UNICODE;
  constexpr int kMaxRenames = 499;
  // Any subfolder left behind makes the whole move a collision, not only
  // the last one handled.
  bool any_left = false;
  for (ULONG i = 0; i < rows.get()->cRows; ++i) {
    const SBinary& id = rows.get()->aRow[i].lpProps[0].Value.bin;
    const ENTRYID* entry_id = reinterpret_cast<const ENTRYID*>(id.lpb);
    HRESULT hr = folder->CopyFolder(id.cb, entry_id, nullptr, destination, nullptr, 0, nullptr, kMoveFlags);
    // Only S_OK counts as moved. A collision, or a success code that is not S_OK, goes on to the
    // renaming below.
    if (hr == S_OK) continue;
    if (FAILED(hr) && hr != MAPI_E_COLLISION) FRAME_FAIL(hr);
    ULONG type = 0;
    RefPtr<IUnknown> object;
    FRAME_CHECK_HR(folder->OpenEntry(id.cb, entry_id, &IID_IMAPIFolder, MAPI_MODIFY, &type, object.Receive()));
    if (type != MAPI_FOLDER) FRAME_FAIL(E_FAIL);
    IMAPIFolder* subfolder = static_cast<IMAPIFolder*>(object.get());
    CoTaskMemStringW name;
    FRAME_CHECK_HR(GetPropertyString(subfolder, PR_DISPLAY_NAME_W, name.Receive()));
    // The subfolder is about to get a new name in a new place, so it is marked as having a change
    // that is not minor and as moved. This happens before the attempts, so the marks are also set
    // on a subfolder that stays behind in the end. Subfolders moved at the first try are not
    // marked here.
    FRAME_CHECK_HR(SetUpdatedSinceLastSync(tags, subfolder, false, true));
    bool moved = false;
    // With "Work" and "Work (1)" taken in the destination, n = 1 collides and n = 2 moves the
    // folder as "Work (2)". After "Work (499)" the loop gives up and the subfolder stays where it
    // is.
    for (int n = 1; n <= kMaxRenames && !moved; ++n) {
      CoTaskMemStringW new_name;
      FRAME_CHECK_HR(new_name.Format(u"%s (%i)", name.get(), n));
      hr = folder->CopyFolder(id.cb, entry_id, nullptr, destination, new_name.get(), 0, nullptr, kMoveFlags);
      if (hr == S_OK) moved = true;
      else if (FAILED(hr) && hr != MAPI_E_COLLISION) FRAME_FAIL(hr);
    }
    if (!moved) any_left = true;
  }
  // Reported only after all subfolders have been tried, so one stubborn name does not hold back
  // the rest.
  if (any_left) FRAME_FAIL(MAPI_E_COLLISION);
  FRAME_RETURN();
}

// Binds the handler to one multi-valued string property. The separator fixes the form of the
// entries: with one they are key, separator and value; without one they are plain keys. Calling it
// again rebinds the handler and replaces the separator.
HRESULT StringListHandler::Initialize(ULONG tag, IMAPIProp* object, const char16_t* separator) {
  FRAME_BEGIN("StringListHandler::Initialize", TRACE_CAT_SYNC);
  // Two handlers may be bound to the same property, so the lock is shared and not kept per object.
  // The same thread must be able to take it repeatedly, since IsInList calls TryGetValue, which in
  // turn calls TryGetListProp and GetKeyAndValue, each taking it again.
  CriticalSectionLock lock(g_string_list_lock);
  FRAME_CHECK_ARG(PROP_TYPE(tag) == PT_MV_UNICODE);
  FRAME_CHECK_ARG(object != nullptr);
  object_.Assign(object);
  tag_ = tag;
  separator_.Free();
  if (separator != nullptr) FRAME_CHECK_HR(separator_.Assign(separator));
  FRAME_RETURN();
}

// With "=" as separator, key "a" and value "1" are stored as "a=1". No search is made here for an
// entry with the same key, and TryGetValue returns the first match, so to replace a value call
// RemoveFromList first.
HRESULT StringListHandler::AddToList(const char16_t* key, const char16_t* value) {
  FRAME_BEGIN("StringListHandler::AddToList", TRACE_CAT_SYNC);
  CriticalSectionLock lock(g_string_list_lock);
  FRAME_CHECK_ARG(key != nullptr);
  if (tag_ == PR_NULL_TAG) FRAME_FAIL(E_FAIL);
  const bool has_separator = separator_.Length() != 0;
  CoTaskMemStringW entry;
  // A value and a separator must come together or not at all; a mix would leave entries in the
  // list that the lookup could not match in the handler's form.
  if (value != nullptr) {
    if (!has_separator) FRAME_FAIL(E_FAIL);
    const char16_t* parts[] = {key, separator_.get(), value};
    FRAME_CHECK_HR(entry.Concat(false, 3, parts));
  } else {
    if (has_separator) FRAME_FAIL(E_FAIL);
    FRAME_CHECK_HR(entry.Assign(key));
  }
  FRAME_CHECK_HR(AddToMultiValuePropertyString(object_.get(), tag_, entry.get()));
  FRAME_RETURN();
}

HRESULT StringListHandler::RemoveFromList(const char16_t* key) {
  FRAME_BEGIN("StringListHandler::RemoveFromList", TRACE_CAT_SYNC);
  CriticalSectionLock lock(g_string_list_lock);
  FRAME_CHECK_ARG(key != nullptr);
  if (tag_ == PR_NULL_TAG) FRAME_FAIL(E_FAIL);
  if (separator_.Length() != 0) {
    // The separator is part of the prefix, so removing "a" hits "a=1" but not "ab=1".
    CoTaskMemStringW prefix;
    const char16_t* parts[] = {key, separator_.get()};
    FRAME_CHECK_HR(prefix.Concat(false, 2, parts));
    FRAME_CHECK_HR(RemoveFromMultiValuePropertyString(object_.get(), tag_, prefix.get(), true));
  } else {
    FRAME_CHECK_HR(RemoveFromMultiValuePropertyString(object_.get(), tag_, key, false));
  }
  FRAME_RETURN();
}

// S_FALSE with a null value means that the handler is not bound or that the property does not
// exist. On S_OK the caller owns the MAPI buffer, including the strings inside it.
HRESULT StringListHandler::TryGetListProp(SPropValue** value) {
  FRAME_BEGIN("StringListHandler::TryGetListProp", TRACE_CAT_SYNC);
  CriticalSectionLock lock(g_string_list_lock);
  if (value != nullptr) *value = nullptr;
  FRAME_CHECK_ARG(value != nullptr);
  if (tag_ == PR_NULL_TAG) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  MAPIBufferPtr read;
  const HRESULT hr = ReadOne(&frame_, object_.get(), tag_, &read);
  if (hr == MAPI_E_NOT_FOUND) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(hr);
  // Any other tag means the list could not be delivered as strings. This is an error and not an
  // empty list, so that a caller does not mistake unreadable entries for missing ones.
  if (ValueOf(read)->ulPropTag != tag_) FRAME_FAIL(E_FAIL);
  *value = static_cast<SPropValue*>(read.Detach());
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Scans the list and takes the first match. Without a separator, S_OK just says that the key is
// present and *value stays null; S_FALSE means no match or no list.
HRESULT StringListHandler::TryGetValue(const char16_t* key, char16_t** value) {
  FRAME_BEGIN("StringListHandler::TryGetValue", TRACE_CAT_SYNC);
  CriticalSectionLock lock(g_string_list_lock);
  if (value != nullptr) *value = nullptr;
  FRAME_CHECK_ARG(key != nullptr);
  MAPIBufferPtr list;
  FRAME_CHECK_HR(TryGetListProp(reinterpret_cast<SPropValue**>(list.Receive())));
  if (frame_.result() == S_FALSE) FRAME_RETURN();
  const SWStringArray& entries = ValueOf(list)->Value.MVszW;
  const std::u16string_view wanted(key);
  const std::u16string_view separator(separator_.get() != nullptr ? separator_.get() : u"");
  for (ULONG i = 0; i < entries.cValues; ++i) {
    // Null entries are viewed as empty text, since a string view cannot be built from a null
    // pointer.
    const std::u16string_view entry(entries.lppszW[i] != nullptr ? entries.lppszW[i] : u"");
    if (separator.empty()) {
      if (entry == wanted) {
        FRAME_SUCCEEDED(S_OK);
        FRAME_RETURN();
      }
      continue;
    }
    // The size test must come first, because substr throws when its start lies past the end. For
    // key "a" and separator "=", "a=1" matches, while "ab=1" fails since "b" stands where the
    // separator should be.
    if (entry.size() >= wanted.size() + separator.size() && entry.substr(0, wanted.size()) == wanted &&
        entry.substr(wanted.size(), separator.size()) == separator) {
      CoTaskMemStringW found_key;
      FRAME_CHECK_HR(GetKeyAndValue(entries.lppszW[i], found_key.Receive(), value));
      FRAME_SUCCEEDED(S_OK);
      FRAME_RETURN();
    }
  }
  FRAME_SUCCEEDED(S_FALSE);
  FRAME_RETURN();
}

HRESULT StringListHandler::IsInList(const char16_t* key, bool* in_list) {
  FRAME_BEGIN("StringListHandler::IsInList", TRACE_CAT_SYNC);
  CriticalSectionLock lock(g_string_list_lock);
  if (in_list != nullptr) *in_list = false;
  FRAME_CHECK_ARG(key != nullptr);
  FRAME_CHECK_ARG(in_list != nullptr);
  // A handler that is not bound has no entries, so the answer is false with success and not an
  // error.
  if (tag_ == PR_NULL_TAG) FRAME_RETURN();
  CoTaskMemStringW value;
  FRAME_CHECK_HR(TryGetValue(key, value.Receive()));
  *in_list = frame_.result() == S_OK;
  // Turns the S_FALSE of a missing key into S_OK; the answer is in *in_list alone.
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Splits an entry at the first separator. For "a=b=1" and "=", at is 1 and the value starts at 2,
// giving "a" and "b=1". Values may therefore contain the separator, but keys must not.
HRESULT StringListHandler::GetKeyAndValue(const char16_t* entry, char16_t** key, char16_t** value) {
  FRAME_BEGIN("StringListHandler::GetKeyAndValue", TRACE_CAT_SYNC);
  CriticalSectionLock lock(g_string_list_lock);
  if (key != nullptr) *key = nullptr;
  if (value != nullptr) *value = nullptr;
  FRAME_CHECK_ARG(entry != nullptr);
  FRAME_CHECK_ARG(key != nullptr);
  FRAME_CHECK_ARG(value != nullptr);
  if (tag_ == PR_NULL_TAG || separator_.Length() == 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
  const std::u16string_view text(entry);
  const size_t at = text.find(std::u16string_view(separator_.get()));
  if (at == std::u16string_view::npos) FRAME_FAIL_NO_ASSERT(E_FAIL);
  const size_t value_start = at + separator_.Length();
  // An entry that ends with the separator has no value and is refused: for "a=" the value would
  // start at 2, which is the length of the text.
  if (value_start >= text.size()) FRAME_FAIL_NO_ASSERT(E_FAIL);
  CoTaskMemStringW key_text;
  CoTaskMemStringW value_text;
  FRAME_CHECK_HR(key_text.AssignN(entry, static_cast<unsigned>(at)));
  // When the entry starts with the separator, no characters are copied and the key may still be
  // null; this makes it an empty string, so a success never returns a null key.
  if (key_text.IsNull()) FRAME_CHECK_HR(key_text.AppendChar(u'\0'));
  // Both texts are built before either is handed out, so a failure here leaves the caller with two
  // null outputs and nothing to free.
  FRAME_CHECK_HR(value_text.Assign(entry + value_start));
  *key = key_text.Detach();
  *value = value_text.Detach();
  FRAME_RETURN();
}
