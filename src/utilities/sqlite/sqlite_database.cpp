#include "utilities/sqlite/sqlite_database.h"

#include <sqlite3.h>

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/sqlite/open_transactions.h"
#include "utilities/sqlite/scoped_transaction.h"
#include "utilities/sqlite/sqlite_result.h"
#include "utilities/sqlite/sqlite_statement.h"

namespace {

// SQLite's busy handler waits this long for another connection's lock.
constexpr int kBusyTimeoutMs = 0x7FFFFFFF;
// Both registries are sized for this many entries.
constexpr size_t kExpectedEntries = 32;
// NORMAL: a process crash never loses a committed transaction, and only a
// power loss can lose the last ones.
constexpr int kSynchronousMode = 1;

}  // namespace

struct SqliteDatabase::StatementRegistry {
  StatementRegistry() { statements.reserve(kExpectedEntries); }
  std::unordered_set<SqliteStatement*> statements;
};

struct SqliteDatabase::TransactionRegistry {
  TransactionRegistry() { events.reserve(kExpectedEntries); }
  CriticalSection lock;
  std::unordered_map<ScopedTransaction*, RefPtr<TransactionEvent>> events;
};

HRESULT SqliteDatabaseLocks::Take(SqliteDatabase* database) {
  if (database == nullptr) return E_INVALIDARG;
  const HRESULT hr = database->LockConnection(&connection_);
  if (FAILED(hr)) return hr;
  return state_.Lock(&database->state_lock_);
}

SqliteDatabase::SqliteDatabase() = default;

SqliteDatabase::~SqliteDatabase() {
  if (handle_ != nullptr && !closing_) Close();
  if (handle_ != nullptr) {
    // Close failed; hand the connection to SQLite to end when it can.
    sqlite3_close_v2(handle_);
    handle_ = nullptr;
  }
}

HRESULT SqliteDatabase::LockConnection(CriticalSectionLock* lock) {
  FRAME_BEGIN("SqliteDatabase::LockConnection", TRACE_CAT_SQL);
  FRAME_CHECK_ARG(lock != nullptr);
  FRAME_CHECK_HR(lock->Lock(&connection_lock_));
  FRAME_RETURN();
}

HRESULT SqliteDatabase::Open(const char* file_name, int flags) {
  FRAME_BEGIN("SqliteDatabase::Open", TRACE_CAT_SQL);
  FRAME_CHECK_ARG(file_name != nullptr);
  SqliteDatabaseLocks locks;
  FRAME_CHECK_HR(locks.Take(this));
  if (handle_ != nullptr || closing_) FRAME_FAIL(HR_INVALID_STATE);
  const HRESULT hr = OpenConnection(file_name, flags);
  if (FAILED(hr)) {
    if (handle_ != nullptr) Close();
    FRAME_FAIL(hr);
  }
  FRAME_RETURN();
}

HRESULT SqliteDatabase::OpenConnection(const char* file_name, int flags) {
  FRAME_BEGIN("SqliteDatabase::OpenConnection", TRACE_CAT_SQL);
  sqlite3* handle = nullptr;
  int result = sqlite3_open_v2(file_name, &handle, flags, nullptr);
  CantOpenRetry retry;
  while (result != SQLITE_OK && retry.ShouldRetry(result)) {
    sqlite3_close(handle);
    handle = nullptr;
    result = sqlite3_open_v2(file_name, &handle, flags, nullptr);
  }
  if (result != SQLITE_OK) {
    sqlite3_close(handle);
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Can't open: %S result = %d", file_name, result);
    FRAME_FAIL(HresultFromSqlite(result));
  }
  handle_ = handle;

  result = sqlite3_extended_result_codes(handle_, 1);
  if (result != SQLITE_OK) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Can't enable extended error codes.");
    FRAME_FAIL(HresultFromSqlite(result));
  }
  result = sqlite3_busy_timeout(handle_, kBusyTimeoutMs);
  if (result != SQLITE_OK) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Can't set busy timeout.");
    FRAME_FAIL(HresultFromSqlite(result));
  }

  statements_ = std::make_unique<StatementRegistry>();
  transactions_ = std::make_unique<TransactionRegistry>();

  const std::string synchronous = "PRAGMA synchronous = " + std::to_string(kSynchronousMode);
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Synchronous mode for sqlite is %S", synchronous.c_str());
  FRAME_CHECK_HR(ExecTimeout(synchronous.c_str()));
  FRAME_CHECK_HR(ExecTimeout("PRAGMA journal_mode = PERSIST"));
  FRAME_CHECK_HR(ExecTimeout("PRAGMA count_changes = 0"));
  FRAME_CHECK_HR(ExecTimeout("PRAGMA temp_store = 2"));

  result = sqlite3_busy_timeout(handle_, kBusyTimeoutMs);
  if (result != SQLITE_OK) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Can't set busy timeout.");
    FRAME_FAIL(HresultFromSqlite(result));
  }
  FRAME_RETURN();
}

