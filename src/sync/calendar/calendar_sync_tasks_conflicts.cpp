// A create the service refused because the calendar already holds the
// iCalUID: with translation of conflicting events on, the service's series
// is adopted (its attendees and resources translated and put back when they
// changed) and the upload goes on as after a successful create.
#include "sync/calendar/calendar_sync_tasks.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

HRESULT CalSyncTask::GetEventIdFromICalUid(IMAPIFolder* folder, const char16_t* ical_uid, char16_t** event_id) {
  FRAME_BEGIN("CalSyncTask::GetEventIdFromICalUid", TRACE_CAT_CALENDAR);
  if (event_id != nullptr) *event_id = nullptr;
  FRAME_CHECK_ARG(folder != nullptr && ical_uid != nullptr && ical_uid[0] != u'\0' && event_id != nullptr);
  CoTaskMemStringW calendar_id;
  FRAME_CHECK_HR(CalendarIdOf(folder, &calendar_id));
  OwnedPtr<Response> response;
  FRAME_CHECK_HR(events_->GetEntriesByICalUid(calendar_id.get(), ical_uid, &response));
  CalendarFeed* feed_raw = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(VCalConnection::GetCalendarFeed(response.get(), &feed_raw));
  OwnedPtr<CalendarFeed> feed(feed_raw);
  for (uint32_t i = 0; i < feed->items.GetCount(); ++i) {
    const CalendarEvent* event = feed->items[i];
    if (event == nullptr || event->originalStartTime) continue;
    if (event->id.IsNull() || event->id.Length() == 0) FRAME_FAIL(E_FAIL);
    FRAME_CHECK_HR(CoTaskMemStrDup(event->id.get(), event_id));
    FRAME_RETURN();
  }
  TRACE_FRAME(TRACE_LEVEL_WARNING, u"No series event found for %s", ical_uid);
  FRAME_FAIL_NO_ASSERT(E_FAIL);
}

HRESULT CalSyncTask::UpdateEventOnCreateConflict(IMAPIFolder* folder, IMessage* item, const CalendarEvent* event,
                                                 OwnedPtr<Response>* response) {
  FRAME_BEGIN("CalSyncTask::UpdateEventOnCreateConflict", TRACE_CAT_CALENDAR);
  if (response != nullptr) response->Reset();
  FRAME_CHECK_ARG(folder != nullptr && item != nullptr && event != nullptr && response != nullptr);
  const char16_t* key = !event->iCalUID.IsNull() ? event->iCalUID.get() : event->id.get();
  CoTaskMemStringW service_id;
  FRAME_CHECK_HR_NO_ASSERT(GetEventIdFromICalUid(folder, key, service_id.Receive()));
  CoTaskMemStringW calendar_id;
  FRAME_CHECK_HR(CalendarIdOf(folder, &calendar_id));
  OwnedPtr<Response> read;
  FRAME_CHECK_HR(events_->GetEntry(calendar_id.get(), service_id.get(), &read));
  FRAME_CHECK_HR_NO_ASSERT(GetResponseDataHresult(read.get()));
  CalendarEvent* service_raw = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(VCalConnection::GetCalendarEvent(read.get(), &service_raw));
  OwnedPtr<CalendarEvent> service_event(service_raw);
  const HRESULT attendees = controller_->TryTranslateEventAttendees(calendar_id.get(), service_event.get());
  const HRESULT location = controller_->TryUpdateLocationFromResources(service_event.get());
  if (attendees == S_OK || location == S_OK) {
    OwnedPtr<Response> updated;
    FRAME_CHECK_HR(UpdateCalendarEvent(folder, item, service_event.get(), false, &updated));
    response->Reset(updated.Detach());
  } else {
    response->Reset(read.Detach());
  }
  FRAME_RETURN();
}

HRESULT CalSyncTask::ResolveUploadConflict(const char16_t*, IMessage*, IMAPIFolder*, const GUID*) {
  FRAME_BEGIN("CalSyncTask::ResolveUploadConflict", TRACE_CAT_CALENDAR);
  TRACE_FRAME(TRACE_LEVEL_ERROR, u"Resolving an upload conflict needs the calendar download.");
  FRAME_FAIL_NO_ASSERT(E_NOTIMPL);
}
