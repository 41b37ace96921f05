// The upload of one public folder into a cloud group's archive: the task the
// public-folder run queues per mapped folder, the one-folder walk it uploads,
// and the group uploader, a message uploader over that folder whose posts go
// up newest row last (the folder's table walked in reverse) as MIME through
// the groups client. Each task has its own uploader, listener, status file,
// connection and translator; tasks share the configuration, the
// public-folder store and the address book.
#pragma once

#include "utilities/commandlineflags/flags.h"
#include "mapi/mime/iconverter_session.h"
#include "mapi/objects/mapi_interfaces.h"
#include "migration/email/base_message_uploader.h"
#include "migration/engine/migration_source_i.h"
#include "platform/guid.h"
#include "utilities/core/holders.h"
#include "utilities/threading/task_base.h"

DECLARE_int32(max_groups_msg_size_in_bytes);
DECLARE_int32(max_groups_mime_size_in_bytes);

class ExchangeAddressCache;
class GroupMessageTranslator;
class GroupMigrationTask;
class MapiMigrationFolder;
class MigrationEmailUploadListener;
class MigrationStoreStatus;
class MigrationUserStatus;
class MivexConfig;
class NamedPropCache;
class RunOutcome;
class VGroupsConnection;

// The walk of exactly one folder.
class SingleFolderIterator : public IMigrationFolderIterator {
 public:
  static HRESULT CreateInstance(IMigrationFolder* folder, SingleFolderIterator** out);

  HRESULT Reset(bool* has_current) override;
  HRESULT MoveNext(bool* has_current) override;
  HRESULT GetCurrent(IMigrationFolder** folder) override;
  HRESULT GetFolderCount(int32_t* count) override;

 private:
  SingleFolderIterator() = default;

  RefPtr<IMigrationFolder> folder_;
};

class GroupUploader : public BaseMessageUploader {
 public:
  // store, folder, task, address, config and out are required; the
  // configuration's migration event notifier must exist (0x8007139F).
  static HRESULT CreateInstance(IMsgStore* store, IMAPIFolder* folder, GroupMigrationTask* task,
                                const char16_t* address, MivexConfig* config, IAddrBook* address_book,
                                GroupUploader** out);

  // The folder's status tree (owned by the uploader).
  MigrationUserStatus* user_status() const { return user_status_.get(); }
  // Borrowed from the user status.
  MigrationStoreStatus* store_status() const { return store_status_; }
  const GUID& migration_guid() const { return migration_guid_; }

 protected:
  HRESULT GetFolderIterator(IMigrationFolderIterator** folders) override;
  // A folder under the root keeps its path (S_OK); any other is skipped
  // (S_FALSE). No label is made.
  HRESULT TryPreProcessFolder() override;
  HRESULT GetMessageIterator(IMigrationMessageIterator** messages) override;
  HRESULT TranslateMessage(IStream** mime) override;
  HRESULT CallUploadAPI(IStream* mime, int32_t* auth_status, IStream** response, int32_t* remote_status) override;
  // The base's, without a label and with label flags 0.
  HRESULT ProcessMessage() override;

 private:
  explicit GroupUploader(VGroupsConnection* connection);
  ~GroupUploader() override;

  VGroupsConnection* groups_connection() const;

  RefPtr<MivexConfig> config_;
  GUID migration_guid_{};
  RefPtr<IConverterSession> converter_;
  RefPtr<MigrationEmailUploadListener> upload_listener_;
  RefPtr<NamedPropCache> named_props_;
  RefPtr<MigrationUserStatus> user_status_;
  MigrationStoreStatus* store_status_ = nullptr;
  RefPtr<MapiMigrationFolder> folder_;
  RefPtr<IAddrBook> address_book_;
  RefPtr<ExchangeAddressCache> address_cache_;
  RefPtr<GroupMessageTranslator> translator_;
  // Posts offered are those not changed after the uploader was made.
  FILETIME run_start_{};
};

// Task type 7: the upload of one public folder into its group.
class GroupMigrationTask : public TaskBase {
 public:
  // config, store, folder and address are required (E_INVALIDARG); the
  // address book may be null.
  static HRESULT CreateInstance(MivexConfig* config, IMsgStore* store, IMAPIFolder* folder, const char16_t* address,
                                IAddrBook* address_book, GroupMigrationTask** out);

  // The folder's upload: its status file records the start and the outcome,
  // and the run's outcome counts the folder and its posts. The uploader's
  // result is the task's; a folder with a failed post fails with
  // 0x80040120 when the upload itself ended well.
  HRESULT DoWork() override;
  HRESULT TaskOwner(char16_t** owner) override;

  GroupUploader* uploader() const { return uploader_.get(); }

 private:
  GroupMigrationTask();
  ~GroupMigrationTask() override;

  RefPtr<GroupUploader> uploader_;
  RefPtr<IMAPIFolder> folder_;
  // The run's (the configuration's, which outlives the task).
  RunOutcome* outcome_ = nullptr;
};
