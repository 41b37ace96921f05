// The download half of a sync cycle: the calendar list (one local folder
// per service calendar), then every download folder's changed events page
// by page. A calendar's pass remembers the time its next pass asks from
// only after every page was handled, and then removes the items the pass
// did not see.
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/calendar/morva_ui/oom_helpers.h"
#include "sync/calendar/calendar_sync_cache.h"
#include "sync/calendar/calendar_sync_tasks.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "mapi_utilities/sync/sync_garbage_collection_helper.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/hash_table.h"
#include "vorlix/http/http_client.h"
#include "vorlix/transport/vdata_login.h"

namespace {

// Consecutive failing calendar-list answers that are reported.
constexpr int32_t kCalendarListFailuresReported = 4;
// Seconds taken off the server time, besides the first request's time.
constexpr int64_t kSyncInfoMarginSeconds = 5;

// Success maps to S_OK, and a failing status becomes HR_VDSTATUS_BASE plus its number.
// DownloadCalendar builds the same sum for VDSTATUS_DENIED to recognise a refused login, so the
// two must stay alike.
HRESULT StatusHresult(VDSTATUS status) {
  return status == VDSTATUS_OK ? S_OK : HR_VDSTATUS_BASE + static_cast<HRESULT>(status);
}

}  // namespace

// An installed stopwatch_ replaces the performance timer. Only the difference of two readings is
// used, so the starting point does not matter.
int64_t CalSyncTask::StopwatchMilliseconds() {
  if (stopwatch_) return stopwatch_();
  int64_t elapsed = 0;
  if (FAILED(perf_timer_.GetElapsedMilliseconds(&elapsed))) return 0;
  return elapsed;
}

// The listener hears DownloadEnding on every path, even when the again pointer is null. On return
// *again is true when a folder was deleted during the pass and the remaining folders were not
// visited.
HRESULT CalSyncTask::DownloadChanges(bool* again) {
  FRAME_BEGIN("CalSyncTask::DownloadChanges", TRACE_CAT_CALENDAR);
  if (again != nullptr) *again = false;
  HRESULT result = again != nullptr ? DownloadAllFolders(again) : E_INVALIDARG;
  listener_->DownloadEnding(result);
  if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
  FRAME_RETURN();
}

// Runs the calendar list first, so that the folders it updates are in place before
// GetDownloadFolders is asked. A failing list does not stop the folder downloads; its result is
// held back until the loop is done. A stopped task ends the loop with success.
HRESULT CalSyncTask::DownloadAllFolders(bool* again) {
  FRAME_BEGIN("CalSyncTask::DownloadAllFolders", TRACE_CAT_CALENDAR);
  HRESULT list_result = S_OK;
  if (controller_->IsMultipleCalendarSyncEnabled()) list_result = DownloadCalendars();
  RefPtr<IFolderIterator> folders;
  FRAME_CHECK_HR_NO_ASSERT(controller_->GetDownloadFolders(folders.Receive()));
  FRAME_CHECK_HR_NO_ASSERT(listener_->DownloadStarting(folders.get()));
  HRESULT folder_result = S_OK;
  for (;;) {
    if (helper_->IsTaskStopped(this)) FRAME_RETURN();
    bool has_current = false;
    FRAME_CHECK_HR(folders->MoveNext(&has_current));
    if (!has_current) break;
    RefPtr<IMAPIFolder> folder;
    FRAME_CHECK_HR(folders->GetCurrent(folder.Receive()));
    bool found = false;
    CoTaskMemStringW calendar_id;
    FRAME_CHECK_HR(controller_->GetCalendarId(folder.get(), &found, calendar_id.Receive()));
    if (!found || calendar_id.IsNull()) {
      // A folder that lost its tie is left out; the folders after it are
      // still downloaded and earlier failures still count.
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Skipping a download folder without calendar id.");
      continue;
    }
    // DownloadCalendar rewrites *again on each call. A true value is not lost, because the check
    // below leaves the loop at once.
    const HRESULT one = DownloadCalendar(folder.get(), again);
    if (FAILED(one)) folder_result = one;
    if (helper_->IsTaskStopped(this) || *again) FRAME_RETURN();
  }
  // The last failing folder's result is returned ahead of a list failure, which shows only when
  // every visited folder succeeded.
  if (FAILED(folder_result)) FRAME_FAIL_NO_ASSERT(folder_result);
  if (FAILED(list_result)) FRAME_FAIL_NO_ASSERT(list_result);
  FRAME_RETURN();
}

