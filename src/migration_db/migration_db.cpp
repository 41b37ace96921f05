#include "migration_db/migration_db.h"

#include <sqlite3.h>

#include <iterator>
#include <new>
#include <string>

#include "migration_db/db_file_ops.h"
#include "migration_db/db_file_template.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/sqlite/sqlite_result.h"

namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
// Every item's rows are one commit: the write-ahead log makes a commit cost
// no sync. A commit lost to a power loss only means its item is migrated
// again, and a row is written only after its item reached the destination.
constexpr SqliteJournal kJournal = SqliteJournal::kWal;
// A new file's page size. Rows are small, and each commit writes every page
// it changed to the log: small pages make that write a quarter of SQLite's
// default.
constexpr char kPageSizeSql[] = "PRAGMA page_size = 1024";
// The connection's mode once the file holds data (the wrapper's NORMAL).
constexpr char kSynchronousSql[] = "PRAGMA synchronous = NORMAL";

constexpr const char* kTransactionSql[] = {"BEGIN TRANSACTION", "COMMIT TRANSACTION", "ROLLBACK TRANSACTION"};

// True when no file, folder or link of any kind is at the path.
bool NothingAtPath(const char* path) {
  FileInfo info;
  return GetFileSystem()->Stat(path, false, &info) == 0 && info.kind == FileKind::kMissing;
}

// SQLite found the file is no database, or a damaged one: no later run can
// read it either.
bool IsUnreadableDatabase(HRESULT hr) {
  if ((static_cast<uint32_t>(hr) & 0xFFFF0000u) != 0x80BE0000u) return false;
  const int primary = hr & 0xFF;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

}  // namespace

MigrationDb::MigrationDb() : transaction_statements_(kTransactionSql, std::size(kTransactionSql)) {
  static_assert(std::size(kTransactionSql) == kTransactionStatementCount);
}

MigrationDb::~MigrationDb() {
  CloseDb();
  // The lock lives in the connection; leave it before dropping that.
  transaction_lock_.Unlock();
  database_.Release();
}

HRESULT MigrationDb::OpenDb(const char* path, SqliteDatabase** database, bool* valid) {
  FRAME_BEGIN("MigrationDb::OpenDb", TRACE_CAT_MIGRATION);
  if (database != nullptr) *database = nullptr;
  if (valid != nullptr) *valid = false;
  FRAME_CHECK_ARG(path != nullptr);
  FRAME_CHECK_ARG(database != nullptr);
  FRAME_CHECK_ARG(valid != nullptr);
  RefPtr<SqliteDatabase> connection(new (std::nothrow) SqliteDatabase());
  if (!connection) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(MakeDbFilePrivate(path));
  FRAME_CHECK_HR(connection->Open(path, kOpenFlags));
  bool is_valid = false;
  FRAME_CHECK_HR(ValidateDb(connection.get(), &is_valid));
  if (!is_valid) {
    FRAME_CHECK_HR(connection->Close());
    FRAME_RETURN();
  }
  // Only a file found to be ours is switched (a foreign one is set aside as
  // it was).
  FRAME_CHECK_HR(connection->SetJournal(kJournal));
  *database = connection.Detach();
  *valid = true;
  FRAME_RETURN();
}

