// The sync helper and listener of the download tests. The helper is the
// migration's helper except for what a downloading host answers on its
// own: an item counts as changed locally while its local-change mark is
// set, and the download's notices are counted. The listener is the
// migration's listener with the download's notices recorded.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mapi_utilities/property_helpers.h"
#include "sync/calendar/migration/migration_calendar_sync_listener.h"
#include "sync/calendar/migration_sync_helper.h"
#include "platform/code_page.h"
#include "sync/calendar/cal_sync_listener.h"
#include "mapi_utilities/sync/sync_helper.h"
#include "vorlix/calendar/vcalendar_data.h"
#include "mapi_utilities/sync/sync_named_props.h"

// Stands between the sync task and the migration's helper. Some notices are only counted, some
// calls are recorded and then passed on, and the rest go straight through with the inner helper's
// answer. IsUpdatedSinceLastSync is the exception, as it is answered from the item itself. Tests
// steer it through stop_requested and server_always_wins and read the counters afterwards; nothing
// resets these, so they add up over all passes run with the same helper.
class DownloadSyncHelper : public SyncHelper {
 public:
  explicit DownloadSyncHelper(MigrationSyncHelper* inner) { inner_.Assign(inner); }

  // A stop asked for by the test wins without asking the inner helper; otherwise that one decides.
  // The flag stays set until the test clears it.
  bool IsTaskStopped(TaskBase* task) override { return stop_requested || inner_->IsTaskStopped(task); }
  // This notice and the two after it end here: they are counted, and the inner helper doesn't hear
  // of them.
  void NotifyNetworkError() override { ++network_errors; }
  void NotifyServerReached() override { ++server_reached; }
  void NotifyLoginFailed() override { ++login_failures; }
  void BeginDownloadProgress() override { inner_->BeginDownloadProgress(); }
  void SetDownloadProgressTotal(uint32_t count) override {
    // Each total is kept in order of arrival, so a test can see the size announced each time and
    // not just the latest.
    page_totals.push_back(count);
    inner_->SetDownloadProgressTotal(count);
  }
  // Only the sum is kept. The inner helper is not told, so GetDownloadProgressDone, which asks it,
  // does not reflect these steps; read advanced instead.
  void AdvanceDownloadProgress(uint32_t count) override { advanced += count; }
  void UpdateDownloadProgress() override { inner_->UpdateDownloadProgress(); }
  void EndDownloadProgress() override { inner_->EndDownloadProgress(); }
  uint32_t GetDownloadProgressTotal() override { return inner_->GetDownloadProgressTotal(); }
  uint32_t GetDownloadProgressDone() override { return inner_->GetDownloadProgressDone(); }
  HRESULT OnScheduledTaskAdded(TaskBase* task) override { return inner_->OnScheduledTaskAdded(task); }
  HRESULT OnScheduledTaskCancelled(TaskBase* task) override { return inner_->OnScheduledTaskCancelled(task); }
  HRESULT GetServerDeleteAction(VDSTATUS status, const char16_t* id, MemoryStream* body, bool* keep,
                                bool* report) override {
    return inner_->GetServerDeleteAction(status, id, body, keep, report);
  }
  HRESULT CalendarDownloadEnded(HRESULT result, uint32_t reserved) override {
    // Recorded before the call is passed on, so the result is kept even if the inner helper
    // returns an error.
    ended.push_back(result);
    return inner_->CalendarDownloadEnded(result, reserved);
  }
  HRESULT GetEntryStatusAction(uint32_t reserved, VDSTATUS status, bool* first, bool* second,
                               bool* leave_item) override {
    return inner_->GetEntryStatusAction(reserved, status, first, second, leave_item);
  }
  HRESULT NotifyLoginStatus(uint32_t status) override { return inner_->NotifyLoginStatus(status); }
  HRESULT GetUnderlyingMessageStore(IMsgStore** store) override { return inner_->GetUnderlyingMessageStore(store); }
  HRESULT GetMAPISupport(IMAPISupport** support) override { return inner_->GetMAPISupport(support); }
  const char16_t* GetUserText() override { return inner_->GetUserText(); }
  // Changed locally while the item's local-change mark is set; a failing
  // answer is scripted by failing_change_question.
  HRESULT IsUpdatedSinceLastSync(SyncNamedPropTags* tags, IMessage* item, bool* updated, bool* second) override {
    // The outputs are cleared first, each one only if given, so a caller that ignores an error
    // reads false for both.
    if (updated != nullptr) *updated = false;
    if (second != nullptr) *second = false;
    if (tags == nullptr || item == nullptr || updated == nullptr || second == nullptr) return E_INVALIDARG;
    bool found = false;
    // The read writes the mark's value straight into the caller's output; found tells whether the
    // item has the property at all.
    const HRESULT hr = GetPropertyBool(item, tags->PR_LOCAL_UPDATED_SINCE_SYNC, &found, updated);
    if (FAILED(hr)) return hr;
    // An item without the mark counts as unchanged, whatever the read left in the output.
    if (!found) *updated = false;
    *second = server_always_wins;
    // The second output is taken from server_always_wins and is set only after a successful read;
    // on the error paths it stays false. With the mark set and the switch on, both outputs are
    // true.
    return S_OK;
  }
  // Counts attempts, not successes: the counter goes up before the inner helper tries to save.
  HRESULT MarkMessageFailedAndSave(IMessage* item, const GUID* sync_guid) override {
    ++marked_failed;
    return inner_->MarkMessageFailedAndSave(item, sync_guid);
  }
  // Passed on without a count, so marked_failed alone does not tell how many items were handled.
  HRESULT MarkMessageCompletedAndSave(IMessage* item, uint32_t flag, const char16_t* id, const char16_t* etag,
                                      uint32_t reserved, const DateTime* updated, const GUID* sync_guid) override {
    return inner_->MarkMessageCompletedAndSave(item, flag, id, etag, reserved, updated, sync_guid);
  }
  // Counts the item writes of the task.
  HRESULT SaveChanges(IMAPIProp* item, ULONG flags) override {
    // Counts only saves that are asked for through this method; whatever the inner helper saves
    // inside its other methods is not included.
    ++saves;
    return inner_->SaveChanges(item, flags);
  }
  HRESULT NotifySyncDisabled(uint32_t data_type) override {
    // The data type is passed on but not recorded, so the counter covers all types together.
    ++sync_disabled;
    return inner_->NotifySyncDisabled(data_type);
  }
  HRESULT GetCopyTargetFolder(IMAPIFolder* source, IMAPIFolder** target) override {
    return inner_->GetCopyTargetFolder(source, target);
  }
  HRESULT CopyMessage(IMessage* item, IMAPIFolder* target, IMessage** copy) override {
    return inner_->CopyMessage(item, target, copy);
  }