// Fetches the service's calendar list, updates the local folder of each wanted calendar, and
// finally hands the ids that are still live to the cache so that it can drop the old ones.
HRESULT CalSyncTask::DownloadCalendars() {
  FRAME_BEGIN("CalSyncTask::DownloadCalendars", TRACE_CAT_CALENDAR);
  if (controller_->SkipCalendarListDownload()) FRAME_RETURN();
  int32_t login_error = 0;
  VDSTATUS status = VDSTATUS_OK;
  CalendarList* list_raw = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(calendars_->GetCalendars(&login_error, &status, &list_raw));
  OwnedPtr<CalendarList> list(list_raw);
  // A login error returns here without touching the count of failing lists, which is kept for
  // failing statuses alone.
  FRAME_CHECK_HR_NO_ASSERT(GetResponseHresult(login_error, status));
  if (status != VDSTATUS_OK) {
    // A failing list is ignored for a few cycles: the folders already tied
    // are still downloaded.
    if (++failed_calendar_list_downloads_ < kCalendarListFailuresReported) FRAME_RETURN();
    // With a limit of 4, failures one to three return success and the fourth is reported. Starting
    // again from 0 means that a lasting failure is reported on every fourth answer, not on each
    // one.
    failed_calendar_list_downloads_ = 0;
    FRAME_FAIL_NO_ASSERT(StatusHresult(status));
  }
  failed_calendar_list_downloads_ = 0;
  if (helper_->IsTaskStopped(this)) FRAME_RETURN();
  helper_->NotifyServerReached();
  controller_->CalendarListDownloaded();
  RefPtr<CalendarSyncCache> sync_cache;
  FRAME_CHECK_HR(controller_->TryGetCalendarSyncCache(sync_cache.Receive()));
  // Read before the loop, because CreateOrUpdateCache below writes entries and would change the
  // answer between the first calendar and the later ones.
  bool cache_has_entries = false;
  if (sync_cache) {
    RefPtr<IMessageIterator> entries;
    FRAME_CHECK_HR(sync_cache->CreateCacheIterator(entries.Receive()));
    FRAME_CHECK_HR(entries->MoveNext(&cache_has_entries));
  }
  RefPtr<HashTable> live_ids;
  FRAME_CHECK_HR(HashTable::CreateInstance(false, live_ids.Receive()));
  HRESULT folder_result = S_OK;
  for (unsigned i = 0; list && i < list->items.GetCount(); ++i) {
    const Calendar* calendar = list->items[i];
    if (calendar == nullptr || calendar->id.IsNull()) continue;
    bool to_sync = false;
    bool skip = false;
    FRAME_CHECK_HR(controller_->ShouldSyncCalendar(calendar, cache_has_entries, &to_sync, &skip));
    if (skip) continue;
    // The id is recorded before the folder is updated, so a calendar whose update fails still
    // counts as live in the cleanup below.
    FRAME_CHECK_HR(live_ids->AddKey(calendar->id.get(), static_cast<uint32_t>(calendar->id.Length() + 1)));
    const HRESULT updated = UpdateCalendarFolder(to_sync, calendar);
    // One failing folder does not keep the other calendars from being updated; the last failure is
    // returned at the end.
    if (FAILED(updated)) folder_result = updated;
    if (sync_cache) FRAME_CHECK_HR(sync_cache->CreateOrUpdateCache(calendar));
  }
  // Runs only after the whole list was walked. The checked calls in the loop return early on
  // failure, so a half-filled set of ids never reaches this deletion.
  if (sync_cache) sync_cache->DeleteOldCalendarsAndCacheEntries(live_ids.get());
  // A requested refresh is made once after the loop instead of once per calendar, and only where
  // the Outlook object model is available.
  if (calendar_list_must_be_refreshed_) {
    calendar_list_must_be_refreshed_ = false;
    bool available = false;
    if (SUCCEEDED(OOMHelpers::FindIsOOMAvailable(&available)) && available) OOMHelpers::RefreshCalendarList();
  }
  if (FAILED(folder_result)) FRAME_FAIL_NO_ASSERT(folder_result);
  FRAME_RETURN();
}

