// A user's migration database as the engine and the database listener see
// it: the user's folders, every item seen by a run with its state, and a
// failure record for every item that could not be migrated; and the no-op
// form that stands in when error reports are switched off.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "platform/hresult.h"
#include "utilities/core/binary_value.h"
#include "utilities/core/co_task_mem_string.h"
#include "platform/ref_counted.h"

// Folder types of the Folders table.
constexpr int32_t kFolderTypeMail = 0;
constexpr int32_t kFolderTypeCalendar = 1;
constexpr int32_t kFolderTypeContacts = 2;

// MigrationStatus of an item's row.
constexpr int32_t kItemStatusListed = 0;
constexpr int32_t kItemStatusProcessing = 1;
constexpr int32_t kItemStatusUploaded = 2;
constexpr int32_t kItemStatusFailed = 3;
constexpr int32_t kItemStatusFailedPermanently = 4;

// Records exchanged with the database. Wide texts that are null bind NULL;
// narrow texts bind as they are (an empty one as an empty text).
struct UserDbFolderRecord {
  int32_t folder_id = 0;
  CoTaskMemStringW folder_name;
  int32_t folder_type = 0;
};

struct UserDbMessageRecord {
  int32_t message_run_id = 0;
  int32_t migration_id = 0;
  int32_t folder_id = 0;
  BinaryValue message_key;
  int32_t migration_status = 0;
  std::string error_code;
};

struct UserDbFailedMessageRecord {
  int32_t message_run_id = 0;
  int64_t failure_time = 0;  // seconds since 1970-01-01 UTC
  CoTaskMemStringW error_description;
  CoTaskMemStringW request;
  CoTaskMemStringW response;
};

struct UserDbFailedEmailRecord {
  int32_t message_run_id = 0;
  CoTaskMemStringW sender;
  CoTaskMemStringW receivers;
  CoTaskMemStringW subject;
  int64_t sent_time = 0;  // seconds since 1970-01-01 UTC
};

struct UserDbFailedCalendarRecord {
  int32_t message_run_id = 0;
  std::string organizer;  // UTF-8
  std::string attendees;  // UTF-8
  CoTaskMemStringW title;
  int64_t start_time = -1;
  int64_t end_time = -1;
};

struct UserDbFailedContactRecord {
  int32_t message_run_id = 0;
  CoTaskMemStringW full_name;
  std::string email_address;  // UTF-8
};

class IMigrationUserDb : public RefCounted {
 public:
  // Finds the folder by name, adding it when missing.
  virtual HRESULT AddAndGetFolderId(UserDbFolderRecord* folder, bool* found, int32_t* folder_id) = 0;
  virtual HRESULT GetFolderId(const char16_t* folder_name, bool* found, int32_t* folder_id) = 0;
  // Inserts an item row; its error code stays NULL. The row's MessageRunId
  // goes to message->message_run_id.
  virtual HRESULT AddMessage(UserDbMessageRecord* message) = 0;
  virtual HRESULT GetMessageRunId(int32_t migration_id, int32_t folder_id, BinaryValue* message_key, bool* found,
                                  int32_t* message_run_id) = 0;
  // Finds the item's row of the run and folder, adding it when missing.
  virtual HRESULT AddAndGetMessageRunId(UserDbMessageRecord* message, bool* found, int32_t* message_run_id) = 0;
  // Whether an earlier or the current run uploaded the item of the key in
  // the folder (a row with status 2 of any run). Sources whose items carry
  // no migration stamp use it to leave such items out of a later run.
  virtual HRESULT IsMessageMigrated(int32_t folder_id, const BinaryValue& message_key, bool* migrated) = 0;
  // The keys (as bytes) of every item of the folder that IsMessageMigrated
  // finds, read at once: a walk over a whole folder asks once, not once
  // per item. The set is cleared first.
  virtual HRESULT GetMigratedMessageKeys(int32_t folder_id, std::unordered_set<std::string>* keys) = 0;
  virtual HRESULT AddFailedMessage(UserDbFailedMessageRecord* failure) = 0;
  virtual HRESULT AddFailedEmailMessage(UserDbFailedEmailRecord* failure) = 0;
  virtual HRESULT AddFailedCalendarMessage(UserDbFailedCalendarRecord* failure) = 0;
  virtual HRESULT AddFailedContactsMessage(UserDbFailedContactRecord* failure) = 0;
  // Sets the status and error code of the item's row of the run and folder.
  // A known message_run_id (not 0) finds that row by its id (the run, folder
  // and key must still match it); 0 finds the row by run, folder and key.
  virtual HRESULT SetMigrationStatusForMessage(UserDbMessageRecord* message) = 0;
  virtual HRESULT StartTxn() = 0;
  virtual HRESULT CommitTxn() = 0;
  virtual HRESULT RollbackTxn() = 0;
};

// Succeeds at everything without touching a file; every lookup finds id 1.
class MigrationUserDbDummy : public IMigrationUserDb {
 public:
  static HRESULT CreateInstance(IMigrationUserDb** user_db);

  HRESULT AddAndGetFolderId(UserDbFolderRecord* folder, bool* found, int32_t* folder_id) override;
  HRESULT GetFolderId(const char16_t* folder_name, bool* found, int32_t* folder_id) override;
  HRESULT AddMessage(UserDbMessageRecord* message) override;
  HRESULT GetMessageRunId(int32_t migration_id, int32_t folder_id, BinaryValue* message_key, bool* found,
                          int32_t* message_run_id) override;
  HRESULT AddAndGetMessageRunId(UserDbMessageRecord* message, bool* found, int32_t* message_run_id) override;
  // Never migrated: nothing is recorded, so nothing is left out.
  HRESULT IsMessageMigrated(int32_t folder_id, const BinaryValue& message_key, bool* migrated) override;
  HRESULT GetMigratedMessageKeys(int32_t folder_id, std::unordered_set<std::string>* keys) override;
  HRESULT AddFailedMessage(UserDbFailedMessageRecord* failure) override;
  HRESULT AddFailedEmailMessage(UserDbFailedEmailRecord* failure) override;
  HRESULT AddFailedCalendarMessage(UserDbFailedCalendarRecord* failure) override;
  HRESULT AddFailedContactsMessage(UserDbFailedContactRecord* failure) override;
  HRESULT SetMigrationStatusForMessage(UserDbMessageRecord* message) override;
  HRESULT StartTxn() override;
  HRESULT CommitTxn() override;
  HRESULT RollbackTxn() override;

 private:
  MigrationUserDbDummy() = default;
};
