// A create the service refused because the calendar already holds the
// iCalUID: with translation of conflicting events on, or when an earlier
// attempt sent the item's create (a run stopped before it recorded the
// answer) or created its series and left occurrences undone, the service's
// series is adopted (its attendees and resources translated and put back when they
// changed) and the upload goes on as after a successful create. An update
// conflict the controller lets resolve: the service's version is written
// into the item through the download (or the item goes when the service no
// longer has the event).
#include <string_view>

#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/calendar/calendar_sync_tasks.h"
#include "sync/calendar/global_object_id_helper.h"
#include "utilities/wintz.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

namespace {

// The zone of a machine whose zone has no Olson id.
constexpr char16_t kFallbackZone[] = u"Etc/UTC";

}  // namespace

// Finds the service's series by its iCalUID. A series and its changed occurrences share that id,
// so the lookup can list several entries; the first one without an original start time is the
// series. When only occurrences are listed the method fails, since an occurrence's id must not
// stand for the whole series.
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
    // A series without an id ends the search with an error; it is not passed over like an
    // occurrence.
    if (event->id.IsNull() || event->id.Length() == 0) FRAME_FAIL(E_FAIL);
    // Copied because the feed owns the event and is released on return.
    FRAME_CHECK_HR(CoTaskMemStrDup(event->id.get(), event_id));
    FRAME_RETURN();
  }
  TRACE_FRAME(TRACE_LEVEL_WARNING, u"No series event found for %s", ical_uid);
  FRAME_FAIL_NO_ASSERT(E_FAIL);
}

// The number behind a named property can differ from one store to another, so the tag is asked of
// the item itself each time and not kept.
HRESULT MigratedSeriesTag(IMessage* item, const char16_t* name, ULONG* tag) {
  return GetNamedPropertyTag(item, &kOwnPropertySet, name, PT_UNICODE, tag);
}

// Either mark is enough: the one NoteCreateSent writes, or the series id from
// KeepUnfinishedSeries. A mark that cannot be looked up or read counts as missing, so the answer
// is then false and no error is raised.
bool CalSyncTask::CreatedByAnEarlierAttempt(IMessage* item) {
  for (const char16_t* name : {kMigratedCreateSentName, kMigratedSeriesIdName}) {
    ULONG tag = 0;
    bool found = false;
    CoTaskMemStringW value;
    if (SUCCEEDED(MigratedSeriesTag(item, name, &tag)) &&
        SUCCEEDED(GetPropertyString(item, tag, &found, value.Receive())) && found && !value.IsNull() &&
        value.Length() > 0) {
      return true;
    }
  }
  return false;
}