  // Set by the test to make IsTaskStopped report a stop.
  bool stop_requested = false;
  bool server_always_wins = false;
  int network_errors = 0;
  int server_reached = 0;
  int login_failures = 0;
  int marked_failed = 0;
  int saves = 0;
  int sync_disabled = 0;
  // The sum of all amounts given to AdvanceDownloadProgress, not the number of calls.
  uint32_t advanced = 0;
  std::vector<uint32_t> page_totals;
  // The results given to CalendarDownloadEnded, oldest first, failures as well as successes.
  std::vector<HRESULT> ended;

 private:
  // Typed as the migration's helper, not as the base class; all forwarded calls go to this one
  // object.
  RefPtr<MigrationSyncHelper> inner_;
};

// One LogCalendarDownloadSyncIssue notice.
struct SyncIssue {
  // Empty when the notice came without an event or the event had no id.
  std::string event_id;
  HRESULT result;
  // Whether an existing item came with the notice. Only this fact is kept, not the item, so the
  // record does not keep the item alive.
  bool with_item;
  bool looked_up;
};

// Passes each notice on to the inner listener and returns its answer, so recording does not change
// what the task gets back. Only five download notices leave a trace in the public vectors: the
// ends of the download and of its folders, the two overwriting notices and the sync issues. Each
// of them is recorded before it is passed on, so an error from the inner listener doesn't lose it.
class DownloadListener : public CalSyncListener {
 public:
  // Takes the base interface, so any calendar listener can be wrapped, whereas DownloadSyncHelper
  // accepts only the migration's helper.
  explicit DownloadListener(CalSyncListener* inner) { inner_.Assign(inner); }

