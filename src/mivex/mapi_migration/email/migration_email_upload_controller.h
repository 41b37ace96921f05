// The upload rules of one Exchange or PST mailbox for one run: the
// destination account, label prefix, migration GUID, date range, extra
// folders, excluded top-level folders and the hidden-folder switch; the
// mailbox's special and sync-issue folders; which folders go up and in
// which order, which messages are offered and how a message is translated.
#pragma once

#include "utilities/commandlineflags/flags.h"
#include "mapi/mime/iconverter_session.h"
#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mivex/mapi_migration/mapi_migration_store.h"
#include "migration/engine/migration_source_i.h"
#include "migration_db/migration_user_db_i.h"
#include "platform/guid.h"
#include "mapi_utilities/sync/recipient_helper.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"
#include "utilities/date_time.h"
#include "utilities/hash_table.h"

DECLARE_int32(max_msg_size_before_conversion_in_bytes);
DECLARE_int32(max_msg_size_after_conversion_in_bytes);
DECLARE_string(exclude_message_classes);

// Bits of the extra mail folders.
constexpr int32_t kExtraMailFolderDeletedItems = 2;
constexpr int32_t kExtraMailFolderJunkEmail = 4;

class MigrationEmailUploadController : public IEmailUploadController {
 public:
  // user_address and user_domain non-empty; store, cache, GUID and out
  // required. label_prefix, the dates, the excluded names, the address
  // book, the address cache and the converter may be null (a converter is
  // then created from the bound library when a message is translated).
  static HRESULT CreateInstance(const char16_t* user_address, const char16_t* user_domain,
                                const char16_t* label_prefix, IMsgStore* store, NamedPropCache* cache,
                                const GUID* migration_guid, const DateTime* start_date, const DateTime* end_date,
                                int32_t extra_mail_folders, const DynamicArray<char16_t*>* excluded_top_level_folders,
                                IAddrBook* address_book, ExchangeAddressCache* address_cache,
                                IConverterSession* converter, uint32_t run_start_low, uint32_t run_start_high,
                                bool hidden_folders, MigrationEmailUploadController** out);
  ~MigrationEmailUploadController() override;

  HRESULT GetMessagesForUpload(IMigrationFolder* folder, IMigrationMessageIterator** messages) override;
  HRESULT TranslateMessage(IMigrationFolder* folder, IMigrationMessage* message, IStream** mime) override;
  const char16_t* GetUserEmail() override { return user_address_.get(); }
  const char16_t* GetUserDomain() override { return user_domain_.get(); }
  const char16_t* GetLabelPrefix() override { return label_prefix_.get(); }
  const GUID* GetMigrationGuid() override { return &migration_guid_; }
  const DateTime* GetStartDate() override { return &start_date_; }
  const DateTime* GetEndDate() override { return &end_date_; }
  HRESULT GetStore(IMigrationStore** store) override;
  HRESULT GetUploadFolders(IMigrationFolderIterator** folders) override;
  HRESULT GetFolderAction(IMigrationFolder* folder, int32_t* special_kind, bool* not_mail_folder) override;
  HRESULT GetMessageAction(IMigrationFolder* folder, IMigrationMessage* message, bool* skip,
                           std::u16string* reason) override;
  // With the user's database set, a walk leaves its uploaded rows out.
  bool SkipsRecordedMessages() override { return static_cast<bool>(user_db_); }
  bool UsesMessageLabels() override { return false; }
  // The service's limit before conversion, whatever the flags say.
  uint64_t DeclaredSizeLimit() override;
  // Opens a too-large message for its failure record up to
  // kFailureRecordLoadBytes (or the service's limit, when that is larger).
  void WidenMessageLoads(bool wide) override;
  // The most bytes of one message that are read for its failure record
  // (mbox entry, category) alone: a larger one is counted failed without.
  static constexpr uint64_t kFailureRecordLoadBytes = uint64_t{64} << 20;
  void GetMessageSizeLimits(uint64_t* before_conversion, uint64_t* after_conversion) override;
  HRESULT GetLetroLabels(IMigrationMessage* message, IMigrationFolder* folder, uint32_t* label_flags,
                         LabelList* labels) override;