// Handles an item that an earlier run recorded as migrated but did not stamp with its event id.
// Each condition that does not hold returns success with finished still false, which tells the
// caller to go on with the usual upload. Finished turns true only after the item is saved with the
// series' id and the listener has been told.
HRESULT CalSyncTask::FinishEventRecordedEarlier(IMAPIFolder* folder, IMessage* item, const GUID* sync_guid,
                                               bool* finished) {
  FRAME_BEGIN("CalSyncTask::FinishEventRecordedEarlier", TRACE_CAT_CALENDAR);
  if (finished != nullptr) *finished = false;
  FRAME_CHECK_ARG(folder != nullptr && item != nullptr && sync_guid != nullptr && finished != nullptr);
  // Without a mark of an earlier attempt the method ends here, so an ordinary item costs no extra
  // request to the service.
  if (controller_->IsDownloadEnabled() || !CreatedByAnEarlierAttempt(item)) FRAME_RETURN();
  CoTaskMemStringW service_id;
  const HRESULT tied = controller_->TryGetEventId(item, service_id.Receive());
  FRAME_CHECK_HR(tied);
  // An item that already has its event id needs no stamp.
  if (tied == S_OK) FRAME_RETURN();
  bool recorded = false;
  FRAME_CHECK_HR(listener_->MainEventRecordedEarlier(item, &recorded));
  if (!recorded) FRAME_RETURN();
  GlobalObjectIdHelper identity;
  const HRESULT has_identity = identity.TryInitializeFromMessage(item, calendar_tags_.get());
  FRAME_CHECK_HR(has_identity);
  // Without a global object id there is no iCalUID to search for.
  if (has_identity == S_FALSE) FRAME_RETURN();
  CoTaskMemStringW ical_uid;
  FRAME_CHECK_HR(identity.GetVCalUid(ical_uid.Receive()));
  CoTaskMemStringW calendar_id;
  FRAME_CHECK_HR(CalendarIdOf(folder, &calendar_id));
  // A lookup that fails leaves the item to the usual upload, which meets
  // and reports the same failure.
  OwnedPtr<Response> response;
  if (FAILED(events_->GetEntriesByICalUid(calendar_id.get(), ical_uid.get(), &response)) || !response ||
      FAILED(GetResponseDataHresult(response.get())) || response->request_status != VDSTATUS_OK) {
    FRAME_RETURN();
  }
  CalendarFeed* feed_raw = nullptr;
  if (FAILED(VCalConnection::GetCalendarFeed(response.get(), &feed_raw))) FRAME_RETURN();
  OwnedPtr<CalendarFeed> feed(feed_raw);
  // Points into the feed, so the feed has to live until the item is stamped.
  const CalendarEvent* series = nullptr;
  for (uint32_t i = 0; i < feed->items.GetCount() && series == nullptr; ++i) {
    const CalendarEvent* event = feed->items[i];
    // Unlike in GetEventIdFromICalUid, an entry without an id is passed over here and does not
    // cause a failure.
    if (event != nullptr && !event->originalStartTime && !event->id.IsNull() && event->id.Length() > 0) {
      series = event;
    }
  }
  // Without its series on the service the item is uploaded as any other.
  if (series == nullptr) FRAME_RETURN();
  TRACE_FRAME(TRACE_LEVEL_WARNING, u"An earlier run recorded the item of %s migrated before it was stamped; it is "
              u"stamped from the service's series %s and not migrated again.", ical_uid.get(), series->id.get());
  // The marks are removed from the open item only. The save inside the next call stores the
  // removal together with the stamp, so a run that stops in between still finds the marks the next
  // time.
  FRAME_CHECK_HR(ForgetEarlierAttempts(item));
  // Stays null when the service gave no time of the last update.
  const DateTime* updated = series->updated ? &series->updated->value : nullptr;
  FRAME_CHECK_HR(
      helper_->MarkMessageCompletedAndSave(item, 1, series->id.get(), series->etag.get(), 0, updated, sync_guid));
  // Told last, so the listener does not count an item whose stamp could not be saved.
  FRAME_CHECK_HR(listener_->MainEventFinishedEarlier(item));
  *finished = true;
  FRAME_RETURN();
}