HRESULT SqliteDatabase::Close() {
  FRAME_BEGIN("SqliteDatabase::Close", TRACE_CAT_SQL);
  {
    CriticalSectionLock state(state_lock_);
    if (closing_ || handle_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
    closing_ = true;
  }
  // From here on nobody but Close touches the transaction registry.
  FRAME_CHECK_HR(WaitForTransactions());

  CriticalSectionLock state(state_lock_);
  if (statements_ != nullptr) {
    for (SqliteStatement* statement : statements_->statements) {
      int result = SQLITE_OK;
      statement->FinalizeInternal(&result);
      if (result != SQLITE_OK) {
        TRACE_FRAME(TRACE_LEVEL_WARNING,
                    u"Sqlite statement forced finalized on connection shutdown returned sqlite error: %d.", result);
      }
    }
    statements_.reset();
  }
  const int result = sqlite3_close(handle_);
  if (result != SQLITE_OK) FRAME_FAIL(HresultFromSqlite(result));
  handle_ = nullptr;
  FRAME_RETURN();
}

HRESULT SqliteDatabase::WaitForTransactions() {
  FRAME_BEGIN("SqliteDatabase::WaitForTransactions", TRACE_CAT_SQL);
  if (transactions_ == nullptr) FRAME_RETURN();
  {
    CriticalSectionLock registry(transactions_->lock);
    for (auto& entry : transactions_->events) {
      if (!entry.second->Wait()) FRAME_FAIL(E_FAIL);
    }
  }
  transactions_.reset();
  FRAME_RETURN();
}

HRESULT SqliteDatabase::Exec(const char* sql) {
  FRAME_BEGIN("SqliteDatabase::Exec", TRACE_CAT_SQL);
  FRAME_CHECK_HR(ExecTimeout(sql));
  FRAME_RETURN();
}

HRESULT SqliteDatabase::ExecTimeout(const char* sql) {
  FRAME_BEGIN("SqliteDatabase::ExecTimeout", TRACE_CAT_SQL);
  FRAME_CHECK_ARG(sql != nullptr);
  SqliteDatabaseLocks locks;
  FRAME_CHECK_HR(locks.Take(this));
  if (handle_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  ScopedOpenTransaction implicit;
  if (sqlite3_get_autocommit(handle_) != 0) {
    // No explicit transaction is open, so no rollback can still be pending.
    rollback_requested_ = false;
    FRAME_CHECK_HR(implicit.Link(u"implicit transaction"));
  }
  SqliteStatement statement;
  FRAME_CHECK_HR(statement.PrepareQuery(this, sql));
  const HRESULT exec = statement.Exec();
  const HRESULT finalize = statement.Finalize();
  FRAME_CHECK_HR(exec);
  FRAME_CHECK_HR(finalize);
  FRAME_RETURN();
}

HRESULT SqliteDatabase::DoesTableExist(const char* name, bool* exists) {
  FRAME_BEGIN("SqliteDatabase::DoesTableExist", TRACE_CAT_SQL);
  if (exists != nullptr) *exists = false;
  FRAME_CHECK_ARG(name != nullptr);
  FRAME_CHECK_ARG(exists != nullptr);
  SqliteDatabaseLocks locks;
  FRAME_CHECK_HR(locks.Take(this));
  if (handle_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  SqliteStatement statement;
  FRAME_CHECK_HR(statement.PrepareQuery(this, "SELECT count(*) from sqlite_master where name = ?"));
  FRAME_CHECK_HR(statement.BindArg(1, name));
  bool done = true;
  FRAME_CHECK_HR(statement.Step(&done));
  if (!done) {
    int32_t count = 0;
    FRAME_CHECK_HR(statement.GetColumn(0, &count));
    *exists = count == 1;
  }
  FRAME_RETURN();
}

HRESULT SqliteDatabase::GetExplicitTransactionOpen(bool* open) {
  FRAME_BEGIN("SqliteDatabase::GetExplicitTransactionOpen", TRACE_CAT_SQL);
  if (open != nullptr) *open = false;
  FRAME_CHECK_ARG(open != nullptr);
  SqliteDatabaseLocks locks;
  FRAME_CHECK_HR(locks.Take(this));
  if (handle_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  *open = sqlite3_get_autocommit(handle_) == 0;
  FRAME_RETURN();
}

HRESULT SqliteDatabase::RegisterQuery(SqliteStatement* statement) {
  FRAME_BEGIN("SqliteDatabase::RegisterQuery", TRACE_CAT_SQL);
  FRAME_CHECK_ARG(statement != nullptr);
  SqliteDatabaseLocks locks;
  FRAME_CHECK_HR(locks.Take(this));
  if (handle_ == nullptr || closing_ || statements_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  statements_->statements.insert(statement);
  FRAME_RETURN();
}

HRESULT SqliteDatabase::UnregisterQuery(SqliteStatement* statement) {
  FRAME_BEGIN("SqliteDatabase::UnregisterQuery", TRACE_CAT_SQL);
  FRAME_CHECK_ARG(statement != nullptr);
  SqliteDatabaseLocks locks;
  FRAME_CHECK_HR(locks.Take(this));
  if (statements_ == nullptr || statements_->statements.erase(statement) == 0) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Tried to unregister query, but not in list.");
  }
  FRAME_RETURN();
}

HRESULT SqliteDatabase::RegisterTransaction(ScopedTransaction* transaction, TransactionEvent* event) {
  FRAME_BEGIN("SqliteDatabase::RegisterTransaction", TRACE_CAT_SQL);
  FRAME_CHECK_ARG(transaction != nullptr);
  FRAME_CHECK_ARG(event != nullptr);
  SqliteDatabaseLocks locks;
  FRAME_CHECK_HR(locks.Take(this));
  if (closing_ || transactions_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  CriticalSectionLock registry(transactions_->lock);
  RefPtr<TransactionEvent>& slot = transactions_->events[transaction];
  slot.Assign(event);
  FRAME_RETURN();
}

HRESULT SqliteDatabase::UnregisterTransaction(ScopedTransaction* transaction) {
  FRAME_BEGIN("SqliteDatabase::UnregisterTransaction", TRACE_CAT_SQL);
  FRAME_CHECK_ARG(transaction != nullptr);
  SqliteDatabaseLocks locks;
  FRAME_CHECK_HR(locks.Take(this));
  // A closing database's registry belongs to Close, which waits on it.
  if (closing_) FRAME_RETURN();
  bool found = false;
  if (transactions_ != nullptr) {
    CriticalSectionLock registry(transactions_->lock);
    found = transactions_->events.erase(transaction) != 0;
  }
  if (!found) TRACE_FRAME(TRACE_LEVEL_WARNING, u"Tried to unregister transaction, but it was not in the list.");
  FRAME_RETURN();
}

HRESULT SqliteDatabase::UpdateGroupedTransaction(ScopedTransaction* transaction) {
  FRAME_BEGIN("SqliteDatabase::UpdateGroupedTransaction", TRACE_CAT_SQL);
  FRAME_CHECK_ARG(transaction != nullptr);
  CriticalSectionLock connection;
  FRAME_CHECK_HR(LockConnection(&connection));
  FRAME_RETURN();
}

HRESULT SqliteDatabase::SetRollbackRequested(bool requested) {
  FRAME_BEGIN("SqliteDatabase::SetRollbackRequested", TRACE_CAT_SQL);
  SqliteDatabaseLocks locks;
  FRAME_CHECK_HR(locks.Take(this));
  rollback_requested_ = requested;
  FRAME_RETURN();
}

HRESULT SqliteDatabase::IsRollbackRequested(bool* requested) {
  FRAME_BEGIN("SqliteDatabase::IsRollbackRequested", TRACE_CAT_SQL);
  if (requested != nullptr) *requested = false;
  FRAME_CHECK_ARG(requested != nullptr);
  SqliteDatabaseLocks locks;
  FRAME_CHECK_HR(locks.Take(this));
  *requested = rollback_requested_;
  FRAME_RETURN();
}