  // The messages the user's database records as uploaded in a folder (named
  // store name + "/" + path, as the upload records it) are left out of that
  // folder's walk, with the migration stamp switched off and also with it on
  // (a message whose run stopped between its row and its stamp). Both may be
  // null (no database: every message is offered).
  HRESULT SetMigratedItemsDb(IMigrationUserDb* user_db, const char16_t* store_name);
  // A store that does not change during the run (a PST file): every item of
  // a folder is offered whatever its class or modification time, and
  // GetMessageAction judges each (see EmailIteratorParams::whole_folder).
  void SetWholeFolders(bool whole) { whole_folders_ = whole; }

  int32_t GetExtraMailFolders() const { return extra_mail_folders_; }
  HRESULT GetNamedPropCache(NamedPropCache** cache);
  HRESULT GetFolderAction(IMAPIFolder* folder, int32_t* special_kind, bool* not_mail_folder);

  // The folder rules: whether the folder stays out of the upload. A failure
  // to evaluate them is returned.
  HRESULT ShouldSkipEmailFolder(IMAPIFolder* folder, bool* skip);
  // The special-folder kind (kSpecialFolder...) of a folder or entry id.
  HRESULT IsSpecialFolder(IMAPIFolder* folder, int32_t* kind);
  HRESULT IsSpecialFolder(ULONG cb, const ENTRYID* entry_id, int32_t* kind);
  HRESULT IsSyncIssueFolder(ULONG cb, const ENTRYID* entry_id, bool* sync_issue);
  // The path's first level names an excluded top-level folder.
  HRESULT IsExcludeFolder(const char16_t* path, bool* excluded);
  HRESULT IsHiddenFolder(IMAPIFolder* folder, bool* hidden);

 private:
  enum SpecialFolder { kInbox = 0, kSentItems, kDrafts, kDeletedItems, kJunkEmail, kSpecialFolderSlots };
  enum SyncIssueFolder { kSyncIssues = 0, kConflicts, kServerFailures, kLocalFailures, kSyncIssueSlots };

  MigrationEmailUploadController() = default;
  // Bounds what the store loads of one message by the service's limit
  // (kFailureRecordLoadBytes while the loads are widened): a larger message
  // fails to open as too large before its data fills memory.
  void BoundMessageLoads();
  // The folder's Folders row in the user's database, when it has one.
  bool FindRecordedFolder(IMigrationFolder* folder, int32_t* folder_id);
  HRESULT InitSpecialFolderProperties();
  HRESULT InitializeSyncIssueFolders();
  HRESULT SameEntryId(const ENTRYIDPtr& known, ULONG cb, const ENTRYID* entry_id, bool* same);
  // Names, on the console and in the output log, a message read from data
  // the store repaired.
  void TellRepairedMessage(IMigrationFolder* folder, IMigrationMessage* message);

  bool hidden_folders_ = false;
  bool whole_folders_ = false;
  bool wide_loads_ = false;
  CoTaskMemStringW user_address_;
  CoTaskMemStringW user_domain_;
  CoTaskMemStringW label_prefix_;
  GUID migration_guid_{};
  RefPtr<NamedPropCache> cache_;
  RefPtr<MapiMigrationStore> store_wrapper_;
  RefPtr<IMsgStore> store_;
  int32_t extra_mail_folders_ = 0;
  DateTime start_date_;
  DateTime end_date_;
  FILETIME run_start_{};
  ENTRYIDPtr special_folders_[kSpecialFolderSlots];
  ENTRYIDPtr sync_issue_folders_[kSyncIssueSlots];
  RefPtr<HashTable> excluded_folders_;
  RefPtr<IConverterSession> converter_;
  RefPtr<IMigrationUserDb> user_db_;
  CoTaskMemStringW store_name_;
  RefPtr<IAddrBook> address_book_;
  RefPtr<ExchangeAddressCache> address_cache_;
};