// Downloads one folder with at most two tries, then turns network and login failures into notices
// on the helper. DownloadAllFolders therefore sees those as success and goes on to the next
// folder.
HRESULT CalSyncTask::DownloadCalendar(IMAPIFolder* folder, bool* deleted) {
  FRAME_BEGIN("CalSyncTask::DownloadCalendar", TRACE_CAT_CALENDAR);
  if (deleted != nullptr) *deleted = false;
  FRAME_CHECK_ARG(folder != nullptr && deleted != nullptr);
  FRAME_CHECK_HR_NO_ASSERT(listener_->FolderDownloadStarting(folder));
  bool resync = false;
  HRESULT result = TryDownloadChanges(folder, &resync, deleted);
  // A stopped task or a deleted folder leaves nothing to retry or report, so whatever code the
  // interrupted try gave is replaced by success.
  if (helper_->IsTaskStopped(this) || *deleted) {
    result = S_OK;
  } else if (result != S_OK && resync) {
    // The only retry. TryDownloadChanges clears resync on entry, and if the second try asks for
    // another resync its S_FALSE simply becomes the result, so a service that keeps asking cannot
    // cause an endless loop.
    result = TryDownloadChanges(folder, &resync, deleted);
    if (helper_->IsTaskStopped(this) || *deleted) result = S_OK;
  }
  if (IsNetworkError(result)) {
    helper_->NotifyNetworkError();
    result = S_OK;
  } else if (result == HR_VDSTATUS_BASE + static_cast<HRESULT>(VDSTATUS_DENIED)) {
    helper_->NotifyLoginFailed();
    result = S_OK;
  }
  controller_->PruneCalendarFolder(folder);
  helper_->CalendarDownloadEnded(result, 0);
  listener_->FolderDownloadEnding(folder, result);
  if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
  // Keeps a success code other than S_OK, such as the S_FALSE of an unfinished try, as the return
  // value.
  FRAME_SUCCEEDED(result);
  FRAME_RETURN();
}

// Gets the first page or the one after it. The same paging object has to be passed for a whole
// pass, since each next request continues from it. S_OK from the connection means more pages
// follow; another success code, such as S_FALSE, marks the last one.
HRESULT CalSyncTask::FetchPage(bool first, const char16_t* calendar_id, const char16_t* updated_min,
                               VCalConnection::IterationData* paging, OwnedPtr<Response>* response, bool* more) {
  FRAME_BEGIN("CalSyncTask::FetchPage", TRACE_CAT_CALENDAR);
  *more = false;
  const HRESULT fetched = first ? events_->TryGetEntriesByUpdateMinStart(calendar_id, updated_min, paging, response)
                                : events_->TryGetEntriesNext(calendar_id, paging, response);
  FRAME_CHECK_HR_NO_ASSERT(fetched);
  if (!*response) FRAME_FAIL(E_UNEXPECTED);
  *more = fetched == S_OK;
  FRAME_RETURN();
}

