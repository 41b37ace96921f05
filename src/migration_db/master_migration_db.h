// The master migration database "migration_db.db": every run, every user of
// each run with the user's state, counts and errors, and the error texts.
#pragma once

#include <cstdint>

#include "migration_db/cached_statements.h"
#include "migration_db/migration_db.h"
#include "utilities/core/critical_section.h"
#include "migration_db/migration_master_db_i.h"
#include "utilities/sqlite/scoped_transaction.h"
#include "utilities/sqlite/sqlite_statement.h"

class MasterMigrationDbImpl : public MigrationDb, public IMigrationMasterDb {
 public:
  // Opens (or builds) the file and hands out the interface with one reference.
  static HRESULT CreateInstance(IMigrationMasterDb** master_db);
  static HRESULT CreateAndInitializeDb(MasterMigrationDbImpl** master_db);
  // Leaves a valid file with current views; keeps nothing open.
  static HRESULT EnsureMasterMigrationDbExists();

  // MigrationDb
  void Close() override;
  HRESULT ValidateDb(SqliteDatabase* database, bool* valid) override;
  HRESULT CreateTables(SqliteDatabase* database) override;
  HRESULT UpdateViews(SqliteDatabase* database) override;

  // IMigrationMasterDb
  HRESULT GetUnfinishedRuns(std::vector<UnfinishedRun>* runs, std::vector<UnfinishedRunUser>* users) override;
  HRESULT AddMigration(const char16_t* display_name, int64_t start_time, int32_t* migration_id) override;
  HRESULT SetMigrationEndTime(int32_t migration_id, int64_t end_time) override;
  HRESULT SetMigrationStatus(int32_t migration_id, HRESULT result) override;
  HRESULT AddMigrationUser(int32_t migration_id, const char16_t* user_name) override;
  HRESULT DeleteMigrationUser(const char16_t* user_name) override;
  HRESULT UpdateMigrationUserStatus(int32_t migration_id, const char16_t* user_name, int32_t status, HRESULT result,
                                    UserAggregationTask* counts) override;
  HRESULT UpdateMigrationUserStatus(int32_t migration_id, const char16_t* user_name, int32_t status,
                                    UserAggregationTask* counts) override;
  HRESULT SetEmailMigrationStartTime(int32_t migration_id, const char16_t* user_name, int64_t time) override;
  HRESULT SetEmailMigrationEndTime(int32_t migration_id, const char16_t* user_name, int64_t time) override;
  HRESULT AddMigrationUserError(int32_t migration_id, const char16_t* error_code, const char16_t* user_name,
                                int32_t count) override;
  HRESULT AddError(const char16_t* error_code, int32_t error_type, const char16_t* description,
                   const char16_t* details) override;
  HRESULT StartTxn() override;
  HRESULT CommitTxn() override;
  HRESULT RollbackTxn() override;

  // True when ViewRunAggregate is missing or older than the views that count
  // a user failed by its estimation (MigrationStatus 3) as well.
  static HRESULT IsUsingOldViewRunAgregate(SqliteDatabase* database, bool* old);

  // The cached statements, in the order of their SQL texts.
  enum Statement {
    kBegin,
    kCommit,
    kRollback,
    kInsertRun,
    kSetEndTime,
    kSetRunResult,
    kLastRunId,
    kInsertUser,
    kSetUserStatus,
    kSetUserStatusAndCounts,
    kSetEmailStart,
    kSetEmailEnd,
    kDeleteUser,
    kInsertUserError,
    kDeleteUserErrors,
    kInsertErrorText,
    kSetUserTotals,
    kDeleteUserTotals,
    kStatementCount
  };

 private:
  MasterMigrationDbImpl();
  ~MasterMigrationDbImpl() override;

  // Holds the connection lock for the caller's scope; 0x8007139F without a
  // connection.
  HRESULT LockDatabase(CriticalSectionLock* lock);
  // Prepares a cached statement on its first use.
  HRESULT Prepared(Statement which, SqliteStatement** statement);
  // Begins a named transaction on the begin, commit and rollback statements.
  HRESULT BeginNamed(ScopedTransaction* transaction, const char16_t* name);
  // One cached statement, bound and run in its own named transaction.
  HRESULT ExecInNamedTransaction(const char16_t* transaction_name, Statement which,
                                 const CachedStatements::BindValues& bind);
  // One timed update of a user's row in its own named transaction.
  HRESULT UpdateUserTime(Statement which, const char16_t* transaction_name, int32_t migration_id,
                         const char16_t* user_name, int64_t time);

  CachedStatements statements_;
};
