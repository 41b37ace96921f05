// One calendar folder's upload: its calendar, every appointment the
// controller hands out (translated, created or updated with bounded
// retries, then its deleted occurrences and exceptions) and the folder's
// delete list. A series is reported only after its occurrences: one left
// for later (or whose walk failed) is reported failed and not marked, so a
// later run completes it. A folder whose calendar cannot be made reports
// each of its appointments failed in the same way: untried, they are still
// the folder's failures.
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/message_iterators.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/calendar/calendar_sync_tasks.h"
#include "sync/calendar/event_sequence_number.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "vorlix/http/http_client.h"

namespace {

// The translation's warning: the event is uploaded all the same.
constexpr HRESULT kTranslationWarning = MakeHresult(0x800410CC);
// UploadAndResolveEvent starts its kind variable at -1, so an item whose kind was never read
// cannot pass for this value.
constexpr int kAppointmentMessageKind = 0;

// Splits failures into two classes for the whole upload. An authorization or network error would
// meet the next item too, so the callers stop the folder on it. Other failures cost one item, and
// the walk goes on.
bool EndsFolder(HRESULT hr) { return IsAuthorizationError(hr) || IsNetworkError(hr); }

// The HRESULT form of a response's status (S_OK for OK or no response).
HRESULT StatusHresult(const VCalConnection::ResponseData* response) {
  // Looks at request_status alone. A caller that gets S_OK therefore can't tell a missing response
  // from an accepted one, and pairs this value with the call's own HRESULT.
  if (response == nullptr || response->request_status == VDSTATUS_OK) return S_OK;
  return HR_VDSTATUS_BASE + static_cast<HRESULT>(response->request_status);
}

}  // namespace