// Checks a response and parses it into a feed that the caller's page then owns.
HRESULT CalSyncTask::ReadPage(IMAPIFolder* folder, const Response* response, OwnedPtr<CalendarFeed>* page) {
  FRAME_BEGIN("CalSyncTask::ReadPage", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR_NO_ASSERT(GetResponseDataHresult(response));
  CoTaskMemStringW session_id;
  if (SUCCEEDED(events_->TryGetSessionId(session_id.Receive())) && !session_id.IsNull() &&
      session_id.get()[0] != u'\0') {
    // The session id is stored before the request status is checked, so it is kept for the next
    // pass even when this request was refused.
    FRAME_CHECK_HR(controller_->SetVCalSessionId(folder, session_id.get()));
  }
  FRAME_CHECK_HR_NO_ASSERT(StatusHresult(response->request_status));
  CalendarFeed* feed = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(VCalConnection::GetCalendarFeed(response, &feed));
  page->Reset(feed);
  FRAME_RETURN();
}

// One full try at a folder: ask for the first page, let the controller judge the answer, handle
// page after page, store the next start time and remove unseen items. S_FALSE with *resync set
// asks DownloadCalendar for another try.
HRESULT CalSyncTask::TryDownloadChanges(IMAPIFolder* folder, bool* resync, bool* deleted) {
  FRAME_BEGIN("CalSyncTask::TryDownloadChanges", TRACE_CAT_CALENDAR);
  if (resync != nullptr) *resync = false;
  if (deleted != nullptr) *deleted = false;
  FRAME_CHECK_ARG(folder != nullptr && resync != nullptr && deleted != nullptr);
  helper_->BeginDownloadProgress();
  if (helper_->IsTaskStopped(this)) FRAME_RETURN();
  CoTaskMemStringW display_name;
  FRAME_CHECK_HR(GetPropertyString(folder, PR_DISPLAY_NAME_W, display_name.Receive()));
  GUID sync_guid{};
  FRAME_CHECK_HR(controller_->ConfigureCalendarForDownload(folder, &sync_guid));
  bool has_info = false;
  CoTaskMemStringW updated_min;
  FRAME_CHECK_HR(controller_->GetFolderSyncInfo(folder, &has_info, updated_min.Receive()));
  CoTaskMemStringW calendar_id;
  FRAME_CHECK_HR_NO_ASSERT(CalendarIdOf(folder, &calendar_id));
  if (helper_->IsTaskStopped(this)) FRAME_RETURN();
  bool has_session = false;
  CoTaskMemStringW session_id;
  FRAME_CHECK_HR(controller_->GetVCalSessionId(folder, &has_session, session_id.Receive()));
  // The stored session id must reach the connection before the first request, which is the one it
  // is meant to accompany.
  if (has_session && !session_id.IsNull()) FRAME_CHECK_HR(events_->UpdateSessionId(session_id.get()));

  const int64_t started = StopwatchMilliseconds();
  VCalConnection::IterationData paging;
  OwnedPtr<Response> response;
  OwnedPtr<CalendarFeed> page;
  bool more = false;
  // Without stored sync info a null start time is passed, so the request carries no lower bound on
  // the update time.
  FRAME_CHECK_HR_NO_ASSERT(FetchPage(true, calendar_id.get(), has_info ? updated_min.get() : nullptr, &paging,
                                     &response, &more));
  if (response->auth_status == kLoginErrorAccountDisabled) {
    login_failed_ = true;
    helper_->NotifyLoginFailed();
    // S_FALSE without *resync: DownloadCalendar does not try a disabled account a second time.
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  if (helper_->IsTaskStopped(this)) FRAME_RETURN();
  helper_->NotifyServerReached();
  uint32_t action = 0;
  // The controller sees the raw response before ReadPage does, so it can still choose an action
  // for an answer that ReadPage would turn into a failure. Purging comes before deleting the
  // folder, and both come before clearing or repeating.
  FRAME_CHECK_HR(controller_->GetCalendarDownloadAction(folder, response.get(), &action));
  if ((action & kCalDownloadPurge) != 0) {
    FRAME_CHECK_HR(PurgeAndCancelSchedule());
    FRAME_RETURN();
  }
  if ((action & kCalDownloadDeleteFolder) != 0) {
    FRAME_CHECK_HR(DeleteClientCalendar(folder));
    *deleted = true;
    FRAME_RETURN();
  }
  // Clearing and repeating can be asked for together. The stored time is then gone before the
  // second try reads it, and that try asks without a lower bound.
  if ((action & kCalDownloadClearSyncInfo) != 0) FRAME_CHECK_HR(controller_->ClearFolderSyncInfo(folder));
  if ((action & kCalDownloadAgain) != 0) {
    *resync = true;
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR_NO_ASSERT(ReadPage(folder, response.get(), &page));
  const int64_t elapsed_ms = StopwatchMilliseconds() - started;
  helper_->SetDownloadProgressTotal(page->items.GetCount());
  helper_->UpdateDownloadProgress();
  bool read_only = false;
  FRAME_CHECK_HR(controller_->IsReadOnlyCalendar(folder, &read_only));
  HRESULT pass_result = HandleEvents(display_name.get(), folder, page.get(), read_only, &sync_guid);
  if (helper_->IsTaskStopped(this)) FRAME_RETURN();
  // The first response is released before the next page is fetched, but its date header is needed
  // after the last page, so the headers are copied here.
  CoTaskMemStringW first_headers;
  FRAME_CHECK_HR(first_headers.Assign(response->response_headers.IsNull() ? u""
                                                                           : response->response_headers.get()));
  while (more) {
    // Has to run while the old page still exists, because CheckPagingValidation compares the next
    // page with what is noted here.
    FRAME_CHECK_HR(UpdatePagingValidationCheck(page.get()));
    page.Reset();
    response.Reset();
    if (helper_->IsTaskStopped(this)) FRAME_RETURN();
    FRAME_CHECK_HR_NO_ASSERT(FetchPage(false, calendar_id.get(), nullptr, &paging, &response, &more));
    if (helper_->IsTaskStopped(this)) FRAME_RETURN();
    helper_->NotifyServerReached();
    FRAME_CHECK_HR_NO_ASSERT(ReadPage(folder, response.get(), &page));
    bool invalid = false;
    FRAME_CHECK_HR(CheckPagingValidation(page.get(), &invalid));
    if (invalid) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"The next page repeats the last event of the page before it.");
      *resync = true;
      // Ends the try before any event of the repeated page is handled and before a new start time
      // is stored.
      FRAME_SUCCEEDED(S_FALSE);
      FRAME_RETURN();
    }
    helper_->BeginDownloadProgress();
    helper_->SetDownloadProgressTotal(page->items.GetCount());
    helper_->UpdateDownloadProgress();
    const HRESULT handled = HandleEvents(display_name.get(), folder, page.get(), read_only, &sync_guid);
    // A later good page does not wipe out an earlier bad result, so one failing page is enough to
    // hold back the new start time.
    if (handled != S_OK) pass_result = handled;
    if (helper_->IsTaskStopped(this)) FRAME_RETURN();
  }
  page.Reset();
  response.Reset();
  if (SUCCEEDED(pass_result)) {
    // The next pass asks from the server's time of the first request, less
    // the time that request took and a margin, so no change is missed.
    DateTime server_time;
    FRAME_CHECK_HR_NO_ASSERT(WinHttp::GetServerDateHeader(first_headers.get(), &server_time));
    // Whole seconds are taken off: a first request of 2300 ms gives 2300 / 1000 = 2, plus 5, so
    // the stored time lies 7 seconds before the server's date. The overlap may bring an event
    // twice, which CheckDownloadedVersion can recognise.
    FRAME_CHECK_HR(server_time.SubtractSeconds(static_cast<uint32_t>(elapsed_ms / 1000 + kSyncInfoMarginSeconds)));
    if (helper_->IsTaskStopped(this)) FRAME_RETURN();
    FRAME_CHECK_HR(controller_->SetFolderSyncInfo(folder, &server_time));
  }
  helper_->EndDownloadProgress();
  if (pass_result != S_OK) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Updated %u of %u events", helper_->GetDownloadProgressDone(),
                helper_->GetDownloadProgressTotal());
    if (FAILED(pass_result)) FRAME_FAIL_NO_ASSERT(pass_result);
    FRAME_SUCCEEDED(pass_result);
    FRAME_RETURN();
  }
  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Updated %u of %u events", helper_->GetDownloadProgressDone(),
              helper_->GetDownloadProgressTotal());
  if (helper_->IsTaskStopped(this)) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"stopping...");
    FRAME_RETURN();
  }
  // Reached only when every page gave S_OK and the task was not stopped. After a partial pass,
  // items that were merely not reached would look the same as items that are gone.
  FRAME_CHECK_HR_NO_ASSERT(GarbageCollect(&sync_guid, this, helper_.get(), sync_tags_.get(), folder));
  FRAME_RETURN();
}

