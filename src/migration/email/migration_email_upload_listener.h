// The upload listener of a migration: turns the uploader's calls into every
// record the run keeps of a mailbox's mail: the status tree (folder counts
// and failure records), the rows of the user's database, the master
// database's e-mail start and end times, progress events, numbered lines of
// the output log and traces; and on the source side the migration-GUID
// stamp of migrated messages, optional categories on failed ones and an
// optional mbox file of failed messages. One listener serves one uploader
// on one thread; at most one folder runs at a time.
#pragma once

#include <cstdint>

#include "utilities/commandlineflags/flags.h"
#include "migration/engine/migration_source_i.h"
#include "platform/guid.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"

class DataMigrationStatus;
class EventNotifier;
class FolderMigrationStatus;
class MigrationConfig;
class MigrationDbListener;
class MigrationStoreStatus;

DECLARE_bool(enable_mbox_logging);
DECLARE_bool(category_marking_enabled);
DECLARE_string(category_translation_failed);
DECLARE_string(category_upload_failed);
DECLARE_bool(enable_mail_status_on_mapi);

class MigrationEmailUploadListener : public IEmailUploadListener {
 public:
  // Store status, notifier, support and out are required; the GUID is
  // copied. The database listener's store tells the failure records'
  // identity type ("IMAP" for an IMAP store, else "EXCHANGE").
  static HRESULT CreateInstance(const GUID* migration_guid, MigrationStoreStatus* store_status,
                                EventNotifier* notifier, MigrationConfig* config, IMigrationSupport* support,
                                MigrationDbListener* db_listener, MigrationEmailUploadListener** out);

  void NoteSizeRefusal(const MessageSizeRefusal& refusal) override;
  HRESULT UploadStarting() override;
  HRESULT UploadEnding(HRESULT result) override;
  HRESULT FolderUploadStarting(IMigrationFolder* folder, const char16_t* path, int32_t message_count) override;
  HRESULT FolderUploadEnding(HRESULT result) override;
  HRESULT MessageProcessingStarted(IMigrationMessage* message) override;
  HRESULT MessageUploadSuccess(IMigrationMessage* message) override;
  // With a database listener, whose row keeps the message out of the next
  // run's walk, the stamp may follow the record.
  HRESULT MessageUploadRecorded(IMigrationMessage* message, bool* mark_later) override;
  // Touches the source only, none of the listener's state.
  HRESULT MarkUploadedMessage(IMigrationMessage* message) override;
  HRESULT MessageTranslationFailed(IMigrationMessage* message, IStream* mime, HRESULT result) override;
  HRESULT MessageUploadFailed(IMigrationMessage* message, IStream* response, IStream* mime, int32_t remote_status,
                              HRESULT result) override;
  HRESULT MessageFetchFailed(const BinaryValue& identity, const char16_t* subject, HRESULT result) override;
  HRESULT FatalUploadError(IMigrationMessage* message, IStream* response, int32_t auth_status,
                           int32_t remote_status, const char16_t* user, HRESULT* verdict) override;
  HRESULT MessageNotUploaded(IMigrationMessage* message, HRESULT result, const char16_t* description) override;
  HRESULT MessageSkipped(IMigrationMessage* message, const char16_t* reason) override;

  // Appends the message's record (the separator line, then its MIME text
  // when given) to the account's mbox file.
  HRESULT WriteToMboxFile(IMigrationMessage* message, IStream* mime);

 private:
  MigrationEmailUploadListener() = default;
  ~MigrationEmailUploadListener() override;

  // 0x8007139F unless a folder runs.
  HRESULT CheckFolderRunning() const;
  // The success's counts, progress, database row and event.
  HRESULT RecordUploaded(IMigrationMessage* message);
  // Names one message that failed, with its code, on the console and in
  // the output log: by its subject, else by its id (hex); a message refused
  // for its size with the size and the limit noted for it.
  void TellFailedMessage(const char16_t* subject, const char16_t* id, HRESULT result);
  // The same for a message at hand, by its own subject and id.
  void TellFailedMessage(IMigrationMessage* message, HRESULT result);
  // "Mail too large<: the size and the limit>, Error:80041066", for the
  // failure record; then the noted refusal is spent.
  HRESULT TooLargeDescription(const char16_t* what, CoTaskMemStringW* description);
  // The mbox record of a failed message; a failure is traced, not passed on.
  void LogToMbox(IMigrationMessage* message, IStream* mime, HRESULT result);
  const char16_t* destination() const;
  const char16_t* store_name() const;

  DataMigrationStatus* email_status_ = nullptr;
  MigrationStoreStatus* store_status_ = nullptr;
  GUID migration_guid_{};
  RefPtr<EventNotifier> notifier_;
  RefPtr<MigrationConfig> config_;
  RefPtr<IMigrationSupport> support_;
  RefPtr<MigrationDbListener> db_listener_;
  const char16_t* message_id_type_ = nullptr;

  int32_t folder_message_count_ = 0;
  RefPtr<IMigrationFolder> folder_;
  FolderMigrationStatus* folder_status_ = nullptr;  // owned by the e-mail status
  CoTaskMemStringW folder_path_;
  int32_t folder_successes_ = 0;
  // Messages of the folder left out by the source's rules (named, counted
  // in the user's database as not processed).
  int32_t folder_skips_ = 0;
  // The refusal noted for the next too-large failure.
  MessageSizeRefusal size_refusal_;
};
