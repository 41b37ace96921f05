// Where the calendar sync task reports every step: the cycle, the upload and
// the download, each calendar folder, and the outcome of each event,
// exception, copy and delete. The task passes failures up and otherwise
// does not act on the answers.
#pragma once

#include <cstdint>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/folder_iterators.h"
#include "mapi_utilities/message_iterators.h"
#include "platform/hresult.h"
#include "sync/calendar/cal_sync_controller.h"
#include "platform/ref_counted.h"

class CalSyncTask;
class DateTime;
class OutlookToVCalEvent;
struct CalendarEvent;

// The kinds of EventDeleteNotice.
constexpr uint32_t kEventDeleteNoticeUploaded = 0;
constexpr uint32_t kEventDeleteNoticeDeleteList = 1;

class CalSyncListener : public RefCounted {
 public:
  virtual HRESULT SyncStarting() = 0;
  virtual HRESULT SyncDisabled() = 0;
  virtual HRESULT SyncEnding(HRESULT result, CalSyncTask* task) = 0;
  virtual HRESULT UploadStarting(IFolderIterator* folders) = 0;
  virtual HRESULT UploadEnding(HRESULT result) = 0;
  virtual HRESULT FolderUploadStarting(IMAPIFolder* folder, IMessageIterator* items) = 0;
  virtual HRESULT FolderUploadEnding(IMAPIFolder* folder, HRESULT result) = 0;
  virtual HRESULT MainEventProcessingStarted(IMessage* item) = 0;
  virtual HRESULT MainEventUploadTranslationError(IMAPIFolder* folder, IMessage* item, HRESULT result) = 0;
  virtual HRESULT MainEventUploadSkipped(IMAPIFolder* folder, IMessage* item) = 0;
  virtual HRESULT MainEventUploadSuccess(IMAPIFolder* folder, IMessage* item, OutlookToVCalEvent* translator,
                                         const CalResponse* response) = 0;
  virtual HRESULT MainEventUploadFailure(IMAPIFolder* folder, IMessage* item, OutlookToVCalEvent* translator,
                                         HRESULT result, const CalResponse* response) = 0;
  // An item the upload never offered because a refused account or the
  // network ended it (`ended`). A host that counts items records it failed;
  // one that does not has nothing to do.
  virtual HRESULT MainEventNotReached(IMAPIFolder* /*folder*/, IMessage* /*item*/, HRESULT /*ended*/) {
    return S_OK;
  }
  // Whether an earlier run already recorded the item migrated, though the
  // item lacks its own mark (the run was killed between the record and the
  // mark); a host that records nothing answers false. When the caller then
  // puts the mark on from the service's event, it tells MainEventFinishedEarlier
  // and the host leaves the item out of this run's counts.
  virtual HRESULT MainEventRecordedEarlier(IMessage* /*item*/, bool* recorded) {
    if (recorded == nullptr) return E_INVALIDARG;
    *recorded = false;
    return S_OK;
  }
  virtual HRESULT MainEventFinishedEarlier(IMessage* /*item*/) { return S_OK; }
  // An item the folder lists but that cannot be opened or read before its
  // upload starts (its stored data is damaged), given by its contents row
  // (entry id, record key, subject). A host that counts items records it
  // failed and named; one that does not has nothing to do.
  virtual HRESULT MainEventUnreadable(IMAPIFolder* /*folder*/, const SRow& /*row*/, HRESULT /*result*/) {
    return S_OK;
  }
  // The store names its own calendar folder (by its default entry id) and
  // that folder's data is damaged: its items cannot be offered. A host that
  // reports failures names it; the upload fails with the result.
  virtual HRESULT CalendarRootUnreadable(HRESULT /*result*/) { return S_OK; }
  virtual HRESULT MainEventCopySuccess(IMessage* /*item*/) { return E_NOTIMPL; }
  virtual HRESULT MainEventCopyFailure(IMessage* /*item*/, HRESULT /*result*/) { return E_NOTIMPL; }
  virtual HRESULT ExceptionDeleteSuccess(IMAPIFolder* folder, IMessage* master, const CalendarEvent* series,
                                         OutlookToVCalEvent* translator, uint32_t index, const char16_t* instance_id,
                                         const CalResponse* response) = 0;
  virtual HRESULT ExceptionDeleteFailure(IMAPIFolder* folder, IMessage* master, const CalendarEvent* series,
                                         OutlookToVCalEvent* translator, uint32_t index, const char16_t* instance_id,
                                         HRESULT result, const CalResponse* response) = 0;
  // exception: the task's record of the exception (not looked at here).
  virtual HRESULT ExceptionUploadSuccess(IMAPIFolder* folder, IMessage* master, const CalendarEvent* series,
                                         OutlookToVCalEvent* translator, const void* exception,
                                         const CalResponse* response) = 0;
  virtual HRESULT ExceptionUploadFailure(IMAPIFolder* folder, IMessage* master, const CalendarEvent* series,
                                         OutlookToVCalEvent* translator, const void* exception, HRESULT result,
                                         const CalResponse* response) = 0;
  virtual HRESULT DownloadStarting(IFolderIterator* folders) = 0;
  virtual HRESULT DownloadEnding(HRESULT result) = 0;
  virtual HRESULT FolderDownloadStarting(IMAPIFolder* folder) = 0;
  virtual HRESULT FolderDownloadEnding(IMAPIFolder* folder, HRESULT result) = 0;
  virtual HRESULT EventDeleteNotice(uint32_t kind, IMessage* item, const char16_t* delete_list_value) = 0;
  virtual HRESULT DownloadItemOverwriting(bool flag, bool deleting, IMessage* item) = 0;
  virtual HRESULT DownloadExceptionOverwriting(bool deleting, const char16_t* recurrence_zone,
                                               const CalendarEvent* event) = 0;
  virtual HRESULT GetForwardedMeetingRequestFolder(IMAPIFolder** folder) = 0;
  virtual HRESULT LogCalendarDownloadSyncIssue(const char16_t* folder_name, HRESULT result,
                                               const CalendarEvent* event, IMessage* existing, bool flag) = 0;
  virtual HRESULT FatalUploadError(const CalResponse* response, const char16_t* user) = 0;
};
