// How a sync task reaches the host it runs in: whether it has been told to
// stop, the source message store, the per-item migration state (changed
// since last handled, mark handled or failed), notices about the network,
// the account, a download's progress and the task's schedule. The calendar,
// people and older contact tasks each hold one reference and never learn
// which implementation they hold. Operations no task calls are left out.
#pragma once

#include <cstdint>

#include "mapi/objects/mapi_interfaces.h"
#include "platform/guid.h"
#include "platform/hresult.h"
#include "platform/ref_counted.h"
#include "vorlix/transport/vdata_status.h"

class DateTime;
class IMAPISupport;
class MemoryStream;
class SyncNamedPropTags;
class TaskBase;

// Data types of NotifySyncDisabled.
constexpr uint32_t kSyncDataTypeCalendar = 0;
constexpr uint32_t kSyncDataTypeContacts = 1;

class SyncHelper : public RefCounted {
 public:
  // Polled before each folder, item and page; true ends the step with success.
  virtual bool IsTaskStopped(TaskBase* task) = 0;
  // A calendar's download ended with a network error (then dropped).
  virtual void NotifyNetworkError() = 0;
  // A service request came back (before its statuses are examined).
  virtual void NotifyServerReached() = 0;
  virtual void NotifyLoginFailed() = 0;
  virtual void BeginDownloadProgress() = 0;
  virtual void SetDownloadProgressTotal(uint32_t count) = 0;
  virtual void AdvanceDownloadProgress(uint32_t count) = 0;
  virtual void UpdateDownloadProgress() = 0;
  virtual void EndDownloadProgress() = 0;
  virtual uint32_t GetDownloadProgressTotal() = 0;
  virtual uint32_t GetDownloadProgressDone() = 0;
  virtual HRESULT OnScheduledTaskAdded(TaskBase* task) = 0;
  virtual HRESULT OnScheduledTaskCancelled(TaskBase* task) = 0;
  // After the delete request of a delete-list id: report tells the listener
  // and drops the id; keep alone sends the delete again next cycle.
  virtual HRESULT GetServerDeleteAction(VDSTATUS status, const char16_t* service_id, MemoryStream* body, bool* keep,
                                        bool* report) = 0;
  virtual HRESULT CalendarDownloadEnded(HRESULT result, uint32_t reserved) = 0;
  // The service's entry of a local item answered neither OK nor NOT_FOUND;
  // leave_item means nothing more is done with the item.
  virtual HRESULT GetEntryStatusAction(uint32_t reserved, VDSTATUS status, bool* first, bool* second,
                                       bool* leave_item) = 0;
  virtual HRESULT NotifyLoginStatus(uint32_t status) = 0;
  virtual HRESULT GetUnderlyingMessageStore(IMsgStore** store) = 0;
  virtual HRESULT GetMAPISupport(IMAPISupport** support) = 0;
  // The user's e-mail address, kept by the helper (not a copy).
  virtual const char16_t* GetUserText() = 0;
  // Whether the item changed since it was last handled.
  virtual HRESULT IsUpdatedSinceLastSync(SyncNamedPropTags* tags, IMessage* item, bool* updated, bool* second) = 0;
  virtual HRESULT MarkMessageFailedAndSave(IMessage* item, const GUID* sync_guid) = 0;
  virtual HRESULT MarkMessageCompletedAndSave(IMessage* item, uint32_t flag, const char16_t* service_id,
                                              const char16_t* etag, uint32_t reserved, const DateTime* updated,
                                              const GUID* sync_guid) = 0;
  // Saves an item or attachment the task changed (flags KEEP_OPEN_READONLY
  // or KEEP_OPEN_READWRITE).
  virtual HRESULT SaveChanges(IMAPIProp* item, ULONG flags) = 0;
  virtual HRESULT NotifySyncDisabled(uint32_t data_type) = 0;
  // Copy mode only: the folder items of the source folder are copied into.
  virtual HRESULT GetCopyTargetFolder(IMAPIFolder* source, IMAPIFolder** target) = 0;
  virtual HRESULT CopyMessage(IMessage* item, IMAPIFolder* target, IMessage** copy) = 0;
};