  HRESULT SyncStarting() override { return inner_->SyncStarting(); }
  HRESULT SyncDisabled() override { return inner_->SyncDisabled(); }
  HRESULT SyncEnding(HRESULT result, CalSyncTask* task) override { return inner_->SyncEnding(result, task); }
  // The upload notices from here on are passed through without a record.
  HRESULT UploadStarting(IFolderIterator* folders) override { return inner_->UploadStarting(folders); }
  HRESULT UploadEnding(HRESULT result) override { return inner_->UploadEnding(result); }
  HRESULT FolderUploadStarting(IMAPIFolder* folder, IMessageIterator* items) override {
    return inner_->FolderUploadStarting(folder, items);
  }
  HRESULT FolderUploadEnding(IMAPIFolder* folder, HRESULT result) override {
    return inner_->FolderUploadEnding(folder, result);
  }
  HRESULT MainEventProcessingStarted(IMessage* item) override { return inner_->MainEventProcessingStarted(item); }
  HRESULT MainEventUploadTranslationError(IMAPIFolder* folder, IMessage* item, HRESULT result) override {
    return inner_->MainEventUploadTranslationError(folder, item, result);
  }
  HRESULT MainEventUploadSkipped(IMAPIFolder* folder, IMessage* item) override {
    return inner_->MainEventUploadSkipped(folder, item);
  }
  HRESULT MainEventUploadSuccess(IMAPIFolder* folder, IMessage* item, OutlookToVCalEvent* translator,
                                 const CalResponse* response) override {
    return inner_->MainEventUploadSuccess(folder, item, translator, response);
  }
  HRESULT MainEventUploadFailure(IMAPIFolder* folder, IMessage* item, OutlookToVCalEvent* translator, HRESULT result,
                                 const CalResponse* response) override {
    return inner_->MainEventUploadFailure(folder, item, translator, result, response);
  }
  HRESULT ExceptionDeleteSuccess(IMAPIFolder* folder, IMessage* master, const CalendarEvent* series,
                                 OutlookToVCalEvent* translator, uint32_t index, const char16_t* instance_id,
                                 const CalResponse* response) override {
    return inner_->ExceptionDeleteSuccess(folder, master, series, translator, index, instance_id, response);
  }
  HRESULT ExceptionDeleteFailure(IMAPIFolder* folder, IMessage* master, const CalendarEvent* series,
                                 OutlookToVCalEvent* translator, uint32_t index, const char16_t* instance_id,
                                 HRESULT result, const CalResponse* response) override {
    return inner_->ExceptionDeleteFailure(folder, master, series, translator, index, instance_id, result, response);
  }
  HRESULT ExceptionUploadSuccess(IMAPIFolder* folder, IMessage* master, const CalendarEvent* series,
                                 OutlookToVCalEvent* translator, const void* exception,
                                 const CalResponse* response) override {
    return inner_->ExceptionUploadSuccess(folder, master, series, translator, exception, response);
  }
  HRESULT ExceptionUploadFailure(IMAPIFolder* folder, IMessage* master, const CalendarEvent* series,
                                 OutlookToVCalEvent* translator, const void* exception, HRESULT result,
                                 const CalResponse* response) override {
    return inner_->ExceptionUploadFailure(folder, master, series, translator, exception, result, response);
  }
  // Only the end of a download is recorded, not its start, so a download that starts and does not
  // end leaves no entry.
  HRESULT DownloadStarting(IFolderIterator* folders) override { return inner_->DownloadStarting(folders); }
  HRESULT DownloadEnding(HRESULT result) override {
    download_endings.push_back(result);
    return inner_->DownloadEnding(result);
  }
  HRESULT FolderDownloadStarting(IMAPIFolder* folder) override { return inner_->FolderDownloadStarting(folder); }
  HRESULT FolderDownloadEnding(IMAPIFolder* folder, HRESULT result) override {
    // Only the result is kept. With several folders, tell them apart by position, as the entries
    // are in the order in which the folders ended.
    folder_endings.push_back(result);
    return inner_->FolderDownloadEnding(folder, result);
  }
  // A delete notice is not recorded here; the overwriting notice below has its own deleting flag.
  HRESULT EventDeleteNotice(uint32_t kind, IMessage* item, const char16_t* value) override {
    return inner_->EventDeleteNotice(kind, item, value);
  }
  HRESULT DownloadItemOverwriting(bool flag, bool deleting, IMessage* item) override {
    // The pair holds flag first and deleting second: a call with false and true is stored as
    // {false, true}.
    overwritings.push_back({flag, deleting});
    return inner_->DownloadItemOverwriting(flag, deleting, item);
  }
  HRESULT DownloadExceptionOverwriting(bool deleting, const char16_t* zone, const CalendarEvent* event) override {
    // One entry per notice, holding the deleting flag; the size of the vector is the number of
    // exceptions announced.
    exception_overwritings.push_back(deleting);
    return inner_->DownloadExceptionOverwriting(deleting, zone, event);
  }
  HRESULT GetForwardedMeetingRequestFolder(IMAPIFolder** folder) override {
    return inner_->GetForwardedMeetingRequestFolder(folder);
  }
  HRESULT LogCalendarDownloadSyncIssue(const char16_t* folder_name, HRESULT result, const CalendarEvent* event,
                                       IMessage* existing, bool looked_up) override {
    // The event may be null and its id may be unset, so both are tested before the id is read and
    // converted to UTF-8. The values are given in the order of the SyncIssue fields and must
    // follow any change to that order.
    issues.push_back({event != nullptr && !event->id.IsNull() ? Utf16ToUtf8(event->id.get()) : std::string(), result,
                      existing != nullptr, looked_up});
    return inner_->LogCalendarDownloadSyncIssue(folder_name, result, event, existing, looked_up);
  }
  HRESULT FatalUploadError(const CalResponse* response, const char16_t* user) override {
    return inner_->FatalUploadError(response, user);
  }

  std::vector<HRESULT> download_endings;
  std::vector<HRESULT> folder_endings;
  // One pair per DownloadItemOverwriting call, in order.
  std::vector<std::pair<bool, bool>> overwritings;
  std::vector<bool> exception_overwritings;
  // One entry per LogCalendarDownloadSyncIssue call; the folder name is not kept.
  std::vector<SyncIssue> issues;

 private:
  RefPtr<CalSyncListener> inner_;
};
