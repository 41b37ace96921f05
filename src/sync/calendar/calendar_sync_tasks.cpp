/*
 * Builds the calendar sync task and runs its cycle: settings are loaded, changed folders are
 * uploaded, then changes are downloaded in at most two passes. The controller decides which halves
 * run, the helper says whether the task was stopped, and the listener is told how the cycle ended,
 * whichever step ended it. Service answers are turned into HRESULTs here, and a refused login is
 * remembered in the task, so that later cycles end before doing any work. Stops are polled between
 * steps and between folders.
 */
#include "sync/calendar/calendar_sync_tasks.h"

#include <ctime>

#include "utilities/commandlineflags/flags.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "vorlix/http/http_client.h"
#include "vorlix/transport/vdata_login.h"

DEFINE_bool(force_clear_vorlix_calendar_ids_on_remigration, false,
            u"When re-migrating previously migrated data, also clear out Vorlix calendar IDs of calendars that were "
            u"previously migrated.");

// The flag is process-wide and is read while folders are prepared, so a value set during a cycle
// counts from the next preparation on.
bool GetForceClearVorlixCalendarIdsOnRemigration() { return FLAGS_force_clear_vorlix_calendar_ids_on_remigration; }
void SetForceClearVorlixCalendarIdsOnRemigration(bool value) {
  FLAGS_force_clear_vorlix_calendar_ids_on_remigration = value;
}

namespace {

// Login errors of the service.
constexpr int32_t kLoginErrorInvalidCredentials = 7;
constexpr int32_t kLoginErrorAccountStatus = 12;

// Results that end the cycle wherever they appear.
bool EndsCycle(CalSyncController* controller, HRESULT hr) {
  // What counts as retryable is the controller's decision; authorization and network errors end
  // the cycle whatever it answers.
  return IsAuthorizationError(hr) || IsNetworkError(hr) || controller->IsRetryableSyncError(hr);
}

// The data version of the calendars is not kept: the step only traces.
HRESULT UpdateCalendarDataVersion() {
  FRAME_BEGIN("CalSyncTask::UpdateCalendarDataVersion", TRACE_CAT_CALENDAR);
  FRAME_RETURN();
}

}  // namespace

CalSyncTask::CalSyncTask() : TaskBase(kCalendarSyncTaskType) {}

// The order is the reverse of the members' declaration. Releasing in the body lets these objects
// go while the clock, sleeper and timer, which are declared after them, still exist.
CalSyncTask::~CalSyncTask() {
  listener_.Release();
  controller_.Release();
  sync_tags_.Release();
  calendar_tags_.Release();
  cache_.Release();
  helper_.Release();
  calendars_.Release();
  events_.Release();
}

