// A calendar sync controller that forwards every call to another one (the
// migration's, in the upload tests) and counts the forbidden notices the task
// sends, which the migration's controller does not show.
#pragma once

#include "sync/calendar/cal_sync_controller.h"
#include "utilities/core/holders.h"

// Sits between a caller and a real CalSyncController so that one kind of call can be counted
// without changing any answer. Each override hands its arguments, in the same order, to the method
// of the same name on inner_ and returns that result as it is. NotifyUploadForbidden also adds to
// a public counter before it passes the call on. No answer is cached here, so settings, folder
// marks and out-parameters are those the wrapped controller gives at the moment of the call.
class ForwardingCalSyncController : public CalSyncController {
 public:
  // The inner controller must not be null: there is no setter to supply one later, and the
  // overrides dereference inner_ without testing it. The explicit keyword keeps a bare controller
  // pointer from turning into a wrapper by implicit conversion.
  explicit ForwardingCalSyncController(CalSyncController* inner) { inner_.Assign(inner); }

  // Repeats are not merged: two notices leave the counter at 2 and reach the inner controller
  // twice.
  void NotifyUploadForbidden() override {
    // Counted before the forward, so code that runs inside the inner call already sees the new
    // number, and the count does not depend on what the inner controller does with the notice.
    ++forbidden_notices;
    inner_->NotifyUploadForbidden();
  }
  // The override keyword matters throughout this class: if a signature in the interface changes,
  // the forward stops compiling instead of staying behind as an unrelated method that nobody
  // calls.
  HRESULT LoadConfiguration() override { return inner_->LoadConfiguration(); }
  // Resets the inner controller alone. forbidden_notices keeps its value, so a test that wants to
  // count again from zero must set it itself.
  HRESULT ResetConfiguration() override { return inner_->ResetConfiguration(); }
  bool IsSyncEnabled() override { return inner_->IsSyncEnabled(); }
  bool IsDownloadEnabled() override { return inner_->IsDownloadEnabled(); }
  bool IsUploadEnabled() override { return inner_->IsUploadEnabled(); }
  bool IsMultipleCalendarSyncEnabled() override { return inner_->IsMultipleCalendarSyncEnabled(); }
  // The out-pointer goes through as it came, so the inner controller writes straight into the
  // caller's variable. The wrapper takes no reference of its own and releases none.
  HRESULT GetRootCalendarFolder(IMAPIFolder** folder) override { return inner_->GetRootCalendarFolder(folder); }
  HRESULT GetDownloadFolders(IFolderIterator** folders) override { return inner_->GetDownloadFolders(folders); }
  HRESULT ConfigureCalendarForDownload(IMAPIFolder* folder, GUID* guid) override {
    return inner_->ConfigureCalendarForDownload(folder, guid);
  }
  HRESULT GetCalendarDownloadAction(IMAPIFolder* folder, const CalResponse* first_page, uint32_t* action) override {
    return inner_->GetCalendarDownloadAction(folder, first_page, action);
  }
  bool SkipCalendarListDownload() override { return inner_->SkipCalendarListDownload(); }
  void CalendarListDownloaded() override { inner_->CalendarListDownloaded(); }
  HRESULT IsReadOnlyCalendar(IMAPIFolder* folder, bool* read_only) override {
    return inner_->IsReadOnlyCalendar(folder, read_only);
  }
  HRESULT GetUploadFolders(IFolderIterator** folders) override { return inner_->GetUploadFolders(folders); }
  // The list is neither copied nor freed here, so its ownership is a matter between the inner
  // controller and the caller.
  HRESULT GetCalendarsDeleteList(SPropValue** list) override { return inner_->GetCalendarsDeleteList(list); }
  HRESULT GetEventIdDeleteList(IMAPIFolder* folder, SPropValue** list) override {
    return inner_->GetEventIdDeleteList(folder, list);
  }
  HRESULT ConfigureCalendarForUpload(IMAPIFolder* folder, GUID* guid) override {
    return inner_->ConfigureCalendarForUpload(folder, guid);
  }
  HRESULT GetEventsForUpload(IMAPIFolder* folder, IMessageIterator** events) override {
    return inner_->GetEventsForUpload(folder, events);
  }
  HRESULT DeferUploadingEvent(IMAPIFolder* folder, IMessage* item, bool* defer) override {
    return inner_->DeferUploadingEvent(folder, item, defer);
  }
  HRESULT ConflictResolutionAllowed(bool* allowed) override { return inner_->ConflictResolutionAllowed(allowed); }
  // The HRESULT passed in and the one returned are separate values. A failure code in the argument
  // does not stop the forward; it goes on to the inner controller like the other arguments.
  HRESULT GetMainEventUploadAction(HRESULT result, const CalResponse* response, uint32_t* action) override {
    return inner_->GetMainEventUploadAction(result, response, action);
  }
  bool IsRetryableSyncError(HRESULT hr) override { return inner_->IsRetryableSyncError(hr); }
  HRESULT GetExceptionEventDeleteAction(IMAPIFolder* folder, IMessage* master, const CalendarEvent* series,
                                        OutlookToVCalEvent* translator, uint32_t index, HRESULT result,
                                        const CalResponse* response, uint32_t* action) override {
    // index and result are both integers that convert into each other, so swapping them here would
    // still compile. Keep the declared order when the interface changes.
    return inner_->GetExceptionEventDeleteAction(folder, master, series, translator, index, result, response, action);
  }
  HRESULT GetExceptionEventUploadAction(HRESULT result, const CalResponse* response, uint32_t* action) override {
    return inner_->GetExceptionEventUploadAction(result, response, action);
  }
  HRESULT PruneCalendarFolder(IMAPIFolder* folder) override { return inner_->PruneCalendarFolder(folder); }
  HRESULT ShouldPruneVCalEvent(const CalendarEvent* event, const char16_t* calendar_zone, bool* prune) override {
    return inner_->ShouldPruneVCalEvent(event, calendar_zone, prune);
  }
  HRESULT GetFolderSyncInfo(IMAPIFolder* folder, bool* found, char16_t** updated_min) override {
    return inner_->GetFolderSyncInfo(folder, found, updated_min);
  }
  HRESULT SetFolderSyncInfo(IMAPIFolder* folder, const DateTime* time) override {
    return inner_->SetFolderSyncInfo(folder, time);
  }
  HRESULT ClearFolderSyncInfo(IMAPIFolder* folder) override { return inner_->ClearFolderSyncInfo(folder); }
  // Both flags are bool pointers, so the compiler would not notice if they were swapped; only the
  // order in the forward keeps them apart.
  HRESULT IsFolderUpdatedSinceLastSync(IMAPIFolder* folder, bool* updated, bool* second) override {
    return inner_->IsFolderUpdatedSinceLastSync(folder, updated, second);
  }
  HRESULT ClearFolderUpdatedSinceLastSync(IMAPIFolder* folder) override {
    return inner_->ClearFolderUpdatedSinceLastSync(folder);
  }
  // Three bool pointers in a row: the same care with their order applies, as no type error would
  // show a mix-up.
  HRESULT IsEventUpdatedSinceLastSync(IMessage* item, bool* updated, bool* second, bool* third) override {
    return inner_->IsEventUpdatedSinceLastSync(item, updated, second, third);
  }
  HRESULT TryGetEventId(IMessage* item, char16_t** id) override { return inner_->TryGetEventId(item, id); }
  HRESULT GetEventETag(IMessage* item, char16_t** etag) override { return inner_->GetEventETag(item, etag); }
  HRESULT UpdateCalendarProperties(IMAPIFolder* folder, const char16_t* name, uint32_t access_level) override {
    return inner_->UpdateCalendarProperties(folder, name, access_level);
  }
  HRESULT CheckAccessChange(const Calendar* calendar, TaskBase* task) override {
    return inner_->CheckAccessChange(calendar, task);
  }
  HRESULT TryGetCalendarSyncCache(CalendarSyncCache** cache) override { return inner_->TryGetCalendarSyncCache(cache); }
  HRESULT InitializeCalendarFolder(IMAPIFolder* folder, const char16_t* calendar_id) override {
    return inner_->InitializeCalendarFolder(folder, calendar_id);
  }
  HRESULT DeleteCalendarIds(IFolderIterator* folders) override { return inner_->DeleteCalendarIds(folders); }
  HRESULT GetCalendarId(IMAPIFolder* folder, bool* found, char16_t** id) override {
    return inner_->GetCalendarId(folder, found, id);
  }
  HRESULT GetVCalSessionId(IMAPIFolder* folder, bool* found, char16_t** id) override {
    return inner_->GetVCalSessionId(folder, found, id);
  }
  HRESULT SetVCalSessionId(IMAPIFolder* folder, const char16_t* id) override {
    return inner_->SetVCalSessionId(folder, id);
  }
  HRESULT ShouldSyncCalendar(const Calendar* calendar, bool cache_has_entry, bool* update_flag, bool* skip) override {
    return inner_->ShouldSyncCalendar(calendar, cache_has_entry, update_flag, skip);
  }
  HRESULT TryGetRecipientEmailAndDisplayName(const SRow* row, char16_t** email, char16_t** display_name) override {
    return inner_->TryGetRecipientEmailAndDisplayName(row, email, display_name);
  }
  HRESULT GetSentRepresentingInfo(IMessage* item, const SPropTagArray* tags, char16_t** email,
                                  char16_t** display_name) override {
    return inner_->GetSentRepresentingInfo(item, tags, email, display_name);
  }
  bool IsCopyModeEnabled() override { return inner_->IsCopyModeEnabled(); }
  bool IsCalendarFanOutEnabled() override { return inner_->IsCalendarFanOutEnabled(); }
  bool IsRemigration() override { return inner_->IsRemigration(); }
  bool IsPrivateCopyImportDisabled() override { return inner_->IsPrivateCopyImportDisabled(); }
  bool IsTranslateConflictingEventsEnabled() override { return inner_->IsTranslateConflictingEventsEnabled(); }
  HRESULT TryTranslateEventAttendees(const char16_t* owner, CalendarEvent* event) override {
    return inner_->TryTranslateEventAttendees(owner, event);
  }
  HRESULT TryUpdateLocationFromResources(CalendarEvent* event) override {
    return inner_->TryUpdateLocationFromResources(event);
  }
  bool ShouldSkipMismatchedOrganizer() override { return inner_->ShouldSkipMismatchedOrganizer(); }

  // Starts at zero for each new wrapper, and within the class only NotifyUploadForbidden changes
  // it. It is a plain int without a lock, so read it after the work that may send notices on
  // another thread has ended.
  int forbidden_notices = 0;

 private:
  // Set once in the constructor and private, so outside code can reach the wrapped controller
  // through this object only by way of the overrides.
  RefPtr<CalSyncController> inner_;
};
