// The download's folder operations: a calendar folder whose cloud calendar
// is gone is deleted (its subfolders kept in the parent), and a user who
// lost access to the calendar loses the default calendar folder.
#include <string>

#include "mapi/mapi_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/calendar/calendar_sync_tasks.h"
#include "sync/sync_defines.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

constexpr int kMaxRenameAttempts = 100;

// Moves every subfolder of the folder into the parent, adding " (n)" to the
// name on a clash, and marks each moved folder as changed since the last
// sync.
HRESULT MoveSubfoldersToParent(SyncNamedPropTags* tags, IMsgStore* store, IMAPIFolder* folder, IMAPIFolder* parent) {
  FRAME_BEGIN("MoveSubfoldersToParent", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(tags != nullptr && store != nullptr && folder != nullptr && parent != nullptr);
  RefPtr<IMAPITable> table;
  FRAME_CHECK_HR(folder->GetHierarchyTable(MAPI_UNICODE, table.Receive()));
  const auto query_all = MAPISubsystem::Functions().HrQueryAllRows;
  if (query_all == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  SizedSPropTagArray<2> columns{2, {PR_ENTRYID, PR_DISPLAY_NAME_W}};
  SRowSetPtr rows;
  FRAME_CHECK_HR(query_all(table.get(), columns.get(), nullptr, nullptr, 0, rows.Receive()));
  const ULONG count = rows.get() != nullptr ? rows.get()->cRows : 0;
  for (ULONG i = 0; i < count; ++i) {
    const SRow& row = rows.get()->aRow[i];
    if (row.cValues < 2 || row.lpProps[0].ulPropTag != PR_ENTRYID) continue;
    const SBinary& entry_id = row.lpProps[0].Value.bin;
    const std::u16string name = row.lpProps[1].ulPropTag == PR_DISPLAY_NAME_W ? row.lpProps[1].Value.lpszW : u"";
    HRESULT moved = folder->CopyFolder(entry_id.cb, reinterpret_cast<const ENTRYID*>(entry_id.lpb), &IID_IMAPIFolder,
                                       parent, nullptr, 0, nullptr, FOLDER_MOVE);
    for (int n = 1; moved == MAPI_E_COLLISION && n <= kMaxRenameAttempts; ++n) {
      std::u16string renamed = name + u" (";
      for (char c : std::to_string(n)) renamed += static_cast<char16_t>(c);
      renamed += u")";
      moved = folder->CopyFolder(entry_id.cb, reinterpret_cast<const ENTRYID*>(entry_id.lpb), &IID_IMAPIFolder, parent,
                                 renamed.c_str(), 0, nullptr, FOLDER_MOVE);
    }
    FRAME_CHECK_HR(moved);
    RefPtr<IMAPIFolder> child;
    FRAME_CHECK_HR(GetFolderByEntryId(store, entry_id.cb, reinterpret_cast<const ENTRYID*>(entry_id.lpb),
                                      child.Receive()));
    FRAME_CHECK_HR(SetUpdatedSinceLastSync(tags, child.get(), false, false));
  }
  FRAME_RETURN();
}

}  // namespace

HRESULT CalSyncTask::DeleteClientCalendar(IMAPIFolder* folder) {
  FRAME_BEGIN("CalSyncTask::DeleteClientCalendar", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(folder != nullptr);
  RefPtr<IMsgStore> store;
  FRAME_CHECK_HR(helper_->GetUnderlyingMessageStore(store.Receive()));
  bool has_parent = false;
  RefPtr<IMAPIFolder> parent;
  FRAME_CHECK_HR(GetParentFolder(store.get(), folder, &has_parent, parent.Receive()));
  if (!has_parent || !parent) FRAME_FAIL(E_FAIL);
  SBinaryPtr entry_id;
  const HRESULT read = GetPropertyBinary(folder, PR_ENTRYID, &entry_id);
  if (read == MAPI_E_BAD_VALUE || read == MAPI_E_UNEXPECTED_TYPE) FRAME_FAIL(MAPI_E_CORRUPT_DATA);
  FRAME_CHECK_HR(read);
  const ENTRYID* id = reinterpret_cast<const ENTRYID*>(entry_id.lpb);
  HRESULT deleted = parent->DeleteFolder(entry_id.cb, id, 0, nullptr, DEL_MESSAGES);
  if (deleted == MAPI_E_HAS_FOLDERS) {
    FRAME_CHECK_HR(MoveSubfoldersToParent(sync_tags_.get(), store.get(), folder, parent.get()));
    deleted = parent->DeleteFolder(entry_id.cb, id, 0, nullptr, DEL_MESSAGES);
  }
  FRAME_CHECK_HR(deleted);
  calendar_list_must_be_refreshed_ = true;
  FRAME_RETURN();
}

HRESULT CalSyncTask::PurgeAndCancelSchedule() {
  FRAME_BEGIN("CalSyncTask::PurgeAndCancelSchedule", TRACE_CAT_CALENDAR);
  RefPtr<IMsgStore> store;
  FRAME_CHECK_HR(helper_->GetUnderlyingMessageStore(store.Receive()));
  FRAME_CHECK_HR(PurgeCalendarMessagesAndFolder(store.get()));
  FRAME_CHECK_HR(helper_->NotifySyncDisabled(kSyncDataTypeCalendar));
  TRACE_FRAME(TRACE_LEVEL_WARNING, u"Permission for user %s removed", user_email_.get());
  FRAME_RETURN();
}