HRESULT MigrationDb::CreateDb(const char* path, SqliteDatabase** database) {
  FRAME_BEGIN("MigrationDb::CreateDb", TRACE_CAT_MIGRATION);
  if (database != nullptr) *database = nullptr;
  FRAME_CHECK_ARG(path != nullptr && path[0] != '\0');
  FRAME_CHECK_ARG(database != nullptr);
  RefPtr<SqliteDatabase> connection(new (std::nothrow) SqliteDatabase());
  if (!connection) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(MakeDbFilePrivate(path));
  FRAME_CHECK_HR(connection->Open(path, kOpenFlags));
  // The new file holds nothing to lose until its schema is in: it is made
  // without syncs (a file a power loss leaves incomplete is found invalid
  // and made again). Before anything is written: the page size is fixed
  // with the first page.
  FRAME_CHECK_HR(connection->Exec("PRAGMA synchronous = OFF"));
  FRAME_CHECK_HR(connection->Exec(kPageSizeSql));
  FRAME_CHECK_HR(connection->SetJournal(kJournal));
  // One commit for the whole schema; a failure leaves no part of it.
  FRAME_CHECK_HR(connection->Exec("BEGIN TRANSACTION"));
  const HRESULT created = CreateTables(connection.get());
  if (FAILED(created)) {
    connection->Exec("ROLLBACK TRANSACTION");
    FRAME_FAIL(created);
  }
  FRAME_CHECK_HR(connection->Exec("COMMIT TRANSACTION"));
  FRAME_CHECK_HR(connection->Exec(kSynchronousSql));
  *database = connection.Detach();
  FRAME_RETURN();
}

HRESULT MigrationDb::InitDb(const char16_t* folder, const char16_t* file_name) {
  FRAME_BEGIN("MigrationDb::InitDb", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(folder != nullptr && folder[0] != u'\0');
  FRAME_CHECK_ARG(file_name != nullptr && file_name[0] != u'\0');
  CoTaskMemStringA path;
  FRAME_CHECK_HR(GetDbFileName(folder, file_name, path.Receive()));
  RefPtr<SqliteDatabase> connection;
  bool valid = false;
  // Set when this file is the first of its kind built: it becomes the template.
  DbFileTemplateBuild build;
  // No file under the name (a new user, or one just purged): there is
  // nothing to open and check, only side files an earlier file left behind
  // to clear before the new file is made.
  const bool missing = NothingAtPath(path.get());
  if (missing) {
    FRAME_CHECK_HR(DeleteDbSideFiles(path.get()));
  } else {
    const HRESULT opened = OpenDb(path.get(), connection.Receive(), &valid);
    // A file that is no database (or a damaged one) would fail every run: it
    // is rebuilt like a file of another format, its content set aside.
    if (FAILED(opened) && !IsUnreadableDatabase(opened)) FRAME_FAIL(opened);
  }
  if (!valid && !missing) {
    const std::u16string wide_path = Utf8ToUtf16(path.get());
    uint64_t size = 0;
    GetDbFileSize(path.get(), &size);
    if (size > 0) {
      // The file holds data of another format: keep it under a new name.
      std::string aside;
      FRAME_CHECK_HR(SetDbFileAside(path.get(), &aside));
      const std::u16string wide_aside = Utf8ToUtf16(aside);
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Db %s is in unsupported format. Moved it to %s. It will be rebuilt.",
                  wide_path.c_str(), wide_aside.c_str());
    } else {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Db %s does not exist or is in unsupported format. Deleting... It will be rebuilt.",
                  wide_path.c_str());
      DeleteDb(path.get());
    }
  }
  if (!valid) FRAME_CHECK_HR(CreateFreshDb(path.get(), connection.Receive(), &build));
  FRAME_CHECK_HR(UpdateViews(connection.get()));
  build.Finish(connection.get(), path.get());
  database_ = std::move(connection);
  FRAME_RETURN();
}

HRESULT MigrationDb::CreateFreshDb(const char* path, SqliteDatabase** database, DbFileTemplateBuild* build) {
  FRAME_BEGIN("MigrationDb::CreateFreshDb", TRACE_CAT_MIGRATION);
  *database = nullptr;
  DbFileTemplate* from = file_template();
  bool must_build = false;
  if (from != nullptr && from->WriteCopy(path, &must_build) == S_OK) {
    RefPtr<SqliteDatabase> connection;
    bool valid = false;
    if (SUCCEEDED(OpenDb(path, connection.Receive(), &valid)) && valid) {
      *database = connection.Detach();
      FRAME_RETURN();
    }
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"A copy of the database template was not usable; building the file.");
    connection.Release();
    DeleteDb(path);
  }
  if (must_build) build->Start(from);
  FRAME_CHECK_HR(CreateDb(path, database));
  FRAME_RETURN();
}

