// A calendar sync controller for the translator tests: recipient rows give
// their own SMTP address and name, the sender comes from the item's
// sent-representing properties, and the switches are the migration's
// (fan-out as set).
#pragma once

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/calendar/cal_sync_controller.h"
#include "mapi_utilities/sync/recipient_helper.h"

class TestCalSyncController : public CalSyncController {
 public:
  static RefPtr<TestCalSyncController> Create(bool fan_out) {
    RefPtr<TestCalSyncController> controller(new TestCalSyncController());
    controller->fan_out = fan_out;
    return controller;
  }

  HRESULT TryGetRecipientEmailAndDisplayName(const SRow* row, char16_t** email, char16_t** display_name) override {
    return RecipientHelper::TryGetEmailAndDisplayName(row, email, display_name);
  }
  HRESULT GetSentRepresentingInfo(IMessage* item, const SPropTagArray* tags, char16_t** email,
                                  char16_t** display_name) override {
    ++sent_representing_calls;
    if (email != nullptr) *email = nullptr;
    if (display_name != nullptr) *display_name = nullptr;
    if (item == nullptr || tags == nullptr || email == nullptr || display_name == nullptr) return E_INVALIDARG;
    bool found = false;
    HRESULT hr = GetPropertyString(item, tags->aulPropTag[1], &found, display_name);
    if (FAILED(hr)) return hr;
    hr = GetPropertyString(item, tags->aulPropTag[3], &found, email);
    if (FAILED(hr)) return hr;
    return found ? S_OK : S_FALSE;
  }
  bool IsCalendarFanOutEnabled() override { return fan_out; }
  bool IsPrivateCopyImportDisabled() override { return false; }
  bool ShouldSkipMismatchedOrganizer() override { return true; }