HRESULT CalSyncTask::CreateInstance(NamedPropCache* cache, SyncHelper* helper, CalSyncController* controller,
                                    CalSyncListener* listener, VCalConnection* events,
                                    VCalendarsConnection* calendars, const char16_t* user_email, CalSyncTask** out) {
  FRAME_BEGIN("CalSyncTask::CreateInstance", TRACE_CAT_CALENDAR);
  // Cleared before any check, so a caller that passed a valid pointer finds null after every
  // failure. Until the final Detach the local RefPtr owns the task, and an early return releases
  // it.
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(cache != nullptr);
  FRAME_CHECK_ARG(helper != nullptr);
  FRAME_CHECK_ARG(controller != nullptr);
  FRAME_CHECK_ARG(listener != nullptr);
  FRAME_CHECK_ARG(events != nullptr);
  FRAME_CHECK_ARG(calendars != nullptr);
  FRAME_CHECK_ARG(user_email != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<CalSyncTask> task(new (std::nothrow) CalSyncTask());
  if (!task) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(task->Initialize());
  FRAME_CHECK_HR(task->perf_timer_.Initialize());
  task->perf_timer_.Start();
  FRAME_CHECK_HR(cache->GetSyncNamedPropTags(task->sync_tags_.Receive()));
  task->helper_.Assign(helper);
  task->cache_.Assign(cache);
  task->controller_.Assign(controller);
  task->listener_.Assign(listener);
  task->events_.Assign(events);
  task->calendars_.Assign(calendars);
  FRAME_CHECK_HR(task->user_email_.Assign(user_email));
  FRAME_CHECK_HR(cache->GetCalendarNamedPropTags(task->calendar_tags_.Receive()));
  *out = task.Detach();
  FRAME_RETURN();
}

HRESULT CalSyncTask::OnAddNewScheduledTask(uint32_t, uint32_t) { return helper_->OnScheduledTaskAdded(this); }

HRESULT CalSyncTask::OnScheduledTaskCancelled() { return helper_->OnScheduledTaskCancelled(this); }

HRESULT CalSyncTask::TaskOwner(char16_t** owner) {
  FRAME_BEGIN("CalSyncTask::TaskOwner", TRACE_CAT_SYNC);
  FRAME_CHECK_ARG(owner != nullptr);
  *owner = nullptr;
  // The caller gets its own string from the COM task allocator and has to free it. A task without
  // an address answers an empty string, not null.
  FRAME_CHECK_HR(CoTaskMemStrDup(user_email_.get() != nullptr ? user_email_.get() : u"", owner));
  FRAME_RETURN();
}

int64_t CalSyncTask::Now() const { return clock_ ? clock_() : static_cast<int64_t>(std::time(nullptr)); }

HRESULT CalSyncTask::Sleep(uint32_t milliseconds) {
  if (sleeper_) return sleeper_(milliseconds);
  bool stopped = false;
  // Only the HRESULT goes back to the caller; the stopped flag is dropped, so a caller that needs
  // to know about a stop has to ask the helper.
  return SleepTaskMillisecondsOrUntilStopped(milliseconds, &stopped);
}

HRESULT CalSyncTask::GetResponseHresult(int32_t login_error, VDSTATUS status) {
  FRAME_BEGIN("CalSyncTask::GetResponseHresult", TRACE_CAT_CALENDAR);
  if (login_error == 0) {
    // DENIED is the one status turned into a failure here. Any other status with login error 0
    // gives S_OK, so success means only that the login held and access was not denied; callers
    // judge the rest of the status themselves.
    if (status == VDSTATUS_DENIED) FRAME_FAIL_NO_ASSERT(HR_VDSTATUS_BASE + static_cast<HRESULT>(VDSTATUS_DENIED));
    FRAME_RETURN();
  }
  // A token endpoint that could not be reached refused nothing: that is a
  // network failure, retried like any other, and never a lost login.
  const HRESULT login = HresultFromLoginError(login_error);
  if (IsNetworkError(login)) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"No token: the token endpoint could not be reached (login error %d).",
                static_cast<int>(login_error));
    FRAME_FAIL_NO_ASSERT(login);
  }
  if (login_error == kLoginErrorInvalidCredentials) {
    // Set before the helper is told, and not cleared by the cycle: the next DoWork sees it,
    // notifies again and ends with HR_LOGIN_FAILED. An account status error leaves it unset, so
    // the next cycle tries the service again.
    login_failed_ = true;
    helper_->NotifyLoginFailed();
  } else if (login_error == kLoginErrorAccountStatus) {
    helper_->NotifyLoginStatus(1);
  }
  TRACE_FRAME(TRACE_LEVEL_ERROR, u"Login error %d", static_cast<int>(login_error));
  FRAME_FAIL_NO_ASSERT(HR_LOGIN_FAILED);
}

HRESULT CalSyncTask::GetResponseDataHresult(const Response* response) {
  if (response == nullptr) return E_INVALIDARG;
  return GetResponseHresult(response->auth_status, response->request_status);
}

