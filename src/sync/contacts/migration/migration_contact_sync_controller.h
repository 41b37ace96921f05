// The migration's contact controller: upload only, no contact groups, no
// deletes; a contact's migration state is its PR_MIGRATED_TO, a contact
// folder keeps a sync GUID of its own in 0x68500048.
#pragma once

#include "mivex/mapi_migration/mapi_migration_store.h"
#include "sync/contacts/contact_sync_controller.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "utilities/core/holders.h"

class MigrationContactSyncController : public ContactSyncController {
 public:
  static HRESULT CreateInstance(IMsgStore* store, NamedPropCache* cache, const GUID* migration_guid, bool copy_mode,
                                MigrationContactSyncController** out);

  HRESULT LoadConfiguration() override { return S_OK; }
  HRESULT ResetConfiguration() override { return S_OK; }
  bool IsSyncEnabled() override { return true; }
  bool IsDownloadEnabled() override { return false; }
  bool IsUploadEnabled() override { return true; }
  bool IsContactGroupUploadEnabled() override { return group_upload_; }
  HRESULT GetRootContactFolder(IMAPIFolder** folder) override;
  HRESULT GetRootUploadFolder(IMAPIFolder** folder) override;
  HRESULT ConfigureContactForDownload(IMAPIFolder* folder, GUID* guid) override;
  HRESULT GetVdataAtomId(IMessage* item, bool* found, char16_t** id) override;
  HRESULT ConfigureContactForUpload(IMAPIFolder* folder, GUID* guid) override;
  HRESULT GetUploadFolders(IFolderIterator** folders) override;
  HRESULT GetContactsForUpload(IMAPIFolder* folder, IMessageIterator** contacts) override;
  HRESULT GetContactUploadAction(IMAPIFolder* folder, IMessage* item, HRESULT result, VDSTATUS status,
                                 MemoryStream* body, const void* entry, uint32_t* action) override;
  HRESULT GetPhotoUploadAction(IMAPIFolder* folder, IMessage* item, HRESULT result, VDSTATUS status,
                               MemoryStream* body, const void* entry, const void* photo, uint32_t flags,
                               uint32_t* action) override;
  bool IsDeleteUploadEnabled() override { return false; }
  bool IsCopyModeEnabled() override { return copy_mode_; }

  // Not part of the interface: groups are uploaded only in tests.
  void SetContactGroupUploadForTesting(bool enabled) { group_upload_ = enabled; }
  // Not part of the interface: the wrapped store with a reference.
  HRESULT GetMigrationStore(MapiMigrationStore** store);

 private:
  MigrationContactSyncController() = default;
  ~MigrationContactSyncController() override = default;

  RefPtr<IMsgStore> store_;
  RefPtr<MapiMigrationStore> migration_store_;
  RefPtr<NamedPropCache> cache_;
  RefPtr<SyncNamedPropTags> tags_;
  GUID migration_guid_{};
  bool copy_mode_ = false;
  bool group_upload_ = false;
};
