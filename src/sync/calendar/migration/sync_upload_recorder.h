// What the migration's calendar and contact listeners record of an upload:
// the data type's part of the store status, one folder at a time with its
// status and success count, the user's database through the database
// listener, the progress events and the trace lines. Both listeners forward
// to one recorder configured with their texts and event ids.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/message_iterators.h"
#include "migration/engine/data_migration_status.h"
#include "migration/engine/folder_migration_status.h"
#include "migration/engine/migration_db_listener.h"
#include "migration/engine/migration_event_notifier.h"
#include "migration/engine/migration_store_status.h"
#include "platform/memory_stream.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"
#include "vorlix/transport/vdata_status.h"

// The texts and event ids of one kind of upload.
struct SyncUploadKind {
  unsigned category;
  const char* folder_starting;  // trace function names
  const char* folder_ending;
  const char16_t* starting_text;  // count, name
  const char16_t* success_text;   // name
  const char16_t* failure_text;   // failed, total, name, result
  const char16_t* item_noun;      // an item in the line that names it
  const char16_t* root_noun;      // the store's own folder of the kind
  int32_t folder_type;            // of the user's database
  unsigned upload_starting_event;
  unsigned upload_ending_event;
  unsigned folder_starting_event;
  unsigned folder_ending_event;
  unsigned item_migrated_event;
  unsigned item_failed_event;
};

class SyncUploadRecorder {
 public:
  explicit SyncUploadRecorder(const SyncUploadKind& kind) : kind_(kind) {}
  ~SyncUploadRecorder();
  SyncUploadRecorder(const SyncUploadRecorder&) = delete;
  SyncUploadRecorder& operator=(const SyncUploadRecorder&) = delete;

  void Init(MigrationStoreStatus* store_status, DataMigrationStatus* data_status, MigrationDbListener* db_listener,
            EventNotifier* notifier);

  HRESULT UploadStarting();
  // The step's end: a success only where result is S_OK and no item of the
  // upload failed (else the step fails with HR_ITEMS_FAILED).
  HRESULT UploadEnding(HRESULT result);
  // 0x8007139F while another folder is in progress (nothing changes).
  HRESULT FolderStarting(IMAPIFolder* folder, IMessageIterator* items);
  // 0x8007139F without a folder in progress. The folder succeeds when every
  // item it counted succeeded: skipped and unreported items are failures.
  // A folder ended by a failure fails with it the item whose upload had
  // started and had no outcome yet (the one the failure stopped).
  HRESULT FolderEnding(HRESULT result);
  HRESULT ProcessingStarted(IMessage* item);
  HRESULT TranslationError(IMessage* item, HRESULT result);
  HRESULT UploadSuccess();
  // The row's text is failure_text, else "Failure in upload."; its error is
  // the status form of a status other than OK, else the failed result.
  HRESULT UploadFailure(IMessage* item, HRESULT result, VDSTATUS status, MemoryStream* body, bool permanent,
                        const char16_t* failure_text = nullptr);
  HRESULT Skipped();
  // Whether the user's database holds the item as migrated by a run (an
  // earlier one: this run has not recorded it yet).
  HRESULT RecordedEarlier(IMessage* item, bool* recorded);
  // An item of the folder's count that this run leaves out after all (an
  // earlier run migrated it): it leaves the count.
  HRESULT LeaveOut();
  // An item the upload never offered because a failure (a refused account,
  // the network) ended it: recorded failed with that code and a text that
  // says so, counted like a refused item and offered again by the next run.
  HRESULT NotReached(IMessage* item, HRESULT ended);
  // An item the folder lists but that cannot be opened or read (its stored
  // data is damaged), given by its contents row: counted failed, named on
  // the console and in the output log by the subject or display name the
  // row keeps (else its entry id), and recorded failed by its record key
  // (else its entry id), so that the next run offers it again.
  HRESULT Unreadable(const SRow& row, HRESULT result);
  // The store names its own folder of the kind (by its default entry id)
  // and that folder's data is damaged: named on the console and in the
  // output log; the caller fails the upload with the result.
  HRESULT RootUnreadable(HRESULT result);
  HRESULT CopySuccess();
  HRESULT CopyFailure(IMessage* item, HRESULT result);

  bool folder_in_progress() const { return static_cast<bool>(folder_); }

 private:
  HRESULT CheckFolder() const;
  // Fails the open item, if any, with the result that stopped it.
  HRESULT FailOpenItem(HRESULT result);
  HRESULT CheckDb() const;

  SyncUploadKind kind_;
  MigrationStoreStatus* store_status_ = nullptr;
  DataMigrationStatus* data_status_ = nullptr;
  RefPtr<MigrationDbListener> db_listener_;
  RefPtr<EventNotifier> notifier_;
  int32_t folder_total_ = 0;
  RefPtr<IMAPIFolder> folder_;
  FolderMigrationStatus* folder_status_ = nullptr;
  CoTaskMemStringW folder_name_;
  int32_t folder_successes_ = 0;
  // Whether an item of the upload failed (counted and named).
  bool item_failed_ = false;
  // The folders the store's walks had passed over when the upload started.
  size_t unread_folders_at_start_ = 0;
  // The item whose upload started and has no outcome yet.
  RefPtr<IMessage> open_item_;
};

// A response body as the text kept with a failed item: redacted and cut
// (GetPeerTextFromStream); the empty text without a body.
HRESULT ResponseBodyText(MemoryStream* body, CoTaskMemStringW* text);

// The account-wide failure of an upload: a login error writes output
// message 45 (and, without a body, ends there when login_error_ends is
// set); a DENIED status writes message 20. The arguments are checked by
// the caller.
HRESULT ReportFatalUploadError(const char* function, unsigned category, MemoryStream* body, int32_t login_error,
                               VDSTATUS status, const char16_t* user, bool login_error_ends_without_body);