HRESULT MigrationDb::CloseDb() {
  FRAME_BEGIN("MigrationDb::CloseDb", TRACE_CAT_MIGRATION);
  if (!database_) FRAME_RETURN();
  transaction_statements_.FinalizeAll();
  FRAME_CHECK_HR(database_->Close());
  transaction_lock_.Unlock();
  database_.Release();
  FRAME_RETURN();
}

HRESULT MigrationDb::StartTransaction() {
  FRAME_BEGIN("MigrationDb::StartTransaction", TRACE_CAT_MIGRATION);
  if (!database_) FRAME_FAIL(HR_INVALID_STATE);
  // Waits here while another thread's transaction is open.
  CriticalSectionLock lock;
  FRAME_CHECK_HR(database_->LockConnection(&lock));
  bool open = false;
  FRAME_CHECK_HR(database_->GetExplicitTransactionOpen(&open));
  // No rollback asked for inside an earlier transaction applies to this one.
  if (!open) FRAME_CHECK_HR(database_->SetRollbackRequested(false));
  FRAME_CHECK_HR(transaction_statements_.Exec(database_.get(), kBegin, nullptr));
  if (!transaction_lock_.IsLocked()) FRAME_CHECK_HR(database_->LockConnection(&transaction_lock_));
  FRAME_RETURN();
}

HRESULT MigrationDb::CommitTransaction() {
  FRAME_BEGIN("MigrationDb::CommitTransaction", TRACE_CAT_MIGRATION);
  if (!database_) FRAME_FAIL(HR_INVALID_STATE);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(database_->LockConnection(&lock));
  bool rollback_requested = false;
  FRAME_CHECK_HR(database_->IsRollbackRequested(&rollback_requested));
  if (rollback_requested) {
    FRAME_CHECK_HR(RollbackTransaction());
    FRAME_FAIL(HR_SQLITE_ABORT_ROLLBACK);
  }
  FRAME_CHECK_HR(EndTransaction(kCommit));
  FRAME_RETURN();
}

HRESULT MigrationDb::RollbackTransaction() {
  FRAME_BEGIN("MigrationDb::RollbackTransaction", TRACE_CAT_MIGRATION);
  if (!database_) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_HR(EndTransaction(kRollback));
  FRAME_CHECK_HR(database_->SetRollbackRequested(false));
  FRAME_RETURN();
}

HRESULT MigrationDb::EndTransaction(size_t statement) {
  FRAME_BEGIN("MigrationDb::EndTransaction", TRACE_CAT_MIGRATION);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(database_->LockConnection(&lock));
  const HRESULT hr = transaction_statements_.Exec(database_.get(), statement, nullptr);
  // The lock goes once the connection is out of the transaction, also when
  // SQLite ended it by itself on a failure (a full disk, an I/O error) or a
  // commit failed after its commit point.
  bool open = true;
  if (SUCCEEDED(database_->GetExplicitTransactionOpen(&open)) && !open) transaction_lock_.Unlock();
  FRAME_CHECK_HR(hr);
  FRAME_RETURN();
}

HRESULT MigrationDb::DoTablesExist(SqliteDatabase* database, const char* const names[], size_t count,
                                   bool* all_exist) {
  FRAME_BEGIN("MigrationDb::DoTablesExist", TRACE_CAT_MIGRATION);
  if (all_exist != nullptr) *all_exist = false;
  FRAME_CHECK_ARG(database != nullptr);
  FRAME_CHECK_ARG(names != nullptr || count == 0);
  FRAME_CHECK_ARG(all_exist != nullptr);
  for (size_t i = 0; i < count; ++i) {
    bool exists = false;
    FRAME_CHECK_HR(database->DoesTableExist(names[i], &exists));
    if (!exists) FRAME_RETURN();
  }
  *all_exist = true;
  FRAME_RETURN();
}