// Works in a fixed order: the calendar first, since the items need its id, then the items, then
// the delete list. A failed update of an existing calendar or a failure of single items is kept
// and returned only at the end, so it holds up neither the other items nor the deletes. A folder
// that is read-only, or met after a stop request, returns success with nothing reported to the
// listener.
HRESULT CalSyncTask::UploadAllChangesInFolder(IMAPIFolder* folder) {
  FRAME_BEGIN("CalSyncTask::UploadAllChangesInFolder", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(folder != nullptr);
  if (helper_->IsTaskStopped(this)) FRAME_RETURN();
  bool read_only = false;
  FRAME_CHECK_HR(controller_->IsReadOnlyCalendar(folder, &read_only));
  if (read_only) FRAME_RETURN();
  GUID sync_guid{};
  FRAME_CHECK_HR(controller_->ConfigureCalendarForUpload(folder, &sync_guid));
  HRESULT calendar_result = S_OK;
  // Copy mode puts the items into another MAPI folder, so no calendar is looked up, updated or
  // created for it.
  if (!controller_->IsCopyModeEnabled()) {
    bool found = false;
    CoTaskMemStringW calendar_id;
    FRAME_CHECK_HR(controller_->GetCalendarId(folder, &found, calendar_id.Receive()));
    if (found) {
      bool updated = false;
      bool second = false;
      FRAME_CHECK_HR(controller_->IsFolderUpdatedSinceLastSync(folder, &updated, &second));
      if (updated) {
        calendar_result = UploadExistingCalendar(folder);
        // The mark is cleared on exactly S_OK. With a failure or any other success code it stays
        // set, and the next run sends the calendar's own data again.
        if (calendar_result == S_OK) FRAME_CHECK_HR(controller_->ClearFolderUpdatedSinceLastSync(folder));
      }
    } else {
      CoTaskMemStringW created;
      const HRESULT made = UploadNewCalendar(folder, created.Receive());
      // Without a calendar no item can be sent, so neither the item walk nor the delete walk runs.
      // The caller gets the calendar's error, and trouble while reporting the items is only traced
      // so that it can't replace that error.
      if (FAILED(made)) {
        const HRESULT reported = ReportFolderNotUploaded(folder, made);
        if (FAILED(reported)) {
          TRACE_FRAME(TRACE_LEVEL_ERROR, u"The items of a folder without its calendar were not reported: 0x%.8x",
                      static_cast<unsigned>(reported));
        }
        FRAME_FAIL_NO_ASSERT(made);
      }
    }
  }
  const HRESULT items_result = UploadChangesInFolder(folder, &sync_guid);
  // The deletes would meet the same authorization or network error, so they are not tried.
  if (EndsFolder(items_result)) FRAME_FAIL_NO_ASSERT(items_result);
  const HRESULT delete_result = UploadDeletesInFolder(folder, &sync_guid);
  // One code is returned for up to three failures, in this order: deletes, items, calendar. If one
  // appointment failed and the delete list failed as well, the caller sees the delete list's
  // error.
  if (FAILED(delete_result)) FRAME_FAIL_NO_ASSERT(delete_result);
  if (FAILED(items_result)) FRAME_FAIL_NO_ASSERT(items_result);
  if (FAILED(calendar_result)) FRAME_FAIL_NO_ASSERT(calendar_result);
  FRAME_RETURN();
}

// Walks the items and gives each to CopyMessage or UploadAndResolveEvent. After
// FolderUploadStarting has succeeded, every way out passes through FolderUploadEnding, which the
// listener relies on to close the folder. Keep that pairing when adding a return.
HRESULT CalSyncTask::UploadChangesInFolder(IMAPIFolder* folder, const GUID* sync_guid) {
  FRAME_BEGIN("CalSyncTask::UploadChangesInFolder", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(folder != nullptr && sync_guid != nullptr);
  if (helper_->IsTaskStopped(this)) FRAME_RETURN();
  CoTaskMemStringW display_name;
  FRAME_CHECK_HR(GetPropertyString(folder, PR_DISPLAY_NAME_W, display_name.Receive()));
  bool found = false;
  CoTaskMemStringW session_id;
  // The stored session id is optional: if it can't be read or was never saved, the upload goes on
  // without it.
  if (SUCCEEDED(controller_->GetVCalSessionId(folder, &found, session_id.Receive())) && found) {
    events_->UpdateSessionId(session_id.get());
  }
  RefPtr<IMessageIterator> items;
  FRAME_CHECK_HR(controller_->GetEventsForUpload(folder, items.Receive()));
  FRAME_CHECK_HR(listener_->FolderUploadStarting(folder, items.get()));
  RefPtr<IMAPIFolder> copy_target;
  const bool copy_mode = controller_->IsCopyModeEnabled();
  if (copy_mode) {
    const HRESULT hr = helper_->GetCopyTargetFolder(folder, copy_target.Receive());
    if (FAILED(hr)) {
      listener_->FolderUploadEnding(folder, hr);
      FRAME_FAIL(hr);
    }
  }
  // Two codes are kept apart. remembered holds the latest failure of a single item, and result
  // holds what the walk itself met. With items that end in failure A, success and failure B, the
  // walk completes and the folder ends with B.
  HRESULT remembered = S_OK;
  HRESULT result = S_OK;
  bool complete = false;
  bool stopped = false;
  for (;;) {
    bool has_current = false;
    result = items->MoveNext(&has_current);
    if (FAILED(result)) break;
    if (!has_current) {
      complete = true;
      break;
    }
    // Asked only once MoveNext has found another item. A stop request that arrives after the last
    // item therefore still counts as a complete folder.
    if (helper_->IsTaskStopped(this)) {
      stopped = true;
      break;
    }
    HRESULT hr = S_OK;
    if (copy_mode) {
      RefPtr<IMessage> item;
      result = items->GetCurrent(false, item.Receive());
      if (FAILED(result)) break;
      hr = CopyMessage(copy_target.get(), item.get());
    } else {
      SRow* row = nullptr;
      // Only the row is taken here. UploadAndResolveEvent opens the message itself from the row's
      // entry id, as it may have to open it more than once.
      result = items->GetCurrentRow(&row);
      if (FAILED(result)) break;
      hr = UploadAndResolveEvent(display_name.get(), folder, *row, sync_guid);
    }
    if (EndsFolder(hr)) {
      result = hr;
      break;
    }
    if (FAILED(hr)) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Failed to upload calendar event with hr=0x%.8x", static_cast<unsigned>(hr));
      remembered = hr;
    }
  }
  if (complete) {
    // The walk's result is success at this point, so the remembered item failure, if there is one,
    // becomes the folder's result. The session id is stored only when no item failed.
    result = remembered;
    if (SUCCEEDED(remembered)) {
      CoTaskMemStringW kept;
      if (SUCCEEDED(events_->TryGetSessionId(kept.Receive())) && !kept.IsNull() && kept.get()[0] != u'\0') {
        controller_->SetVCalSessionId(folder, kept.get());
      }
    }
  } else if (SUCCEEDED(result)) {
    // The caller gets S_OK for a stopped folder, while the listener is told HR_RUN_HALTED below.
    // UploadAllChangesInFolder therefore doesn't treat the stop as an error and goes on to its
    // delete step.
    result = S_OK;  // stopped
  } else if (EndsFolder(result) && !copy_mode) {
    // The items after the one the end met are counted, not left out.
    const HRESULT reported = ReportItemsNotReached(folder, items.get(), result);
    // Traced only, so that the error which ended the folder remains the one returned.
    if (FAILED(reported)) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"The items the upload did not reach were not all reported: 0x%.8x",
                  static_cast<unsigned>(reported));
    }
  }
  // A folder a stop request left unfinished ends with the stop's code: a
  // folder short of items never ends with the code of success.
  listener_->FolderUploadEnding(folder, stopped ? HR_RUN_HALTED : result);
  if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
  FRAME_RETURN();
}

