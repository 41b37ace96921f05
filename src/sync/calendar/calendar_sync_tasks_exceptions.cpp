// The occurrences of an uploaded series: every occurrence Outlook deleted is
// deleted on the service, every changed occurrence is written onto the
// service's instance. An occurrence the controller leaves for later (a
// delete answered 0x10, an exception answered 0x08) does not stop the walk;
// it is noted for the series, which is then reported failed and not marked.
#include <string>

#include "mapi/objects/mapi_types.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/calendar/calendar_sync_tasks.h"
#include "sync/calendar/event_sequence_number.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "vorlix/http/http_client.h"

namespace {

constexpr ULONG kKeepOpenReadOnly = 1;
// The message and the master stay writable after a save because the walk goes on: the master is
// saved again for each later occurrence that is finished.
constexpr ULONG kKeepOpenReadWrite = 2;

}  // namespace

// Keeps the first outcome that carries a response or a failure and ignores the later ones. For
// example, a note of S_OK with a response followed by one of E_FAIL keeps S_OK and that first
// response. Success codes such as S_FALSE are stored as S_OK. The response is taken over, so the
// caller's pointer is empty afterwards.
void CalSyncTask::ExceptionOutcome::Note(HRESULT result, OwnedPtr<Response>* response) {
  later = true;
  if (first_response || FAILED(first_result)) return;
  first_result = FAILED(result) ? result : S_OK;
  if (response != nullptr) first_response.Reset(response->Detach());
}

// Sends the deleted occurrences first, then walks the changed ones. Each changed occurrence ends
// in one of four ways: skipped, left for later through the outcome, marked failed, or marked
// completed. A success return therefore does not mean that everything was uploaded; the caller has
// to look at the outcome as well.
HRESULT CalSyncTask::UploadRecurrenceExceptions(IMAPIFolder* folder, IMessage* master, const CalendarEvent* series,
                                                OutlookToVCalEvent* translator, const GUID* sync_guid,
                                                ExceptionOutcome* outcome) {
  FRAME_BEGIN("CalSyncTask::UploadRecurrenceExceptions", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(folder != nullptr && master != nullptr && series != nullptr && translator != nullptr);
  FRAME_CHECK_ARG(sync_guid != nullptr && outcome != nullptr);
  FRAME_CHECK_ARG(!series->id.IsNull());
  CoTaskMemStringW zone;
  FRAME_CHECK_HR(GetRecurrenceTimeZone(calendar_tags_.get(), master, zone.Receive()));
  FRAME_CHECK_HR_NO_ASSERT(UploadDeletesInRecurringCalendarEvent(master, folder, series, translator, zone.get(),
                                                                 outcome));
  const OwnedPtrArray<TranslatedException>& exceptions = translator->exceptions();
  const unsigned count = exceptions.GetCount();
  for (unsigned i = 0; i < count; ++i) {
    TranslatedException* record = exceptions[i];
    if (record == nullptr || !record->event || !record->message) FRAME_FAIL(E_UNEXPECTED);
    CalendarEvent* event = record->event.get();
    IMessage* message = record->message.get();
    // Ties the exception to the service's series through its id and original start. The old values
    // are cleared first so that nothing from the translation remains beside them.
    event->recurringEventId.Free();
    FRAME_CHECK_HR(SetStringMember(&event->recurringEventId, series->id.get()));
    event->originalStartTime.Reset();
    FRAME_CHECK_HR(event->SetOriginalStartDateTime(&record->originalStart));
    bool updated = false;
    bool second = false;
    bool third = false;
    FRAME_CHECK_HR(controller_->IsEventUpdatedSinceLastSync(message, &updated, &second, &third));
    if (!updated) continue;
    bool defer = false;
    FRAME_CHECK_HR(controller_->DeferUploadingEvent(folder, message, &defer));
    // A deferred occurrence is neither sent nor marked; only the conflict flag tells the caller
    // about it.
    if (defer) {
      outcome->conflict = true;
      continue;
    }
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Uploading exception %llu of %llu.", static_cast<unsigned long long>(i),
                static_cast<unsigned long long>(count));
    OwnedPtr<Response> response;
    const HRESULT result = UploadCalendarEventRetrying(folder, master, message, event, &response);
    // Authorization and network errors are not specific to one occurrence, so the walk ends
    // instead of meeting them again for each one. Occurrences finished earlier have already been
    // saved.
    if (IsAuthorizationError(result) || IsNetworkError(result)) FRAME_FAIL_NO_ASSERT(result);
    uint32_t action = 0;
    FRAME_CHECK_HR(controller_->GetExceptionEventUploadAction(result, response.get(), &action));
    // The action is a set of bits and the order of the tests matters. A conflict to be reported
    // goes before everything else, the report bit covers the other failures, and only an action
    // with neither bit reaches the success steps below.
    if ((action & kCalActionReportConflict) != 0) {
      FRAME_CHECK_HR(listener_->ExceptionUploadFailure(folder, master, series, translator, record, result,
                                                       response.get()));
      outcome->conflict = true;
      continue;
    }
    if ((action & kCalActionReport) != 0) {
      // Here the listener is not told. The item takes over the service's higher sequence number
      // instead, and the conflict flag is set for the series.
      if ((action & kCalActionConflictNoReport) != 0) {
        FRAME_CHECK_HR(HandleInvalidSequenceError(message, event, folder));
        // The saves go from the inside out, message, attachment, master, because in MAPI the save
        // of an embedded object becomes permanent only with the save of its parent.
        FRAME_CHECK_HR(helper_->SaveChanges(message, kKeepOpenReadWrite));
        FRAME_CHECK_HR(helper_->SaveChanges(record->attachment.get(), kKeepOpenReadOnly));
        FRAME_CHECK_HR(helper_->SaveChanges(master, kKeepOpenReadWrite));
        outcome->conflict = true;
      } else {
        FRAME_CHECK_HR(listener_->ExceptionUploadFailure(folder, master, series, translator, record, result,
                                                         response.get()));
      }
      // An occurrence left for later is noted but not marked failed. Note takes the response away,
      // so it must come after the listener has used it.
      if ((action & kCalActionMarkUnhandled) != 0) {
        outcome->Note(result, &response);
      } else {
        FRAME_CHECK_HR(helper_->MarkMessageFailedAndSave(message, sync_guid));
        FRAME_CHECK_HR(helper_->SaveChanges(record->attachment.get(), kKeepOpenReadOnly));
        FRAME_CHECK_HR(helper_->SaveChanges(master, kKeepOpenReadWrite));
      }
      continue;
    }
    CalendarEvent* created_raw = nullptr;
    FRAME_CHECK_HR(VCalConnection::GetCalendarEvent(response.get(), &created_raw));
    OwnedPtr<CalendarEvent> created(created_raw);
    // The sequence has to be on the message before MarkMessageCompletedAndSave, which saves it
    // together with the service's id and etag.
    FRAME_CHECK_HR(WriteBackSequence(created.get(), message));
    FRAME_CHECK_HR(listener_->ExceptionUploadSuccess(folder, master, series, translator, record, response.get()));
    // Stays null when the service's answer has no update time. The pointer reaches into created,
    // which lives until the end of this pass.
    const DateTime* when = created->updated ? &created->updated->value : nullptr;
    FRAME_CHECK_HR(helper_->MarkMessageCompletedAndSave(message, 1, created->id.get(), created->etag.get(), 0, when,
                                                        sync_guid));
    FRAME_CHECK_HR(helper_->SaveChanges(record->attachment.get(), kKeepOpenReadOnly));
    FRAME_CHECK_HR(helper_->SaveChanges(master, kKeepOpenReadWrite));
  }
  FRAME_RETURN();
}

