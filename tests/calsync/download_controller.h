// The calendar controller of the download tests: the migration
// controller's answers (the folder's tie to its calendar, the session id)
// with the download switched on, event ids and etags read from the items'
// sync properties, and scripted download answers.
#pragma once

#include "calsync/test_cal_sync_controller.h"
#include "migration/mapi_migration/calendar/migration_calendar_sync_controller.h"
#include "sync/sync_defines.h"
#include "sync/sync_named_props.h"

class DownloadController : public TestCalSyncController {
 public:
  // The migration controller over the store, with the pass's GUID.
  static RefPtr<DownloadController> Create(IMsgStore* store, const GUID* guid) {
    RefPtr<DownloadController> controller(new DownloadController());
    RefPtr<NamedPropCache> cache;
    if (FAILED(NamedPropCache::CreateInstance(store, cache.Receive())) ||
        FAILED(cache->GetSyncNamedPropTags(controller->tags.Receive())) ||
        FAILED(MigrationCalendarSyncController::CreateInstance(u"Mailbox", store, cache.get(), u"example.org", guid,
                                                               nullptr, false, false, false, nullptr, nullptr,
                                                               controller->migration.Receive()))) {
      return RefPtr<DownloadController>();
    }
    return controller;
  }

  bool IsSyncEnabled() override { return true; }
  bool IsDownloadEnabled() override { return true; }
  bool IsUploadEnabled() override { return false; }
  HRESULT LoadConfiguration() override { return S_OK; }
  HRESULT ResetConfiguration() override { return S_OK; }
  bool IsRetryableSyncError(HRESULT hr) override { return migration->IsRetryableSyncError(hr); }

  HRESULT GetCalendarId(IMAPIFolder* folder, bool* found, char16_t** id) override {
    return migration->GetCalendarId(folder, found, id);
  }
  HRESULT InitializeCalendarFolder(IMAPIFolder* folder, const char16_t* calendar_id) override {
    return migration->InitializeCalendarFolder(folder, calendar_id);
  }
  HRESULT GetVCalSessionId(IMAPIFolder* folder, bool* found, char16_t** id) override {
    return migration->GetVCalSessionId(folder, found, id);
  }
  HRESULT SetVCalSessionId(IMAPIFolder* folder, const char16_t* id) override {
    return migration->SetVCalSessionId(folder, id);
  }
  HRESULT TryGetEventId(IMessage* item, char16_t** id) override { return TryGetVdAtomId(tags.get(), item, id); }
  HRESULT GetEventETag(IMessage* item, char16_t** etag) override { return GetVdETag(tags.get(), item, etag); }

  RefPtr<MigrationCalendarSyncController> migration;
  RefPtr<SyncNamedPropTags> tags;

 protected:
  DownloadController() = default;
};
