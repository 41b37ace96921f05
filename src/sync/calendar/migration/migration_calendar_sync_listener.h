// The migration's calendar listener: upload reports become the calendar part
// of the store status, rows of the user's database, progress events (2/3
// item migrated/failed, 8/9 folder started/finished with the folder's name,
// 18/19 upload started/finished), output messages and trace lines. Download
// reports are only traced.
#pragma once

#include "sync/calendar/migration/sync_upload_recorder.h"
#include "sync/calendar/cal_sync_listener.h"

class MigrationCalendarSyncListener : public CalSyncListener {
 public:
  // The store status, the notifier and the output are required; every
  // database step fails with 0x8007139F without a database listener.
  static HRESULT CreateInstance(MigrationStoreStatus* store_status, MigrationDbListener* db_listener,
                                EventNotifier* notifier, MigrationCalendarSyncListener** out);

  HRESULT SyncStarting() override { return S_OK; }
  HRESULT SyncDisabled() override { return S_OK; }
  HRESULT SyncEnding(HRESULT, CalSyncTask*) override { return S_OK; }
  HRESULT UploadStarting(IFolderIterator* folders) override;
  HRESULT UploadEnding(HRESULT result) override;
  HRESULT FolderUploadStarting(IMAPIFolder* folder, IMessageIterator* items) override;
  HRESULT FolderUploadEnding(IMAPIFolder* folder, HRESULT result) override;
  HRESULT MainEventProcessingStarted(IMessage* item) override;
  HRESULT MainEventUploadTranslationError(IMAPIFolder* folder, IMessage* item, HRESULT result) override;
  HRESULT MainEventUploadSkipped(IMAPIFolder* folder, IMessage* item) override;
  HRESULT MainEventUploadSuccess(IMAPIFolder* folder, IMessage* item, OutlookToVCalEvent* translator,
                                 const CalResponse* response) override;
  HRESULT MainEventUploadFailure(IMAPIFolder* folder, IMessage* item, OutlookToVCalEvent* translator, HRESULT result,
                                 const CalResponse* response) override;
  HRESULT MainEventNotReached(IMAPIFolder* folder, IMessage* item, HRESULT ended) override;
  HRESULT MainEventRecordedEarlier(IMessage* item, bool* recorded) override;
  HRESULT MainEventFinishedEarlier(IMessage* item) override;
  HRESULT MainEventUnreadable(IMAPIFolder* folder, const SRow& row, HRESULT result) override;
  HRESULT CalendarRootUnreadable(HRESULT result) override;
  HRESULT MainEventCopySuccess(IMessage* item) override;
  HRESULT MainEventCopyFailure(IMessage* item, HRESULT result) override;
  HRESULT ExceptionDeleteSuccess(IMAPIFolder*, IMessage*, const CalendarEvent*, OutlookToVCalEvent*, uint32_t,
                                 const char16_t*, const CalResponse*) override {
    return S_OK;
  }
  HRESULT ExceptionDeleteFailure(IMAPIFolder*, IMessage*, const CalendarEvent*, OutlookToVCalEvent*, uint32_t,
                                 const char16_t*, HRESULT, const CalResponse*) override {
    return S_OK;
  }
  HRESULT ExceptionUploadSuccess(IMAPIFolder*, IMessage*, const CalendarEvent*, OutlookToVCalEvent*, const void*,
                                 const CalResponse*) override {
    return S_OK;
  }
  HRESULT ExceptionUploadFailure(IMAPIFolder*, IMessage*, const CalendarEvent*, OutlookToVCalEvent*, const void*,
                                 HRESULT, const CalResponse*) override {
    return S_OK;
  }
  HRESULT DownloadStarting(IFolderIterator*) override { return S_OK; }
  HRESULT DownloadEnding(HRESULT) override { return S_OK; }
  HRESULT FolderDownloadStarting(IMAPIFolder*) override { return S_OK; }
  HRESULT FolderDownloadEnding(IMAPIFolder*, HRESULT) override { return S_OK; }
  HRESULT EventDeleteNotice(uint32_t, IMessage*, const char16_t*) override { return S_OK; }
  HRESULT DownloadItemOverwriting(bool, bool, IMessage*) override { return S_OK; }
  HRESULT DownloadExceptionOverwriting(bool, const char16_t*, const CalendarEvent*) override { return S_OK; }
  HRESULT GetForwardedMeetingRequestFolder(IMAPIFolder** folder) override;
  HRESULT LogCalendarDownloadSyncIssue(const char16_t*, HRESULT, const CalendarEvent*, IMessage*, bool) override {
    return S_OK;
  }
  HRESULT FatalUploadError(const CalResponse* response, const char16_t* user) override;

  // Whether a failed upload with the response status and result is recorded
  // as failed for good. With an OK status the result's own status decides;
  // a result without one is not permanent.
  static bool IsPermanentUploadFailure(VDSTATUS status, HRESULT result);

  // The failure that kept the store's own calendar folder from being read,
  // S_OK when it was read (or the store names none). The cycle goes on over
  // the other folders, so the step's own result does not carry it.
  HRESULT RootFailure() const { return root_failure_; }

 private:
  MigrationCalendarSyncListener();
  ~MigrationCalendarSyncListener() override = default;

  SyncUploadRecorder recorder_;
  HRESULT root_failure_ = S_OK;
};
