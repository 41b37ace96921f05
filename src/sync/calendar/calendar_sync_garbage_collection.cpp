// Garbage collection of a calendar folder after a complete download pass:
// the walker's calendar instance and the task's per-item action.
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/calendar/calendar_sync_tasks.h"
#include "mapi_utilities/sync/sync_garbage_collection_helper.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

HRESULT GarbageCollect(const GUID* sync_guid, CalSyncTask* task, SyncHelper* helper, SyncNamedPropTags* tags,
                       IMAPIFolder* folder) {
  FRAME_BEGIN("GarbageCollect", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(sync_guid != nullptr);
  FRAME_CHECK_ARG(task != nullptr);
  FRAME_CHECK_ARG(helper != nullptr);
  FRAME_CHECK_ARG(tags != nullptr);
  FRAME_CHECK_ARG(folder != nullptr);
  FolderGarbageCollectorWalker<CalSyncTask> walker;
  FRAME_CHECK_HR(walker.Initialize(sync_guid, task, helper, tags));
  // DoWork is called on the given folder itself rather than starting a Walk from it. The arguments
  // are checked one by one above, so a failure points at the one that was null.
  FRAME_CHECK_HR_NO_ASSERT(walker.DoWork(folder, nullptr, nullptr));
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Asks the service about one item and deletes it locally when the answer calls for it. deleted
// starts as false, and an error before the deletion step leaves the item in place.
HRESULT CalSyncTask::DeleteMessageIfNotInServer(IMessage* item, IMAPIFolder* folder, const GUID* sync_guid,
                                                bool* deleted) {
  FRAME_BEGIN("CalSyncTask::DeleteMessageIfNotInServer", TRACE_CAT_CALENDAR);
  if (deleted != nullptr) *deleted = false;
  FRAME_CHECK_ARG(item != nullptr && folder != nullptr && sync_guid != nullptr && deleted != nullptr);
  bool found = false;
  CoTaskMemStringW calendar_id;
  FRAME_CHECK_HR(controller_->GetCalendarId(folder, &found, calendar_id.Receive()));
  // Without the calendar's id the service cannot be asked, so this is a failure and not a reason
  // to delete.
  if (!found || calendar_id.IsNull()) FRAME_FAIL(E_FAIL);
  CoTaskMemStringW event_id;
  const HRESULT tied = controller_->TryGetEventId(item, event_id.Receive());
  FRAME_CHECK_HR(tied);
  if (tied == S_FALSE || event_id.IsNull() || event_id.get()[0] == u'\0') {
    // Never tied to the service: nothing to ask.
    FRAME_CHECK_HR(DeleteMessage(nullptr, item, folder));
    *deleted = true;
    FRAME_RETURN();
  }
  OwnedPtr<Response> response;
  FRAME_CHECK_HR_NO_ASSERT(events_->GetEntry(calendar_id.get(), event_id.get(), &response));
  // The call and the response it brought are checked separately; both must pass before the status
  // may decide about the item.
  FRAME_CHECK_HR_NO_ASSERT(GetResponseDataHresult(response.get()));
  // The deletion is handed over as a callback, so it runs only if the helper chooses it for this
  // request status. The lambda captures locals by reference and must not outlive this call.
  FRAME_CHECK_HR(ApplyServerStatusToSyncedItem(
      response->request_status, item, sync_guid, sync_tags_->PR_LAST_SYNC_ITERATION, helper_.get(),
      [&] { return DeleteMessage(event_id.get(), item, folder); }, deleted));
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}