// Builds the service's instance id for each deleted date and deletes that instance. On return
// outcome->deleted holds the ids recorded by earlier attempts plus those deleted now, which lets a
// later attempt skip them. Failed ones are not added and so stay due.
HRESULT CalSyncTask::UploadDeletesInRecurringCalendarEvent(IMessage* master, IMAPIFolder* folder,
                                                           const CalendarEvent* series,
                                                           OutlookToVCalEvent* translator, const char16_t* zone,
                                                           ExceptionOutcome* outcome) {
  FRAME_BEGIN("CalSyncTask::UploadDeletesInRecurringCalendarEvent", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(master != nullptr && folder != nullptr && series != nullptr && translator != nullptr);
  FRAME_CHECK_ARG(zone != nullptr && outcome != nullptr && !series->id.IsNull());
  const OutlookRecurrencePattern* pattern = translator->outlookPattern();
  if (pattern == nullptr) FRAME_FAIL(E_UNEXPECTED);
  DynamicArray<uint32_t> dates;
  FRAME_CHECK_HR(pattern->GetDeletedInstancesDates(&dates));
  // With no deleted dates the stored list is not read either, and outcome->deleted keeps what it
  // held.
  if (dates.GetCount() == 0) FRAME_RETURN();
  CoTaskMemStringW calendar_id;
  FRAME_CHECK_HR(CalendarIdOf(folder, &calendar_id));
  // The occurrences an earlier attempt already deleted are not sent again.
  ULONG done_tag = 0;
  FRAME_CHECK_HR(MigratedSeriesTag(master, kMigratedSeriesDeletesName, &done_tag));
  bool has_done = false;
  CoTaskMemStringW done_text;
  FRAME_CHECK_HR(GetPropertyString(master, done_tag, &has_done, done_text.Receive()));
  if (has_done && !done_text.IsNull()) outcome->deleted = done_text.get();
  for (unsigned i = 0; i < dates.GetCount(); ++i) {
    CoTaskMemStringW instance_id;
    FRAME_CHECK_HR(VCalConnection::BuildInstanceId(pattern->all_day, series->id.get(),
                                                   static_cast<int32_t>(pattern->start_time_offset),
                                                   static_cast<int32_t>(dates[i]), zone, instance_id.Receive(),
                                                   &translator->recurrenceZoneRules()));
    // The closing tab keeps one id from matching the beginning of a longer one: "s_1" is not found
    // in a list holding "s_12" and a tab. As entries are added during the walk, a repeated date is
    // skipped too.
    const std::u16string entry = std::u16string(instance_id.get()) + u'\t';
    if (outcome->deleted.find(entry) != std::u16string::npos) continue;
    OwnedPtr<Response> response;
    const HRESULT deleted = events_->DeleteEntry(calendar_id.get(), instance_id.get(), &response);
    // Without a response there is nothing for the controller to judge, so the walk ends. A failure
    // that came with a response goes on to the checks below.
    if (FAILED(deleted) && !response) FRAME_FAIL_NO_ASSERT(deleted);
    FRAME_CHECK_HR_NO_ASSERT(GetResponseDataHresult(response.get()));
    uint32_t action = 0;
    FRAME_CHECK_HR(controller_->GetExceptionEventDeleteAction(folder, master, series, translator, i, deleted,
                                                              response.get(), &action));
    // This bit is tested apart from the report bit, so one delete can both enter the folder's list
    // and be reported. The list is tab-separated, and an id already in it is not added twice. If
    // the controller gives no list, the step is skipped.
    if ((action & kCalActionMarkUnhandled) != 0) {
      SPropValue* list_raw = nullptr;
      FRAME_CHECK_HR(controller_->GetEventIdDeleteList(folder, &list_raw));
      MAPIBufferPtr list(list_raw);
      if (list_raw != nullptr) {
        StringListHandler handler;
        FRAME_CHECK_HR(handler.Initialize(list_raw->ulPropTag, folder, u"\t"));
        bool listed = false;
        FRAME_CHECK_HR(handler.IsInList(instance_id.get(), &listed));
        if (!listed) FRAME_CHECK_HR(handler.AddToList(instance_id.get(), nullptr));
      }
    }
    if ((action & kCalActionReport) != 0) {
      FRAME_CHECK_HR(listener_->ExceptionDeleteFailure(folder, master, series, translator, i, instance_id.get(),
                                                       deleted, response.get()));
      // If the call itself succeeded but the service refused, the HRESULT is made from the
      // service's status. It is computed before Note, which takes the response away.
      const HRESULT status = HR_VDSTATUS_BASE + static_cast<HRESULT>(response->request_status);
      outcome->Note(FAILED(deleted) ? deleted : status, &response);
    } else {
      if (SUCCEEDED(deleted) && response && response->request_status == VDSTATUS_NOT_FOUND) {
        // Counted as already gone; an instance id the service does not know
        // would leave the occurrence in place, so say which one was sent.
        TRACE_FRAME(TRACE_LEVEL_WARNING, u"Deleted occurrence %s was not found on the service; counted as deleted",
                    instance_id.get());
      }
      FRAME_CHECK_HR(listener_->ExceptionDeleteSuccess(folder, master, series, translator, i, instance_id.get(),
                                                       response.get()));
      // Added only once the listener has accepted the success; if the listener fails, the function
      // returns and the id is not recorded.
      outcome->deleted += entry;
    }
  }
  FRAME_RETURN();
}

// The service already has an instance for every occurrence of a series, so a new exception is sent
// as an update of that instance. The event is changed in place: its id, etag and sequence are
// replaced by the service's before the upload.
HRESULT CalSyncTask::CreateNewException(IMAPIFolder* folder, IMessage* master, IMessage* item, CalendarEvent* event,
                                        OwnedPtr<Response>* response) {
  FRAME_BEGIN("CalSyncTask::CreateNewException", TRACE_CAT_CALENDAR);
  if (response != nullptr) response->Reset();
  FRAME_CHECK_ARG(folder != nullptr && master != nullptr && item != nullptr && event != nullptr);
  FRAME_CHECK_ARG(response != nullptr);
  CoTaskMemStringW instance_id;
  CoTaskMemStringW etag;
  uint32_t sequence = 0;
  FRAME_CHECK_HR_NO_ASSERT(TryGetExceptionDetailsFromEvent(folder, master, event, instance_id.Receive(),
                                                           etag.Receive(), &sequence));
  event->id.Free();
  FRAME_CHECK_HR(SetStringMember(&event->id, instance_id.get()));
  // The old etag goes even if the service gives none, so the update cannot carry one that belongs
  // to another version.
  event->etag.Free();
  if (!etag.IsNull()) FRAME_CHECK_HR(SetStringMember(&event->etag, etag.get()));
  FRAME_CHECK_HR(event->SetSequence(sequence));
  FRAME_CHECK_HR_NO_ASSERT(UpdateCalendarEvent(folder, item, event, false, response));
  FRAME_RETURN();
}

// Asks the service for the instance that matches the event and returns its id, etag and sequence.
// The caller owns both strings. On success the id is set, while the etag may be null; on failure
// both are null and the sequence is 0.
HRESULT CalSyncTask::TryGetExceptionDetailsFromEvent(IMAPIFolder* folder, IMessage* master,
                                                     const CalendarEvent* event, char16_t** instance_id,
                                                     char16_t** etag, uint32_t* sequence) {
  FRAME_BEGIN("CalSyncTask::TryGetExceptionDetailsFromEvent", TRACE_CAT_CALENDAR);
  if (instance_id != nullptr) *instance_id = nullptr;
  if (etag != nullptr) *etag = nullptr;
  if (sequence != nullptr) *sequence = 0;
  FRAME_CHECK_ARG(folder != nullptr && master != nullptr && event != nullptr);
  FRAME_CHECK_ARG(instance_id != nullptr && etag != nullptr && sequence != nullptr);
  CoTaskMemStringW calendar_id;
  FRAME_CHECK_HR(CalendarIdOf(folder, &calendar_id));
  OwnedPtr<Response> response;
  const HRESULT found = events_->TryGetExceptionFromEvent(calendar_id.get(), event, &response);
  FRAME_CHECK_HR_NO_ASSERT(found);
  // S_FALSE passes the check above as a success code, but without an answer there is no instance
  // to update, so it becomes a failure.
  if (found == S_FALSE) FRAME_FAIL(E_FAIL);
  FRAME_CHECK_HR_NO_ASSERT(GetResponseDataHresult(response.get()));
  CalendarFeed* feed_raw = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(VCalConnection::GetCalendarFeed(response.get(), &feed_raw));
  OwnedPtr<CalendarFeed> feed(feed_raw);
  // Exactly one instance is accepted. With none there is nothing to update, and with two or more
  // the right one could not be told.
  if (feed->items.GetCount() != 1 || feed->items[0] == nullptr) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"The service lists %u instances for the exception.", feed->items.GetCount());
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  const CalendarEvent* instance = feed->items[0];
  // The strings belong to the feed, which is freed on return, so they are copied. The out
  // parameters are set only after both copies have succeeded.
  CoTaskMemStringW id_copy;
  CoTaskMemStringW etag_copy;
  if (!instance->id.IsNull()) FRAME_CHECK_HR(id_copy.Assign(instance->id.get()));
  if (!instance->etag.IsNull()) FRAME_CHECK_HR(etag_copy.Assign(instance->etag.get()));
  if (id_copy.IsNull()) FRAME_FAIL(E_FAIL);
  *instance_id = id_copy.Detach();
  *etag = etag_copy.Detach();
  *sequence = instance->sequence;
  FRAME_RETURN();
}