// Continues with the iterator the upload was using, from where it stands, so the items already
// handled are not reported again. The iterator can't be used for another walk of the folder
// afterwards.
HRESULT CalSyncTask::ReportItemsNotReached(IMAPIFolder* folder, IMessageIterator* items, HRESULT ended) {
  FRAME_BEGIN("CalSyncTask::ReportItemsNotReached", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(folder != nullptr && items != nullptr && FAILED(ended));
  FRAME_CHECK_HR(ForEachRemainingMessage(
      items, [&](IMessage* item) { return listener_->MainEventNotReached(folder, item, ended); }));
  FRAME_RETURN();
}

// Reports a whole folder whose upload never began because an earlier error ended the run. It opens
// its own item query and its own start and end pair. Folders in copy mode or with a read-only
// calendar return success without a report; a read-only one would have had nothing uploaded
// anyway.
HRESULT CalSyncTask::ReportFolderNotReached(IMAPIFolder* folder, HRESULT ended) {
  FRAME_BEGIN("CalSyncTask::ReportFolderNotReached", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(folder != nullptr && FAILED(ended));
  if (controller_->IsCopyModeEnabled()) FRAME_RETURN();
  bool read_only = false;
  FRAME_CHECK_HR(controller_->IsReadOnlyCalendar(folder, &read_only));
  if (read_only) FRAME_RETURN();
  RefPtr<IMessageIterator> items;
  FRAME_CHECK_HR(controller_->GetEventsForUpload(folder, items.Receive()));
  FRAME_CHECK_HR(listener_->FolderUploadStarting(folder, items.get()));
  const HRESULT walk = ReportItemsNotReached(folder, items.get(), ended);
  // Sent before the walk's result is checked, so the listener sees the folder closed even when
  // reporting broke off halfway.
  listener_->FolderUploadEnding(folder, ended);
  FRAME_CHECK_HR(walk);
  FRAME_RETURN();
}

// Unlike ReportFolderNotReached, this counts each item as started and failed, not as left
// unreached. The listener gets a null translator with every failure because no item was
// translated, so its handler has to cope with that.
HRESULT CalSyncTask::ReportFolderNotUploaded(IMAPIFolder* folder, HRESULT result) {
  FRAME_BEGIN("CalSyncTask::ReportFolderNotUploaded", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(folder != nullptr && FAILED(result));
  RefPtr<IMessageIterator> items;
  FRAME_CHECK_HR(controller_->GetEventsForUpload(folder, items.Receive()));
  FRAME_CHECK_HR(listener_->FolderUploadStarting(folder, items.get()));
  // The answer the items share: the calendar's status when the service gave
  // one, else none (a failure of this side).
  Response answer;
  // A result that doesn't convert to a service status leaves VDSTATUS_OK in the answer, so the
  // listener must take the failure from the HRESULT and not from the answer. All items get a
  // pointer to this one local object, which is valid only until the method returns.
  VDSTATUS status = VDSTATUS_OK;
  answer.request_status = SUCCEEDED(VDataStatusHelper::HresultToVDataStatus(result, &status)) ? status : VDSTATUS_OK;
  HRESULT walk = S_OK;
  for (;;) {
    bool has_current = false;
    walk = items->MoveNext(&has_current);
    if (FAILED(walk) || !has_current) break;
    RefPtr<IMessage> item;
    walk = items->GetCurrent(true, item.Receive());
    // Each step runs only if the one before it succeeded, and the first failure ends the walk. The
    // ending notice below is sent in either case.
    if (SUCCEEDED(walk)) walk = listener_->MainEventProcessingStarted(item.get());
    if (SUCCEEDED(walk)) walk = listener_->MainEventUploadFailure(folder, item.get(), nullptr, result, &answer);
    if (FAILED(walk)) break;
  }
  listener_->FolderUploadEnding(folder, result);
  FRAME_CHECK_HR(walk);
  FRAME_RETURN();
}

// The listener is told about both outcomes. The copy's error is then returned as well, so that
// UploadChangesInFolder remembers it or, for an authorization or network error, ends the folder.
HRESULT CalSyncTask::CopyMessage(IMAPIFolder* target, IMessage* item) {
  FRAME_BEGIN("CalSyncTask::CopyMessage", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(item != nullptr);
  RefPtr<IMessage> copy;
  const HRESULT hr = helper_->CopyMessage(item, target, copy.Receive());
  if (FAILED(hr)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Can't copy calendar with hr=0x%.8x", static_cast<unsigned>(hr));
    FRAME_CHECK_HR(listener_->MainEventCopyFailure(item, hr));
    FRAME_FAIL_NO_ASSERT(hr);
  }
  FRAME_CHECK_HR(listener_->MainEventCopySuccess(item));
  FRAME_RETURN();
}

// Takes one item through at most two passes of open, upload and conflict resolution. Each pass
// opens the message afresh and asks again whether it still needs uploading, so a change made by
// the previous pass or by someone else is seen. An item that is gone, is not an appointment or has
// no changes returns success without an upload.
HRESULT CalSyncTask::UploadAndResolveEvent(const char16_t* display_name, IMAPIFolder* folder, const SRow& row,
                                           const GUID* sync_guid) {
  FRAME_BEGIN("CalSyncTask::UploadAndResolveEvent", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(display_name != nullptr && display_name[0] != u'\0');
  FRAME_CHECK_ARG(folder != nullptr && sync_guid != nullptr);
  const SBinary* entry_id = nullptr;
  for (ULONG i = 0; i < row.cValues; ++i) {
    // The full tag is compared, type included. When MAPI can't supply a column it returns it with
    // the error type, so such an entry id doesn't match and ends as not found. The pointer leads
    // into the row's own memory, so the row has to stay valid through both passes.
    if (row.lpProps[i].ulPropTag == PR_ENTRYID) entry_id = &row.lpProps[i].Value.bin;
  }
  if (entry_id == nullptr) FRAME_FAIL_NO_ASSERT(MAPI_E_NOT_FOUND);
  const auto open = [&](RefPtr<IMessage>* item) -> HRESULT {
    ULONG type = 0;
    RefPtr<IUnknown> object;
    // Opened for modification because the upload later writes its marks to this message and saves
    // it. An entry that turns out to be something other than a message is answered like a missing
    // one, which the caller of this lambda treats as gone.
    const HRESULT hr = folder->OpenEntry(entry_id->cb, reinterpret_cast<const ENTRYID*>(entry_id->lpb),
                                         &IID_IMessage, MAPI_MODIFY, &type, object.Receive());
    if (FAILED(hr)) return hr;
    if (type != MAPI_MESSAGE) return MAPI_E_NOT_FOUND;
    item->Attach(static_cast<IMessage*>(object.Detach()));
    return S_OK;
  };
  for (int pass = 0; pass < 2; ++pass) {
    RefPtr<IMessage> item;
    HRESULT read = open(&item);
    if (read == MAPI_E_NOT_FOUND) FRAME_RETURN();  // gone since the query
    int kind = -1;
    if (SUCCEEDED(read)) read = GetMessageKind(item.get(), &kind);
    bool updated = false;
    bool second = false;
    bool third = false;
    if (SUCCEEDED(read) && kind == kAppointmentMessageKind) {
      read = controller_->IsEventUpdatedSinceLastSync(item.get(), &updated, &second, &third);
    }
    if (FAILED(read)) {
      // The folder lists the item but the store cannot give it: it fails
      // alone, named by its row, before any upload of it started.
      if (pass == 0) FRAME_CHECK_HR(listener_->MainEventUnreadable(folder, row, read));
      FRAME_FAIL_NO_ASSERT(read);
    }
    if (kind != kAppointmentMessageKind) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Skipping message type %I64u", static_cast<unsigned long long>(kind));
      FRAME_RETURN();
    }
    // This also ends the second pass when the item no longer counts as changed after the first.
    if (!updated) FRAME_RETURN();
    bool defer = false;
    FRAME_CHECK_HR(controller_->DeferUploadingEvent(folder, item.get(), &defer));
    // A deferred event isn't uploaded in this pass, yet it still goes on to conflict resolution
    // below if that is allowed.
    if (defer) {
      FRAME_CHECK_HR(listener_->MainEventUploadSkipped(folder, item.get()));
    } else {
      bool conflict = false;
      OwnedPtr<Response> response;
      FRAME_CHECK_HR_NO_ASSERT(UploadCalendarEventWithExceptions(folder, item.get(), sync_guid, &conflict, &response));
      // The upload alone settles the item only if it met no conflict and the third flag is unset.
      // With the flag set, the item goes on to resolution even after a successful upload.
      if (!conflict && !third) FRAME_RETURN();
    }
    bool allowed = false;
    FRAME_CHECK_HR(controller_->ConflictResolutionAllowed(&allowed));
    if (allowed) {
      // Opened again so that the resolution works on what the store holds now, including what the
      // upload has just saved, and not on the object the upload used.
      RefPtr<IMessage> again;
      FRAME_CHECK_HR(open(&again));
      const HRESULT resolved = ResolveUploadConflict(display_name, again.get(), folder, sync_guid);
      // Both codes mean the message changed or vanished during the resolution. They are let
      // through because the next pass opens the message anew: a deleted one is then not found and
      // ends quietly, a changed one is judged again.
      if (resolved != MAPI_E_OBJECT_CHANGED && resolved != MAPI_E_OBJECT_DELETED) {
        FRAME_CHECK_HR_NO_ASSERT(resolved);
      }
    }
    // Without resolution a second pass would find nothing new to do for a deferred event. A
    // conflict is different: even where resolution isn't allowed, the upload gets its second pass.
    if (defer && !allowed) FRAME_RETURN();
  }
  TRACE_FRAME(TRACE_LEVEL_ERROR, u"Unable to resolve conflict after retrying");
  RefPtr<IMessage> last;
  FRAME_CHECK_HR(open(&last));
  // The item is marked failed and the method returns success, so the folder's walk doesn't
  // remember a failure for it.
  FRAME_CHECK_HR(helper_->MarkMessageFailedAndSave(last.get(), sync_guid));
  FRAME_RETURN();
}

// Uploads the main event and leaves the occurrences and the final marking to FinishUploadedSeries.
// Success with *conflict set asks the caller to resolve the conflict. Success without it means the
// item is settled, possibly by being marked failed. A failure means the item was not settled. Both
// outputs are cleared before the arguments are checked, so no stale value survives an early
// return.
HRESULT CalSyncTask::UploadCalendarEventWithExceptions(IMAPIFolder* folder, IMessage* item, const GUID* sync_guid,
                                                       bool* conflict, OwnedPtr<Response>* response) {
  FRAME_BEGIN("CalSyncTask::UploadCalendarEventWithExceptions", TRACE_CAT_CALENDAR);
  if (conflict != nullptr) *conflict = false;
  if (response != nullptr) response->Reset();
  FRAME_CHECK_ARG(folder != nullptr && item != nullptr && sync_guid != nullptr);
  FRAME_CHECK_ARG(conflict != nullptr && response != nullptr);
  bool finished = false;
  // Comes before MainEventProcessingStarted, so an item that can be finished from an earlier run's
  // record is not announced here as a new upload.
  FRAME_CHECK_HR_NO_ASSERT(FinishEventRecordedEarlier(folder, item, sync_guid, &finished));
  if (finished) FRAME_RETURN();
  FRAME_CHECK_HR(listener_->MainEventProcessingStarted(item));
  bool correlated = false;
  FRAME_CHECK_HR(IsMessageCorrelated(sync_tags_.get(), item, &correlated));
  CoTaskMemStringW calendar_id;
  FRAME_CHECK_HR(CalendarIdOf(folder, &calendar_id));
  RefPtr<IMAPIFolder> forwarded;
  FRAME_CHECK_HR(listener_->GetForwardedMeetingRequestFolder(forwarded.Receive()));
  OutlookToVCalEvent* translated = nullptr;
  const HRESULT translation = OutlookToVCalEvent::Translate(controller_.get(), item, forwarded.get(),
                                                            calendar_id.get(), !correlated, cache_.get(), &translated);
  RefPtr<OutlookToVCalEvent> translator(translated);
  // Any code but S_OK is reported. Only the warning, and only if it came with a translated event,
  // goes on to the upload. Other outcomes mark the item failed and return success, since a bad
  // item is no reason to fail the folder.
  if (translation != S_OK) {
    FRAME_CHECK_HR(listener_->MainEventUploadTranslationError(folder, item, translation));
    if (translation != kTranslationWarning || !translator) {
      FRAME_CHECK_HR(helper_->MarkMessageFailedAndSave(item, sync_guid));
      FRAME_SUCCEEDED(S_OK);
      FRAME_RETURN();
    }
  }
  OwnedPtr<Response> uploaded;
  // The null master says this is a main event, which keeps TryUploadCalendarEvent off its path for
  // new exceptions.
  const HRESULT result = UploadCalendarEventRetrying(folder, nullptr, item, translator->mutable_event(), &uploaded);
  // Returned before the item is reported or marked, so its stored state doesn't record a failure
  // that lay with the connection or the account.
  if (EndsFolder(result)) FRAME_FAIL_NO_ASSERT(result);
  uint32_t action = 0;
  FRAME_CHECK_HR(controller_->GetMainEventUploadAction(result, uploaded.get(), &action));
  // The order of these tests matters. A conflict to report is handled first, then the other
  // failures, and only an action with neither bit set reaches FinishUploadedSeries. Within the
  // second group, kCalActionConflictNoReport hands the conflict back without telling the listener.
  if ((action & kCalActionReportConflict) != 0) {
    FRAME_CHECK_HR(listener_->MainEventUploadFailure(folder, item, translator.get(), result, uploaded.get()));
    *conflict = true;
    response->Reset(uploaded.Detach());
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  if ((action & kCalActionReport) != 0) {
    if ((action & kCalActionConflictNoReport) != 0) {
      *conflict = true;
      FRAME_SUCCEEDED(S_OK);
      FRAME_RETURN();
    }
    FRAME_CHECK_HR(listener_->MainEventUploadFailure(folder, item, translator.get(), result, uploaded.get()));
    if ((action & kCalActionMarkUnhandled) != 0) {
      // Left for a later run: the answer names the failure.
      const HRESULT status = StatusHresult(uploaded.get());
      FRAME_FAIL_NO_ASSERT(FAILED(status) ? status : (FAILED(result) ? result : S_OK));
    }
    // A final failure: the item is marked and success is returned, in contrast to the branch
    // above, which leaves the item unmarked and returns the error.
    FRAME_CHECK_HR(helper_->MarkMessageFailedAndSave(item, sync_guid));
    response->Reset(uploaded.Detach());
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR_NO_ASSERT(FinishUploadedSeries(folder, item, translator.get(), sync_guid, conflict, &uploaded));
  response->Reset(uploaded.Detach());
  FRAME_RETURN();
}

// Completes an item whose main event the service accepted. A recurring series first has its
// occurrences walked; a single event skips that and leaves the outcome at its defaults. The item
// is marked completed only on the last path, after nothing was left over.
HRESULT CalSyncTask::FinishUploadedSeries(IMAPIFolder* folder, IMessage* item, OutlookToVCalEvent* translator,
                                          const GUID* sync_guid, bool* conflict, OwnedPtr<Response>* response) {
  FRAME_BEGIN("CalSyncTask::FinishUploadedSeries", TRACE_CAT_CALENDAR);
  CalendarEvent* created_raw = nullptr;
  FRAME_CHECK_HR(VCalConnection::GetCalendarEvent(response->get(), &created_raw));
  OwnedPtr<CalendarEvent> created(created_raw);
  ExceptionOutcome outcome;
  if (translator->isRecurring()) {
    const HRESULT walk = UploadRecurrenceExceptions(folder, item, created.get(), translator, sync_guid, &outcome);
    if (EndsFolder(walk)) FRAME_FAIL_NO_ASSERT(walk);
    if (FAILED(walk)) {
      FRAME_CHECK_HR(listener_->MainEventUploadFailure(folder, item, translator, walk, response->get()));
      FRAME_FAIL_NO_ASSERT(walk);
    }
  }
  const bool download = controller_->IsDownloadEnabled();
  // Not a failed walk, but one that finished with occurrences postponed or in conflict. What
  // happens next depends on whether the host also downloads.
  if (outcome.later || outcome.conflict) {
    *conflict = outcome.conflict;
    if (download) {
      // A downloading host keeps the tie so that its next cycle updates the
      // series instead of creating it again.
      FRAME_CHECK_HR(listener_->MainEventUploadSuccess(folder, item, translator, response->get()));
      FRAME_CHECK_HR(WriteBackSequence(created.get(), item));
      FRAME_CHECK_HR(listener_->EventDeleteNotice(kEventDeleteNoticeUploaded, item, nullptr));
      const DateTime* updated = created->updated ? &created->updated->value : nullptr;
      FRAME_CHECK_HR(SetCorrelatedMessageProps(true, sync_tags_.get(), item, created->id.get(), created->etag.get(),
                                               nullptr, updated, sync_guid));
      FRAME_RETURN();
    }
    // The series stays on the service: the next run adopts it and sends
    // only the occurrences still missing.
    if (!created->id.IsNull()) FRAME_CHECK_HR(KeepUnfinishedSeries(item, created->id.get(), outcome.deleted));
    const Response* reported = outcome.first_response ? outcome.first_response.get() : response->get();
    // Picks the most specific error: the first failed occurrence's result, else the status of the
    // answer being reported. If neither is a failure, for example when the series' own answer is
    // OK, the E_FAIL below keeps the unfinished series from returning success.
    const HRESULT first = FAILED(outcome.first_result) ? outcome.first_result : StatusHresult(reported);
    FRAME_CHECK_HR(listener_->MainEventUploadFailure(folder, item, translator, first, reported));
    FRAME_FAIL_NO_ASSERT(FAILED(first) ? first : E_FAIL);
  }
  FRAME_CHECK_HR(listener_->MainEventUploadSuccess(folder, item, translator, response->get()));
  FRAME_CHECK_HR(WriteBackSequence(created.get(), item));
  FRAME_CHECK_HR(listener_->EventDeleteNotice(kEventDeleteNoticeUploaded, item, nullptr));
  // The notes of earlier create attempts are dropped just before the marking call, whose save then
  // stores both changes together.
  if (CreatedByAnEarlierAttempt(item)) FRAME_CHECK_HR(ForgetEarlierAttempts(item));
  const DateTime* updated = created->updated ? &created->updated->value : nullptr;
  FRAME_CHECK_HR(helper_->MarkMessageCompletedAndSave(item, 1, created->id.get(), created->etag.get(), 0, updated,
                                                      sync_guid));
  FRAME_RETURN();
}

HRESULT CalSyncTask::WriteBackSequence(const CalendarEvent* event, IMessage* item) {
  // Only a host that downloads reads the sequence back; the migration leaves
  // the source's meeting sequences alone.
  if (!controller_->IsDownloadEnabled()) return S_OK;
  return TranslateEventSequenceNumber(calendar_tags_.get(), event, item);
}

// Sends the same event up to kCalUploadAttempts times. A success result means only that the
// service answered: a conflict, or a refusal that outlasted the attempts, also returns success, so
// the caller has to read the status in *response.
HRESULT CalSyncTask::UploadCalendarEventRetrying(IMAPIFolder* folder, IMessage* master, IMessage* item,
                                                 CalendarEvent* event, OwnedPtr<Response>* response) {
  FRAME_BEGIN("CalSyncTask::UploadCalendarEventRetrying", TRACE_CAT_CALENDAR);
  if (response != nullptr) response->Reset();
  FRAME_CHECK_ARG(folder != nullptr && item != nullptr && event != nullptr && response != nullptr);
  uint32_t delay = kCalUploadFirstWaitMs;
  bool retry = false;
  HRESULT result = S_OK;
  for (int attempt = 1; attempt <= kCalUploadAttempts; ++attempt) {
    if (attempt >= 2) {
      // The optional check sees the last result and the coming wait, and can call the retry off.
      // Its error then replaces the attempt's result, while *response keeps the last answer.
      const HRESULT allowed = retry_wait_check_ ? retry_wait_check_(result, delay) : S_OK;
      if (FAILED(allowed)) {
        result = allowed;
        break;
      }
      FRAME_CHECK_HR(Sleep(delay));
      // Each wait is twice the one before. With four attempts the waits would be 1, 2 and 4 times
      // kCalUploadFirstWaitMs, 7 times in all, so raising the number of attempts lengthens the
      // worst case quickly.
      delay *= 2;
    }
    TRACE_FRAME(attempt > 1 && retry ? TRACE_LEVEL_WARNING : TRACE_LEVEL_INFO,
                u"Retrying event upload. Attempt %d of %d.", attempt, kCalUploadAttempts);
    result = TryUploadCalendarEvent(folder, master, item, event, response);
    retry = false;
    // A failure that isn't a network error comes back from this call as its own return value, so
    // it ends the loop at once without another wait.
    const HRESULT check = ShouldRetryUpload(result, response->get(), &retry);
    if (FAILED(check)) FRAME_FAIL_NO_ASSERT(check);
    if (!retry) break;
  }
  if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
  FRAME_SUCCEEDED(result);
  FRAME_RETURN();
}

// Sorts one attempt into three cases: send again, accept the answer, or give up with an error.
// Success without a response is an invalid state, because there is no status to judge.
HRESULT CalSyncTask::ShouldRetryUpload(HRESULT result, const Response* response, bool* retry) {
  if (retry == nullptr) return E_INVALIDARG;
  *retry = false;
  if (IsNetworkError(result)) {
    *retry = true;
    return S_OK;
  }
  if (FAILED(result)) return result;
  if (response == nullptr) return HR_INVALID_STATE;
  switch (response->request_status) {
    case VDSTATUS_FORBIDDEN:
    case VDSTATUS_SERVER_ERROR:
    case VDSTATUS_INTERNAL_SERVER_ERROR:
    case VDSTATUS_SERVICE_UNAVAIL:
      *retry = true;
      break;
    // OK needs no repeat, and a conflict or missing event would only be answered the same way
    // again, so those go back to the caller to act on.
    default:
      break;
  }
  return S_OK;
}

// Makes one attempt by one of three routes. An item with a known event id is updated, an exception
// with a master is created under that master, and anything else is created as a new event. Service
// statuses such as conflict or forbidden are traced here but returned as success with the
// response.
HRESULT CalSyncTask::TryUploadCalendarEvent(IMAPIFolder* folder, IMessage* master, IMessage* item,
                                            CalendarEvent* event, OwnedPtr<Response>* response) {
  FRAME_BEGIN("CalSyncTask::TryUploadCalendarEvent", TRACE_CAT_CALENDAR);
  if (response != nullptr) response->Reset();
  FRAME_CHECK_ARG(folder != nullptr && item != nullptr && event != nullptr && response != nullptr);
  if (event->originalStartTime && master == nullptr) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Orphaned exception found.");
    event->TraceContents(TRACE_LEVEL_WARNING);
  }
  CoTaskMemStringW service_id;
  const HRESULT found = controller_->TryGetEventId(item, service_id.Receive());
  FRAME_CHECK_HR(found);
  HRESULT result = S_OK;
  // Success other than S_OK means the item has no event id yet, so it passes the check above and
  // leads to a create.
  if (found == S_OK) {
    result = UpdateCalendarEvent(folder, item, event, true, response);
  } else {
    if (event->originalStartTime && master != nullptr) {
      result = CreateNewException(folder, master, item, event, response);
    } else {
      // Read before this attempt notes its own create.
      const bool earlier = CreatedByAnEarlierAttempt(item);
      const bool migrating = !controller_->IsDownloadEnabled();
      if (migrating) {
        CoTaskMemStringW calendar_id;
        FRAME_CHECK_HR(CalendarIdOf(folder, &calendar_id));
        // Noted before the request leaves. If the create reaches the service but its answer is
        // lost, the next attempt finds the note, and the conflict it then meets is known to come
        // from this item's own event, which can be adopted.
        FRAME_CHECK_HR(NoteCreateSent(item, calendar_id.get()));
      }
      result = CreateCalendarEvent(folder, event, response);
      const bool conflict = SUCCEEDED(result) && response->get() != nullptr && (*response)->auth_status == 0 &&
                            (*response)->request_status == VDSTATUS_CONFLICT;
      // A conflicting event is adopted if the setting allows it or an earlier attempt sent this
      // create. Otherwise the conflict answer stands and goes back to the caller.
      if (conflict && (controller_->IsTranslateConflictingEventsEnabled() || earlier)) {
        OwnedPtr<Response> adopted;
        result = UpdateEventOnCreateConflict(folder, item, event, &adopted);
        // Without the service's series the create's answer stays.
        if (SUCCEEDED(result)) response->Reset(adopted.Detach());
      } else if (conflict && migrating) {
        // The service's event came from elsewhere and this create made
        // nothing: a later run meets the same refusal rather than adopting it.
        FRAME_CHECK_HR(ForgetEarlierAttempts(item));
        FRAME_CHECK_HR(helper_->SaveChanges(item, KEEP_OPEN_READWRITE));
      }
    }
    if (response->get() != nullptr && (*response)->auth_status == 7) {
      login_failed_ = true;
      helper_->NotifyLoginFailed();
      FRAME_FAIL_NO_ASSERT(HR_LOGIN_FAILED);
    }
  }
  // From here on the service has answered. The next check covers the answer as a whole, such as
  // its authentication, before the request's own status is read.
  FRAME_CHECK_HR_NO_ASSERT(result);
  const HRESULT check = GetResponseDataHresult(response->get());
  if (FAILED(check)) {
    // An unreachable token endpoint is no account failure to report.
    if (IsNetworkError(check)) FRAME_FAIL_NO_ASSERT(check);
    listener_->FatalUploadError(response->get(), helper_->GetUserText());
    FRAME_FAIL_NO_ASSERT(check);
  }
  const VDSTATUS status = (*response)->request_status;
  const char16_t* event_id = event->id.get() != nullptr ? event->id.get() : u"";
  const char16_t* known_id = service_id.get() != nullptr ? service_id.get() : u"";
  // These branches differ only in what they trace, apart from NoticeForbidden. None of them
  // changes the result, so retry and conflict decisions stay with the callers.
  if (status == VDSTATUS_OK) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Upload success: From %s", event_id);
  } else if (status == VDSTATUS_CONFLICT || status == VDSTATUS_NOT_FOUND) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Upload conflict (status code %s): %s, %s",
                VDataStatusHelper::VDataStatusToString(status), event_id, known_id);
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Uploaded calendar event:");
    event->TraceContents(TRACE_LEVEL_INFO);
    TRACE_FRAME(TRACE_LEVEL_INFO, u"VCal response data:");
    (*response)->TraceResponse(TRACE_LEVEL_INFO, u"TryUploadCalendarEvent", event_id);
  } else if (status == VDSTATUS_FORBIDDEN) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Upload Forbidden. original event id %s.", known_id);
    (*response)->TraceResponse(TRACE_LEVEL_WARNING, u"TryUploadCalendarEvent", event_id);
    NoticeForbidden();
  } else {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Upload Error. original event id %s. Outlook event is:", known_id);
    event->TraceContents(TRACE_LEVEL_ERROR);
  }
  FRAME_SUCCEEDED(result);
  FRAME_RETURN();
}

HRESULT CalSyncTask::CreateCalendarEvent(IMAPIFolder* folder, const CalendarEvent* event,
                                         OwnedPtr<Response>* response) {
  FRAME_BEGIN("CalSyncTask::CreateCalendarEvent", TRACE_CAT_CALENDAR);
  if (response != nullptr) response->Reset();
  // An event with an original start time is an exception to a series and is refused here; those
  // are created through CreateNewException.
  FRAME_CHECK_ARG(folder != nullptr && event != nullptr && !event->originalStartTime && response != nullptr);
  CoTaskMemStringW calendar_id;
  FRAME_CHECK_HR(CalendarIdOf(folder, &calendar_id));
  FRAME_CHECK_HR_NO_ASSERT(events_->CreateEntry(calendar_id.get(), event, response));
  FRAME_RETURN();
}

// With take_from_item the event's id and etag are filled from the item's stored values. Without it
// the caller must have set both on the event already.
HRESULT CalSyncTask::UpdateCalendarEvent(IMAPIFolder* folder, IMessage* item, CalendarEvent* event,
                                         bool take_from_item, OwnedPtr<Response>* response) {
  FRAME_BEGIN("CalSyncTask::UpdateCalendarEvent", TRACE_CAT_CALENDAR);
  if (response != nullptr) response->Reset();
  FRAME_CHECK_ARG(folder != nullptr && item != nullptr && event != nullptr && response != nullptr);
  if (take_from_item) {
    CoTaskMemStringW id;
    const HRESULT found = controller_->TryGetEventId(item, id.Receive());
    FRAME_CHECK_HR(found);
    // The update route is taken only for an item that has an id, so not finding one here is an
    // unexpected state and not a reason to create the event.
    if (found != S_OK) FRAME_FAIL(E_UNEXPECTED);
    // A retried attempt sends the same request again: what the first one
    // set is set afresh.
    event->id.Free();
    FRAME_CHECK_HR(SetStringMember(&event->id, id.get()));
    CoTaskMemStringW etag;
    FRAME_CHECK_HR(controller_->GetEventETag(item, etag.Receive()));
    // With no stored etag, the one already on the event is left as it is.
    if (!etag.IsNull()) {
      event->etag.Free();
      FRAME_CHECK_HR(SetStringMember(&event->etag, etag.get()));
    }
  }
  CoTaskMemStringW calendar_id;
  FRAME_CHECK_HR(CalendarIdOf(folder, &calendar_id));
  FRAME_CHECK_HR_NO_ASSERT(events_->UpdateEntry(calendar_id.get(), event, response));
  FRAME_RETURN();
}
