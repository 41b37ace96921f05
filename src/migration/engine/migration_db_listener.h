// Records one user's upload in the user's database: the folder being
// uploaded, each item whose processing starts and each item's outcome. The
// uploaders' listeners call it directly; it keeps the folder and item of the
// last calls as a cursor, so one listener serves one sequential upload.
#pragma once

#include <cstdint>

#include "migration/engine/migration_source_i.h"
#include "migration_db/migration_user_db_i.h"
#include "platform/hresult.h"
#include "utilities/core/binary_value.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"

class MigrationDbListener : public RefCounted {
 public:
  // Keeps one reference to the store and one to the database.
  static HRESULT CreateInstance(int32_t migration_id, const char16_t* store_name, IMigrationStore* store,
                                IMigrationUserDb* user_db, MigrationDbListener** listener);

  // The folder's path comes from the store (calendar and contact uploads).
  HRESULT FolderUploadStarting(IMigrationFolder* folder, int32_t folder_type);
  // The caller knows the path (mail upload). Makes the folder current, adding
  // its Folders row (store name + "/" + path) when missing.
  HRESULT FolderUploadStarting(IMigrationFolder* folder, int32_t folder_type, const char16_t* folder_path);
  // Makes the item current and marks its row of the run processing (1),
  // adding the row when missing.
  HRESULT MessageProcessingStarted(IMigrationMessage* message);
  // Makes the item of the identity current without a message object (an
  // item that could not be opened), marking its row of the run processing
  // (1) like MessageProcessingStarted.
  HRESULT SetMessageId(const BinaryValue& identity);
  // Marks the current item uploaded (2).
  HRESULT MessageUploadSuccess();
  // Whether a run recorded the message of the current folder as uploaded.
  HRESULT IsMessageMigrated(IMigrationMessage* message, bool* migrated);
  // Marks the current item failed (3), or failed for good (4), and records
  // the failure; with the item also what the reports show of it. The text
  // between the description and the response is not used.
  HRESULT MessageMigrationFailed(IMigrationMessage* message, HRESULT result, bool permanent,
                                 const char16_t* error_description, const char16_t* unused_text,
                                 const char16_t* response);

  HRESULT AddFailedEmailMessage(IMigrationMessage* message);
  HRESULT AddFailedCalendarMessage(IMigrationMessage* message);
  HRESULT AddFailedContactsMessage(IMigrationMessage* message);

  int32_t current_folder_id() const { return current_folder_id_; }
  IMigrationStore* store() const { return store_.get(); }
  int32_t current_message_run_id() const { return current_message_run_id_; }

 private:
  MigrationDbListener() = default;
  ~MigrationDbListener() override = default;

  // Makes the identity's item current and its row of the run processing.
  HRESULT StartMessage(const BinaryValue& identity);
  // The current item's record with a status and error code.
  void FillCurrentMessage(int32_t status, const char* error_code, UserDbMessageRecord* record) const;

  RefPtr<IMigrationStore> store_;
  CoTaskMemStringW store_name_;
  RefPtr<IMigrationUserDb> user_db_;
  int32_t migration_id_ = 0;
  int32_t current_folder_id_ = 0;
  int32_t current_message_run_id_ = 0;
  BinaryValue current_message_key_;
};
