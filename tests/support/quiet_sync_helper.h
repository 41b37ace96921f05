// The quiet part of a sync helper for tests: the task is never stopped,
// progress and notices are taken and dropped, scheduled tasks are accepted,
// and the delete and entry-status questions stay unanswered (E_NOTIMPL). A
// test's helper derives from it and writes the store, user and item calls
// it needs (and overrides any of these it watches).
#pragma once

#include <cstdint>

#include "mapi_utilities/sync/sync_helper.h"

class QuietSyncHelper : public SyncHelper {
 public:
  bool IsTaskStopped(TaskBase*) override { return false; }
  void NotifyNetworkError() override {}
  void NotifyServerReached() override {}
  void NotifyLoginFailed() override {}
  void BeginDownloadProgress() override {}
  void SetDownloadProgressTotal(uint32_t) override {}
  void AdvanceDownloadProgress(uint32_t) override {}
  void UpdateDownloadProgress() override {}
  void EndDownloadProgress() override {}
  uint32_t GetDownloadProgressTotal() override { return 0; }
  uint32_t GetDownloadProgressDone() override { return 0; }
  HRESULT OnScheduledTaskAdded(TaskBase*) override { return S_OK; }
  HRESULT OnScheduledTaskCancelled(TaskBase*) override { return S_OK; }
  HRESULT GetServerDeleteAction(VDSTATUS, const char16_t*, MemoryStream*, bool*, bool*) override { return E_NOTIMPL; }
  HRESULT CalendarDownloadEnded(HRESULT, uint32_t) override { return S_OK; }
  HRESULT GetEntryStatusAction(uint32_t, VDSTATUS, bool*, bool*, bool*) override { return E_NOTIMPL; }
  HRESULT NotifyLoginStatus(uint32_t) override { return S_OK; }
};
