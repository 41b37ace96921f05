// The download's folder operations: a calendar folder whose cloud calendar
// is gone is deleted (its subfolders kept in the parent), and a user who
// lost access to the calendar loses the default calendar folder; the check
// that the next page of a calendar's changes does not repeat the last one.
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/wide_text.h"
#include "sync/calendar/calendar_sync_tasks.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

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
    FRAME_CHECK_HR(MoveSubfoldersToParent(folder, parent.get(), sync_tags_.get()));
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

HRESULT CalSyncTask::UpdatePagingValidationCheck(const CalendarFeed* feed) {
  FRAME_BEGIN("CalSyncTask::UpdatePagingValidationCheck", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(feed != nullptr);
  const unsigned count = feed->items.GetCount();
  // A page without events keeps the last remembered id, so the walk goes on
  // to the next page (a repeated page token is refused by the client).
  if (count == 0) FRAME_RETURN();
  const CalendarEvent* last = feed->items[count - 1];
  FRAME_CHECK_HR(last_page_event_id_.Assign(last != nullptr && !last->id.IsNull() ? last->id.get() : u""));
  FRAME_RETURN();
}

HRESULT CalSyncTask::CheckPagingValidation(const CalendarFeed* feed, bool* invalid) {
  FRAME_BEGIN("CalSyncTask::CheckPagingValidation", TRACE_CAT_CALENDAR);
  if (invalid != nullptr) *invalid = false;
  FRAME_CHECK_ARG(feed != nullptr && invalid != nullptr);
  if (last_page_event_id_.IsNull() || last_page_event_id_.get()[0] == u'\0') FRAME_RETURN();
  for (unsigned i = 0; i < feed->items.GetCount(); ++i) {
    const CalendarEvent* event = feed->items[i];
    if (event != nullptr && !event->id.IsNull() && WideCompareNoCase(event->id.get(), last_page_event_id_.get()) == 0) {
      *invalid = true;
      break;
    }
  }
  FRAME_RETURN();
}