HRESULT CalSyncTask::DoWork() {
  TraceContextScope context(user_email_.get());
  FRAME_BEGIN("CalSyncTask::DoWork", TRACE_CAT_CALENDAR);
  HRESULT result = S_OK;
  // Runs once; the loop exists so that each break lands on the shared ending below. That holds for
  // the remembered login failure too, so SyncEnding can reach the listener without a SyncStarting
  // before it.
  do {
    if (login_failed_) {
      helper_->NotifyLoginFailed();
      result = HR_LOGIN_FAILED;
      break;
    }
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Sync cycle started.");
    result = listener_->SyncStarting();
    if (FAILED(result)) break;
    result = controller_->LoadConfiguration();
    if (FAILED(result)) break;
    UpdateCalendarDataVersion();
    if (helper_->IsTaskStopped(this)) {
      result = S_OK;
      break;
    }
    if (!controller_->IsSyncEnabled()) {
      result = helper_->NotifySyncDisabled(kSyncDataTypeCalendar);
      if (SUCCEEDED(result)) result = listener_->SyncDisabled();
      // Folds other success codes, such as S_FALSE, into plain S_OK.
      if (SUCCEEDED(result)) result = S_OK;
      break;
    }
    result = S_OK;
    if (controller_->IsUploadEnabled()) {
      const HRESULT upload = UploadChanges();
      // Only these errors skip the download. After any other upload failure result stays S_OK and
      // the download still runs; the listener has had that failure through UploadEnding.
      if (EndsCycle(controller_.get(), upload)) {
        result = upload;
        break;
      }
      if (helper_->IsTaskStopped(this)) break;
    }
    if (controller_->IsDownloadEnabled()) {
      // A second pass runs only when the first asks for it, as after a deleted calendar folder. If
      // pass 1 sets more again, the loop still ends, so a folder list that keeps changing cannot
      // hold the cycle.
      for (int pass = 0; pass < 2; ++pass) {
        bool more = false;
        const HRESULT download = DownloadChanges(&more);
        if (IsAuthorizationError(download)) {
          result = download;
          break;
        }
        if (helper_->IsTaskStopped(this) || !more) break;
      }
    }
  } while (false);
  controller_->ResetConfiguration();
  listener_->SyncEnding(result, this);
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Sync cycle finished.");
  if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
  FRAME_SUCCEEDED(result);
  FRAME_RETURN();
}

HRESULT CalSyncTask::UploadChanges() {
  FRAME_BEGIN("CalSyncTask::UploadChanges", TRACE_CAT_CALENDAR);
  RefPtr<IFolderIterator> folders;
  FRAME_CHECK_HR_NO_ASSERT(controller_->GetUploadFolders(folders.Receive()));
  FRAME_CHECK_HR_NO_ASSERT(PrepareCalendarFoldersForUpload(folders.get()));
  // Once this succeeds, nothing may return before UploadEnding below, or the listener would see a
  // start without an end. Failures up to and including this call return without an UploadEnding.
  FRAME_CHECK_HR_NO_ASSERT(listener_->UploadStarting(folders.get()));
  // A calendar folder the store names but whose data is damaged fails the
  // upload, named, after the other folders went up. (An entry id this store
  // cannot resolve, or none, leaves the calendars to the walk by class.)
  RefPtr<IMAPIFolder> root;
  const HRESULT root_result = controller_->GetRootCalendarFolder(root.Receive());
  HRESULT root_failure = S_OK;
  if (root_result == MAPI_E_CORRUPT_DATA) {
    root_failure = root_result;
    const HRESULT told = listener_->CalendarRootUnreadable(root_result);
    // If the listener itself fails, its error replaces the damage code.
    if (FAILED(told)) root_failure = told;
  }
  HRESULT result = UploadAllFolders(folders.get());
  // A failure from the folders outranks the damaged root, which is reported only when the walk
  // succeeded.
  if (SUCCEEDED(result) && FAILED(root_failure)) result = root_failure;
  listener_->UploadEnding(result);
  FRAME_CHECK_HR_NO_ASSERT(result);
  FRAME_RETURN();
}