// Fetches the service's version of the item and takes over its sequence number if that is higher.
// The item is only changed, not saved; UploadRecurrenceExceptions saves it afterwards with its
// attachment and master.
HRESULT CalSyncTask::HandleInvalidSequenceError(IMessage* item, const CalendarEvent* event, IMAPIFolder* folder) {
  FRAME_BEGIN("CalSyncTask::HandleInvalidSequenceError", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(item != nullptr && folder != nullptr && event != nullptr);
  CoTaskMemStringW calendar_id;
  FRAME_CHECK_HR(CalendarIdOf(folder, &calendar_id));
  CoTaskMemStringW id;
  const HRESULT found = controller_->TryGetEventId(item, id.Receive());
  FRAME_CHECK_HR(found);
  // An item without a stored event id gives a success code other than S_OK, and without the id
  // nothing can be fetched.
  if (found != S_OK) FRAME_FAIL(E_UNEXPECTED);
  OwnedPtr<Response> response;
  FRAME_CHECK_HR(events_->GetEntry(calendar_id.get(), id.get(), &response));
  CalendarEvent* service_raw = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(VCalConnection::GetCalendarEvent(response.get(), &service_raw));
  OwnedPtr<CalendarEvent> service_event(service_raw);
  // The number is only ever raised. A local 2 against the service's 5 is written back, while a
  // local 5 against 5 or 4 leaves the item as it is.
  if (event->sequence >= service_event->sequence) FRAME_RETURN();
  FRAME_CHECK_HR(WriteBackSequence(service_event.get(), item));
  FRAME_RETURN();
}