// Leaves a mark on the item naming the calendar its create goes to. CreatedByAnEarlierAttempt
// finds it in a later run.
HRESULT CalSyncTask::NoteCreateSent(IMessage* item, const char16_t* calendar_id) {
  FRAME_BEGIN("CalSyncTask::NoteCreateSent", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(item != nullptr && calendar_id != nullptr && calendar_id[0] != u'\0');
  ULONG tag = 0;
  FRAME_CHECK_HR(MigratedSeriesTag(item, kMigratedCreateSentName, &tag));
  bool found = false;
  CoTaskMemStringW noted;
  FRAME_CHECK_HR(GetPropertyString(item, tag, &found, noted.Receive()));
  // A retried create was noted by its first attempt.
  if (found && !noted.IsNull() && std::u16string_view(noted.get()) == calendar_id) FRAME_RETURN();
  // A mark for another calendar is replaced: an item noted for calendar A and now sent to B ends
  // up holding B.
  FRAME_CHECK_HR(SetPropertyString(item, tag, calendar_id));
  // The mark has to reach the store, as one held only by the open item would be lost when the run
  // stops. The item stays writable for the steps that follow.
  FRAME_CHECK_HR(helper_->SaveChanges(item, KEEP_OPEN_READWRITE));
  FRAME_RETURN();
}

// Records a series that was created but whose occurrences are not all done, so a later run can
// take it up again. Both values are set before the single save, so the stored series id and the
// deletes belong to the same attempt. The deletes may be empty; the series id alone is what marks
// the item.
HRESULT CalSyncTask::KeepUnfinishedSeries(IMessage* item, const char16_t* series_id, const std::u16string& deleted) {
  FRAME_BEGIN("CalSyncTask::KeepUnfinishedSeries", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(item != nullptr && series_id != nullptr);
  ULONG id_tag = 0;
  ULONG deleted_tag = 0;
  FRAME_CHECK_HR(MigratedSeriesTag(item, kMigratedSeriesIdName, &id_tag));
  FRAME_CHECK_HR(MigratedSeriesTag(item, kMigratedSeriesDeletesName, &deleted_tag));
  FRAME_CHECK_HR(SetPropertyString(item, id_tag, series_id));
  FRAME_CHECK_HR(SetPropertyString(item, deleted_tag, deleted.c_str()));
  // Kept open for the marks written after it.
  FRAME_CHECK_HR(helper_->SaveChanges(item, KEEP_OPEN_READWRITE));
  FRAME_RETURN();
}

// Changes only the open item; the caller has to save it, as FinishEventRecordedEarlier does
// through the stamp.
HRESULT CalSyncTask::ForgetEarlierAttempts(IMessage* item) {
  FRAME_BEGIN("CalSyncTask::ForgetEarlierAttempts", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(item != nullptr);
  SizedSPropTagArray<3> tags{3, {}};
  // The array size, its count and the loop limit are all 3 and must grow together with this list.
  const char16_t* names[] = {kMigratedCreateSentName, kMigratedSeriesIdName, kMigratedSeriesDeletesName};
  for (ULONG i = 0; i < 3; ++i) FRAME_CHECK_HR(MigratedSeriesTag(item, names[i], &tags.aulPropTag[i]));
  // No problem list is asked for, so an item that carries only one or two of the marks is no
  // failure.
  FRAME_CHECK_HR(item->DeleteProps(tags.get(), nullptr));
  FRAME_RETURN();
}

// Turns a refused create into an answer the upload can go on with. The response is either the
// service's series as read, or the answer to the update when attendees or location had to be
// changed first.
HRESULT CalSyncTask::UpdateEventOnCreateConflict(IMAPIFolder* folder, IMessage* item, const CalendarEvent* event,
                                                 OwnedPtr<Response>* response) {
  FRAME_BEGIN("CalSyncTask::UpdateEventOnCreateConflict", TRACE_CAT_CALENDAR);
  if (response != nullptr) response->Reset();
  FRAME_CHECK_ARG(folder != nullptr && item != nullptr && event != nullptr && response != nullptr);
  // An event without an iCalUID is searched for by its own id, since the lookup refuses a missing
  // key.
  const char16_t* key = !event->iCalUID.IsNull() ? event->iCalUID.get() : event->id.get();
  CoTaskMemStringW service_id;
  FRAME_CHECK_HR_NO_ASSERT(GetEventIdFromICalUid(folder, key, service_id.Receive()));
  CoTaskMemStringW calendar_id;
  FRAME_CHECK_HR(CalendarIdOf(folder, &calendar_id));
  OwnedPtr<Response> read;
  // The series is read by its id so that the answer handed back below holds one event and not a
  // feed.
  FRAME_CHECK_HR(events_->GetEntry(calendar_id.get(), service_id.get(), &read));
  FRAME_CHECK_HR_NO_ASSERT(GetResponseDataHresult(read.get()));
  CalendarEvent* service_raw = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(VCalConnection::GetCalendarEvent(read.get(), &service_raw));
  OwnedPtr<CalendarEvent> service_event(service_raw);
  // Both calls are made before either result is tested. Joined in one condition, a change of the
  // attendees would skip the resources.
  const HRESULT attendees = controller_->TryTranslateEventAttendees(calendar_id.get(), service_event.get());
  const HRESULT location = controller_->TryUpdateLocationFromResources(service_event.get());
  // Only S_OK counts as a change. With S_FALSE for the attendees and S_OK for the location the
  // update is sent; a failure of either call counts as no change and does not stop the upload.
  if (attendees == S_OK || location == S_OK) {
    OwnedPtr<Response> updated;
    FRAME_CHECK_HR(UpdateCalendarEvent(folder, item, service_event.get(), false, &updated));
    response->Reset(updated.Detach());
  } else {
    response->Reset(read.Detach());
  }
  FRAME_RETURN();
}

// Lets the service's version win over the local item. A tied single event is read by its id,
// anything else through its iCalUID. The item is then deleted when the service answers not found,
// or overwritten from the event otherwise.
HRESULT CalSyncTask::ResolveUploadConflict(const char16_t* display_name, IMessage* item, IMAPIFolder* folder,
                                           const GUID* sync_guid) {
  FRAME_BEGIN("CalSyncTask::ResolveUploadConflict", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(display_name != nullptr && display_name[0] != u'\0' && item != nullptr && folder != nullptr &&
                  sync_guid != nullptr);
  CoTaskMemStringW calendar_id;
  FRAME_CHECK_HR_NO_ASSERT(CalendarIdOf(folder, &calendar_id));
  CoTaskMemStringW service_id;
  const HRESULT tied = controller_->TryGetEventId(item, service_id.Receive());
  FRAME_CHECK_HR(tied);
  bool single = false;
  if (tied == S_OK && !service_id.IsNull()) {
    bool present = false;
    bool recurring = false;
    FRAME_CHECK_HR(GetPropertyBool(item, calendar_tags_->PR_APPOINTMENT_RECURRING, &present, &recurring));
    // A missing recurrence property means a single event. An item without an event id never gets
    // here, so it is looked up like a series.
    single = !present || !recurring;
  }
  OwnedPtr<Response> response;
  if (single) {
    FRAME_CHECK_HR_NO_ASSERT(events_->GetEntry(calendar_id.get(), service_id.get(), &response));
  } else {
    // A series (or an item never tied) is looked up by its iCalUID.
    GlobalObjectIdHelper identity;
    const HRESULT has_identity = identity.TryInitializeFromMessage(item, calendar_tags_.get());
    FRAME_CHECK_HR(has_identity);
    if (has_identity == S_FALSE) FRAME_FAIL_NO_ASSERT(E_FAIL);
    CoTaskMemStringW ical_uid;
    FRAME_CHECK_HR(identity.GetVCalUid(ical_uid.Receive()));
    FRAME_CHECK_HR_NO_ASSERT(events_->GetEntriesByICalUid(calendar_id.get(), ical_uid.get(), &response));
  }
  // The request came back, so the service was reached even if the status below turns out to be an
  // error.
  helper_->NotifyServerReached();
  FRAME_CHECK_HR_NO_ASSERT(GetResponseDataHresult(response.get()));
  // Has to come before the general status check, which would turn a missing event into a failure
  // and leave the item in place.
  if (response->request_status == VDSTATUS_NOT_FOUND) {
    // The listener gets the item while it still exists.
    listener_->DownloadItemOverwriting(true, false, item);
    FRAME_CHECK_HR(DeleteMessage(nullptr, item, folder));
    FRAME_RETURN();
  }
  if (response->request_status != VDSTATUS_OK) {
    FRAME_FAIL_NO_ASSERT(HR_VDSTATUS_BASE + static_cast<HRESULT>(response->request_status));
  }
  CoTaskMemStringW zone;
  const HRESULT has_zone = WinTZ::TryGetCurrentOlsonId(zone.Receive());
  FRAME_CHECK_HR(has_zone);
  // S_FALSE passes the check above, so a machine without an Olson id goes on with the fallback
  // zone.
  if (has_zone == S_FALSE || zone.IsNull()) FRAME_CHECK_HR(zone.Assign(kFallbackZone));
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Writing the service's version with time zone %s", zone.get());
  // One owner for each shape of answer. The event pointer below refers into whichever is filled,
  // so both must outlive the call that writes the item.
  OwnedPtr<CalendarEvent> single_event;
  OwnedPtr<CalendarFeed> feed;
  CalendarEvent* event = nullptr;
  if (single) {
    CalendarEvent* raw = nullptr;
    FRAME_CHECK_HR_NO_ASSERT(VCalConnection::GetCalendarEvent(response.get(), &raw));
    single_event.Reset(raw);
    event = raw;
  } else {
    CalendarFeed* raw = nullptr;
    FRAME_CHECK_HR_NO_ASSERT(VCalConnection::GetCalendarFeed(response.get(), &raw));
    feed.Reset(raw);
    for (unsigned i = 0; i < feed->items.GetCount() && event == nullptr; ++i) {
      if (feed->items[i] != nullptr && !feed->items[i]->originalStartTime) event = feed->items[i];
    }
    // Only occurrences listed: there is no series to write into the item.
    if (event == nullptr) FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  bool failed = false;
  FRAME_CHECK_HR_NO_ASSERT(
      HandleCalendarEventWithExistingMessage(display_name, item, event, folder, zone.get(), sync_guid, &failed));
  // The write can return success and still report the item as failed. The failure is then saved on
  // the item with this sync's GUID, and the conflict counts as unresolved.
  if (failed) {
    FRAME_CHECK_HR(helper_->MarkMessageFailedAndSave(item, sync_guid));
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  FRAME_RETURN();
}