HRESULT CalSyncTask::UploadAllFolders(IFolderIterator* folders) {
  HRESULT remembered = S_OK;
  for (;;) {
    bool has_current = false;
    // The iterator starts before the first folder, so each turn moves first and reads after.
    HRESULT hr = folders->MoveNext(&has_current);
    if (FAILED(hr)) return hr;
    if (!has_current) break;
    if (helper_->IsTaskStopped(this)) return S_OK;
    RefPtr<IMAPIFolder> folder;
    hr = folders->GetCurrent(folder.Receive());
    if (FAILED(hr)) return hr;
    hr = UploadAllChangesInFolder(folder.get());
    if (IsAuthorizationError(hr) || IsNetworkError(hr)) {
      // The console, the status file and the reports count what the end
      // left behind, and the next run offers it.
      const HRESULT ended = hr;
      // The walk goes on from the iterator's position, so the folder that met the error is not
      // reported again. The callback answers S_OK even when a report fails, so that one bad folder
      // does not hide those after it.
      const HRESULT walked = ForEachRemainingFolder(folders, [this, ended](IMAPIFolder* left) {
        const HRESULT reported = ReportFolderNotReached(left, ended);
        if (FAILED(reported)) {
          TRACE_LINE("CalSyncTask::UploadAllFolders", TRACE_LEVEL_ERROR, TRACE_CAT_CALENDAR,
                     u"The items of a folder the upload did not reach were not reported: 0x%.8x",
                     static_cast<unsigned>(reported));
        }
        return S_OK;
      });
      if (FAILED(walked)) {
        TRACE_LINE("CalSyncTask::UploadAllFolders", TRACE_LEVEL_ERROR, TRACE_CAT_CALENDAR,
                   u"The folders the upload did not reach could not all be walked: 0x%.8x",
                   static_cast<unsigned>(walked));
      }
      return ended;
    }
    // Other failures do not stop the walk. The latest one wins: if folders 1 and 3 of four fail,
    // the result is that of folder 3.
    if (FAILED(hr)) remembered = hr;
  }
  return remembered;
}

HRESULT CalSyncTask::PrepareCalendarFoldersForUpload(IFolderIterator* folders) {
  FRAME_BEGIN("CalSyncTask::PrepareCalendarFoldersForUpload", TRACE_CAT_CALENDAR);
  if (folders == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  if (controller_->IsRemigration() && FLAGS_force_clear_vorlix_calendar_ids_on_remigration) {
    // The result is not checked, so ids that could not be deleted do not stop the upload.
    controller_->DeleteCalendarIds(folders);
  }
  RefPtr<IMAPIFolder> root;
  // Any answer but S_OK with a folder skips this step without failing; UploadChanges asks for the
  // root again and reports damaged data there.
  if (controller_->GetRootCalendarFolder(root.Receive()) == S_OK && root) {
    FRAME_CHECK_HR(controller_->InitializeCalendarFolder(root.get(), user_email_.get()));
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT CalSyncTask::CalendarIdOf(IMAPIFolder* folder, CoTaskMemStringW* id) {
  bool found = false;
  const HRESULT hr = controller_->GetCalendarId(folder, &found, id->Receive());
  if (FAILED(hr)) return hr;
  // A folder without an id gives E_FAIL, so S_OK guarantees the caller a non-null id.
  return found && !id->IsNull() ? S_OK : E_FAIL;
}

void CalSyncTask::NoticeForbidden() {
  const int64_t now = Now();
  // Zero means no notice was sent yet. Both ends are inclusive: with a start of 1000 and a length
  // of 3600, calls up to 4600 stay silent and 4601 notifies and opens a new window. A clock set
  // back before the start also falls outside and notifies again.
  const bool within = forbidden_window_start_ != 0 && forbidden_window_start_ <= now &&
                      now <= forbidden_window_start_ + static_cast<int64_t>(forbidden_window_length_);
  if (within) return;
  forbidden_window_start_ = now;
  controller_->NotifyUploadForbidden();
}
