// The base of the master and per-user migration databases: where their folder
// is, how a user's name becomes a file name, and how a file is opened,
// validated, rebuilt, deleted and purged.
#pragma once

#include <cstddef>

#include "migration_db/cached_statements.h"
#include "platform/hresult.h"
#include "utilities/core/critical_section.h"
#include "utilities/core/holders.h"
#include "utilities/sqlite/sqlite_database.h"

// The master database's file name in the folder.
constexpr char16_t kMasterDbFileName[] = u"migration_db.db";

class DbFileTemplate;
class DbFileTemplateBuild;

class MigrationDb {
 public:
  MigrationDb();
  // Finalizes the statements the derived class keeps prepared.
  virtual void Close() = 0;
  // Runs CloseDb, then drops the connection.
  virtual ~MigrationDb();
  // Whether an opened file has the expected tables.
  virtual HRESULT ValidateDb(SqliteDatabase* database, bool* valid) = 0;
  // Creates the schema in a new file.
  virtual HRESULT CreateTables(SqliteDatabase* database) = 0;
  // (Re)creates the report views after the file was opened or created.
  virtual HRESULT UpdateViews(SqliteDatabase* database) = 0;

  MigrationDb(const MigrationDb&) = delete;
  MigrationDb& operator=(const MigrationDb&) = delete;

  // The folder of the databases (log folder + "/mivex/migration_db_v2", the
  // folder of the program's logs and status files),
  // created when missing.
  static HRESULT GetMigrationDbPath(char16_t** folder);
  // The file name of a user's database: the name with the characters that
  // cannot be in a file name replaced by blanks; a name this changes ends in
  // "-" and the 8 hex digits of the CRC-32 of the name's UTF-8 bytes, so
  // that names that blank alike keep apart files. A name that would be "." or
  // "..", the master database or another database's side file (journal,
  // write-ahead log, its index) is E_INVALIDARG;
  // one too long for a file name is 0x800700CE.
  static HRESULT GetDbName(const char16_t* user_name, char16_t** file_name);
  // folder + "/" + file name in UTF-8; the name must be a plain file name.
  static HRESULT GetDbFileName(const char16_t* folder, const char16_t* file_name, char** path);
  // Replaces \ / : * ? " < > | and control characters by blanks, in place.
  static HRESULT FixUserNameForFileSystemPath(char* text);
  // Deletes the database file and then its side files; a missing file or
  // folder is success.
  static HRESULT DeleteDb(const char* path);
  // Deletes the side files of a database path (its file stays); missing
  // ones are success.
  static HRESULT DeleteDbSideFiles(const char* path);
  // Deletes a user's database and side files; the master database stays.
  static HRESULT PurgeDb(const char16_t* user_name);

  // Opens (creating an empty file when missing) and validates; a file found
  // not valid is closed and no connection handed out, a valid one is
  // switched to the write-ahead log.
  HRESULT OpenDb(const char* path, SqliteDatabase** database, bool* valid);
  // Opens (creating), switches to the write-ahead log and creates the schema
  // in one transaction.
  HRESULT CreateDb(const char* path, SqliteDatabase** database);
  // A new file at a free path: a copy of the template, or else built by
  // CreateDb (started as the template's build when it is the first).
  HRESULT CreateFreshDb(const char* path, SqliteDatabase** database, DbFileTemplateBuild* build);
  // Opens the file, or rebuilds it when it is missing, empty or not in the
  // expected format (a file with content is set aside first, never deleted),
  // updates the views and keeps the connection. A rebuilt file is a copy of
  // the kind's template when there is one (the first file built, views
  // included, becomes the template).
  HRESULT InitDb(const char16_t* folder, const char16_t* file_name);
  HRESULT CloseDb();

  // "BEGIN TRANSACTION" (deferred), "COMMIT TRANSACTION", "ROLLBACK
  // TRANSACTION" on the kept connection. A commit after a nested transaction
  // rolled back rolls back instead and fails with 0x80BE0204.
  // The transaction holds the connection lock from its start until it ends
  // (a failed commit leaves it open until the rollback), as a named
  // transaction does: other threads' work on the connection waits and runs
  // on its own instead of joining it. Start, commit and rollback therefore
  // run on one thread.
  HRESULT StartTransaction();
  HRESULT CommitTransaction();
  HRESULT RollbackTransaction();

  SqliteDatabase* database() const { return database_.get(); }

 protected:
  // The template new files of this kind are copied from, or null to build
  // every new file (the default).
  virtual DbFileTemplate* file_template() { return nullptr; }
  // True when every named table (or view) exists.
  static HRESULT DoTablesExist(SqliteDatabase* database, const char* const names[], size_t count,
                               bool* all_exist);

 private:
  // Commits or rolls back, and leaves the transaction's hold of the
  // connection lock when no transaction is open afterwards.
  HRESULT EndTransaction(size_t statement);

  enum TransactionStatement : size_t { kBegin, kCommit, kRollback, kTransactionStatementCount };
  RefPtr<SqliteDatabase> database_;
  // Every item's rows are a transaction: its statements stay prepared.
  CachedStatements transaction_statements_;
  // Held from StartTransaction until the connection is out of the
  // transaction; only touched by the holder of the connection lock.
  CriticalSectionLock transaction_lock_;
};
