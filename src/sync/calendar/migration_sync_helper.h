// The migration's sync helper: an item counts as handled when its
// PR_MIGRATED_TO holds this migration's GUID; handled items are stamped with
// it. Failed items are never stamped, so a later run offers them again (their
// failure rows stay in the user's database). Schedule, progress and
// download notices are empty.
#pragma once

#include "platform/guid.h"
#include "mapi_utilities/sync/sync_helper.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"

// True when the machine has a network interface up besides loopback.
bool IsNetworkAliveCheck();

class MigrationSyncHelper : public SyncHelper {
 public:
  // The store, the GUID and a non-empty user text are required; the tag
  // table may be missing (IsUpdatedSinceLastSync then refuses to work).
  static HRESULT CreateInstance(IMsgStore* store, const char16_t* user, const GUID* migration_guid,
                                SyncNamedPropTags* tags, MigrationSyncHelper** out);
  HRESULT Init(IMsgStore* store, const char16_t* user, const GUID* migration_guid, SyncNamedPropTags* tags);

  bool IsTaskStopped(TaskBase* task) override;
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
  HRESULT GetServerDeleteAction(VDSTATUS status, const char16_t* service_id, MemoryStream* body, bool* keep,
                                bool* report) override;
  HRESULT CalendarDownloadEnded(HRESULT, uint32_t) override { return S_OK; }
  HRESULT GetEntryStatusAction(uint32_t reserved, VDSTATUS status, bool* first, bool* second,
                               bool* leave_item) override;
  HRESULT NotifyLoginStatus(uint32_t) override { return S_OK; }
  HRESULT GetUnderlyingMessageStore(IMsgStore** store) override;
  HRESULT GetMAPISupport(IMAPISupport** support) override;
  const char16_t* GetUserText() override { return user_.get(); }
  HRESULT IsUpdatedSinceLastSync(SyncNamedPropTags* tags, IMessage* item, bool* updated, bool* second) override;
  HRESULT MarkMessageFailedAndSave(IMessage* item, const GUID* sync_guid) override;
  HRESULT MarkMessageCompletedAndSave(IMessage* item, uint32_t flag, const char16_t* service_id,
                                      const char16_t* etag, uint32_t reserved, const DateTime* updated,
                                      const GUID* sync_guid) override;
  HRESULT SaveChanges(IMAPIProp* item, ULONG flags) override;
  HRESULT NotifySyncDisabled(uint32_t) override { return S_OK; }
  HRESULT GetCopyTargetFolder(IMAPIFolder* source, IMAPIFolder** target) override;
  HRESULT CopyMessage(IMessage* item, IMAPIFolder* target, IMessage** copy) override;

  const GUID& migration_guid() const { return migration_guid_; }

 private:
  MigrationSyncHelper() = default;
  ~MigrationSyncHelper() override = default;

  RefPtr<SyncNamedPropTags> tags_;
  GUID migration_guid_{};
  RefPtr<IMsgStore> store_;
  CoTaskMemStringW user_;
};

// Whether the item's PR_MIGRATED_TO holds the GUID (missing: false).
HRESULT IsStampedWith(SyncNamedPropTags* tags, IMessage* item, const GUID* guid, bool* stamped);