  // The sync task's own operations: the translator never calls them.
  HRESULT LoadConfiguration() override { return E_NOTIMPL; }
  HRESULT ResetConfiguration() override { return E_NOTIMPL; }
  HRESULT GetRootCalendarFolder(IMAPIFolder** /*folder*/) override { return E_NOTIMPL; }
  HRESULT GetDownloadFolders(IFolderIterator** /*folders*/) override { return E_NOTIMPL; }
  HRESULT ConfigureCalendarForDownload(IMAPIFolder* /*folder*/, GUID* /*guid*/) override { return E_NOTIMPL; }
  HRESULT GetCalendarDownloadAction(IMAPIFolder* /*folder*/, const CalResponse* /*first_page*/,
                                    uint32_t* /*action*/) override { return E_NOTIMPL; }
  void NotifyUploadForbidden() override {}
  void CalendarListDownloaded() override {}
  HRESULT IsReadOnlyCalendar(IMAPIFolder* /*folder*/, bool* /*read_only*/) override { return E_NOTIMPL; }
  HRESULT GetUploadFolders(IFolderIterator** /*folders*/) override { return E_NOTIMPL; }
  HRESULT GetCalendarsDeleteList(SPropValue** /*list*/) override { return E_NOTIMPL; }
  HRESULT GetEventIdDeleteList(IMAPIFolder* /*folder*/, SPropValue** /*list*/) override { return E_NOTIMPL; }
  HRESULT ConfigureCalendarForUpload(IMAPIFolder* /*folder*/, GUID* /*guid*/) override { return E_NOTIMPL; }
  HRESULT GetEventsForUpload(IMAPIFolder* /*folder*/, IMessageIterator** /*events*/) override { return E_NOTIMPL; }
  HRESULT DeferUploadingEvent(IMAPIFolder* /*folder*/, IMessage* /*item*/,
                              bool* /*defer*/) override { return E_NOTIMPL; }
  HRESULT ConflictResolutionAllowed(bool* /*allowed*/) override { return E_NOTIMPL; }
  HRESULT GetMainEventUploadAction(HRESULT /*result*/, const CalResponse* /*response*/,
                                   uint32_t* /*action*/) override { return E_NOTIMPL; }
  bool IsRetryableSyncError(HRESULT /*hr*/) override { return false; }
  HRESULT GetExceptionEventDeleteAction(IMAPIFolder* /*folder*/, IMessage* /*master*/,
                                        const CalendarEvent* /*series*/, OutlookToVCalEvent* /*translator*/,
                                        uint32_t /*index*/, HRESULT /*result*/, const CalResponse* /*response*/,
                                        uint32_t* /*action*/) override { return E_NOTIMPL; }
  HRESULT GetExceptionEventUploadAction(HRESULT /*result*/, const CalResponse* /*response*/,
                                        uint32_t* /*action*/) override { return E_NOTIMPL; }
  HRESULT PruneCalendarFolder(IMAPIFolder* /*folder*/) override { return E_NOTIMPL; }
  HRESULT ShouldPruneVCalEvent(const CalendarEvent* /*event*/, const char16_t* /*calendar_zone*/,
                               bool* /*prune*/) override { return E_NOTIMPL; }
  HRESULT GetFolderSyncInfo(IMAPIFolder* /*folder*/, bool* /*found*/,
                            char16_t** /*updated_min*/) override { return E_NOTIMPL; }
  HRESULT SetFolderSyncInfo(IMAPIFolder* /*folder*/, const DateTime* /*time*/) override { return E_NOTIMPL; }
  HRESULT ClearFolderSyncInfo(IMAPIFolder* /*folder*/) override { return E_NOTIMPL; }
  HRESULT IsFolderUpdatedSinceLastSync(IMAPIFolder* /*folder*/, bool* /*updated*/,
                                       bool* /*second*/) override { return E_NOTIMPL; }
  HRESULT ClearFolderUpdatedSinceLastSync(IMAPIFolder* /*folder*/) override { return E_NOTIMPL; }
  HRESULT IsEventUpdatedSinceLastSync(IMessage* /*item*/, bool* /*updated*/, bool* /*second*/,
                                      bool* /*third*/) override { return E_NOTIMPL; }
  HRESULT TryGetEventId(IMessage* /*item*/, char16_t** /*id*/) override { return E_NOTIMPL; }
  HRESULT GetEventETag(IMessage* /*item*/, char16_t** /*etag*/) override { return E_NOTIMPL; }
  HRESULT UpdateCalendarProperties(IMAPIFolder* /*folder*/, const char16_t* /*name*/,
                                   uint32_t /*access_level*/) override { return E_NOTIMPL; }
  HRESULT CheckAccessChange(const Calendar* /*calendar*/, TaskBase* /*task*/) override { return E_NOTIMPL; }
  HRESULT TryGetCalendarSyncCache(CalendarSyncCache** /*cache*/) override { return E_NOTIMPL; }
  HRESULT InitializeCalendarFolder(IMAPIFolder* /*folder*/,
                                   const char16_t* /*calendar_id*/) override { return E_NOTIMPL; }
  HRESULT DeleteCalendarIds(IFolderIterator* /*folders*/) override { return E_NOTIMPL; }
  HRESULT GetCalendarId(IMAPIFolder* /*folder*/, bool* /*found*/, char16_t** /*id*/) override { return E_NOTIMPL; }
  HRESULT GetVCalSessionId(IMAPIFolder* /*folder*/, bool* /*found*/, char16_t** /*id*/) override { return E_NOTIMPL; }
  HRESULT SetVCalSessionId(IMAPIFolder* /*folder*/, const char16_t* /*id*/) override { return E_NOTIMPL; }
  HRESULT ShouldSyncCalendar(const Calendar* /*calendar*/, bool /*cache_has_entry*/, bool* /*update_flag*/,
                             bool* /*skip*/) override { return E_NOTIMPL; }
  bool IsCopyModeEnabled() override { return false; }
  bool IsRemigration() override { return false; }
  bool IsTranslateConflictingEventsEnabled() override { return false; }

  bool fan_out = false;
  int sent_representing_calls = 0;

 protected:
  TestCalSyncController() = default;
};
