// One user's migration database, named after the user, in the migration
// database folder.
#pragma once

#include <cstdint>

#include "migration_db/cached_statements.h"
#include "migration_db/migration_db.h"
#include "migration_db/migration_user_db_i.h"

class MigrationUserDbImpl : public MigrationDb, public IMigrationUserDb {
 public:
  // Opens (or builds) the user's database in the folder and hands out the
  // interface with one reference.
  static HRESULT CreateInstance(const char16_t* folder, const char16_t* user_name, IMigrationUserDb** user_db);

  // MigrationDb
  void Close() override;
  HRESULT ValidateDb(SqliteDatabase* database, bool* valid) override;
  HRESULT CreateTables(SqliteDatabase* database) override;
  HRESULT UpdateViews(SqliteDatabase* database) override;

  // IMigrationUserDb
  HRESULT AddAndGetFolderId(UserDbFolderRecord* folder, bool* found, int32_t* folder_id) override;
  HRESULT GetFolderId(const char16_t* folder_name, bool* found, int32_t* folder_id) override;
  HRESULT AddMessage(UserDbMessageRecord* message) override;
  HRESULT GetMessageRunId(int32_t migration_id, int32_t folder_id, BinaryValue* message_key, bool* found,
                          int32_t* message_run_id) override;
  HRESULT AddAndGetMessageRunId(UserDbMessageRecord* message, bool* found, int32_t* message_run_id) override;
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

  // Inserts a Folders row.
  HRESULT AddFolder(UserDbFolderRecord* folder);

  // The cached statements, in the order of their SQL texts.
  enum Statement {
    kInsertFolder,
    kFindFolder,
    kInsertItem,
    kSetItemStatus,
    kSetItemStatusById,
    kFindItem,
    kFindMigratedItem,
    kListMigratedItems,
    kInsertFailure,
    kInsertFailedEmail,
    kInsertFailedEvent,
    kInsertFailedContact,
    kStatementCount
  };

 protected:
  // Every user's new file is a copy of the first one built.
  DbFileTemplate* file_template() override;

 private:
  MigrationUserDbImpl();
  ~MigrationUserDbImpl() override;

  CachedStatements statements_;
};