void CalSyncTask::LogCalendarFeedStats(const CalendarFeed* feed) {
  Tracer* tracer = GetGlobalTracer();
  // Leaves before counting when verbose tracing is off, as the counts serve the trace alone.
  if (feed == nullptr || !Tracer::IsEnabled(tracer, TRACE_LEVEL_VERBOSE, TRACE_CAT_CALENDAR)) return;
  FRAME_BEGIN("CalSyncTask::LogCalendarFeedStats", TRACE_CAT_CALENDAR);
  unsigned recurrences = 0;
  unsigned exceptions = 0;
  unsigned singles = 0;
  for (unsigned i = 0; i < feed->items.GetCount(); ++i) {
    const CalendarEvent* event = feed->items[i];
    if (event == nullptr) continue;
    // Recurrence is tested first, so an event with both a rule and an original start time counts
    // as a recurrence. Null entries are part of the printed total but of none of the groups.
    if (event->recurrence.GetCount() > 0) {
      ++recurrences;
    } else if (event->originalStartTime) {
      ++exceptions;
    } else {
      ++singles;
    }
  }
  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"%u events: %u recurrences, %u embedded exceptions, %u orphans/exceptions and %u "
              u"single instances", feed->items.GetCount(), recurrences, 0u, exceptions, singles);
}
