/*
 * Opens, configures and closes one SQLite connection and runs SQL on it for many threads. Open
 * finds the file without the connection lock, then stores the handle under it and applies the
 * settings. Later operations enter that lock themselves; it is re-entrant, so they can call one
 * another. Two registries serve Close: the statements it must finalize and the events of the
 * transactions it must wait for. Close first marks the object closing, then waits, and only then
 * takes the connection lock, because an open transaction keeps that lock until it ends.
 */
#include "utilities/sqlite/sqlite_database.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/file_system.h"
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

// False for the names SQLite gives no file of a folder (memory databases,
// temporary databases, URIs).
bool NamesAFileInAFolder(const char* file_name) {
  // "a.db" and "data/a.db" pass. "file:a.db" does not, even where it names a real file, so its
  // folder is never looked at.
  return file_name[0] != '\0' && std::strcmp(file_name, ":memory:") != 0 && std::strncmp(file_name, "file:", 5) != 0;
}

// Whether the folder the file is (or would be) in exists as a folder.
bool FolderOfFileExists(const char* file_name) {
  const std::string_view name(file_name);
  // "data/a.db" gives "data" and "a.db" gives ".". "/a.db" keeps one character, since cutting at
  // position 0 would leave an empty folder name.
  const size_t slash = name.rfind('/');
  const std::string folder(slash == std::string_view::npos ? std::string_view(".")
                                                           : name.substr(0, slash == 0 ? 1 : slash));
  FileInfo info;
  return GetFileSystem()->Stat(folder, true, &info) == 0 && info.kind == FileKind::kDirectory;
}

// SQLite's process-wide settings, made before its first use: no count of
// the memory it holds, which would take one global mutex around every
// allocation of every connection's thread. Once SQLite has started (any
// earlier user of the library), the settings can no longer change and stay
// as they are.
void ConfigureLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

// sqlite3_open_v2, retried while the file cannot be opened yet. Called
// without any lock: the retries sleep. Only a file of an existing folder is
// worth waiting for.
HRESULT OpenHandle(const char* file_name, int flags, sqlite3** handle) {
  FRAME_BEGIN("SqliteDatabase::OpenConnection", TRACE_CAT_SQL);
  *handle = nullptr;
  ConfigureLibraryOnce();
  const bool in_folder = NamesAFileInAFolder(file_name);
  // Stands as the result when the folder is missing: SQLite is not called and the caller gets
  // 0x80BE000E (code 14).
  int result = SQLITE_CANTOPEN;
  if (!in_folder || FolderOfFileExists(file_name)) {
    sqlite3* opened = nullptr;
    result = sqlite3_open_v2(file_name, &opened, flags, nullptr);
    CantOpenRetry retry;
    // The folder is checked before ShouldRetry, which sleeps, so a folder that vanishes ends the
    // loop without another pause. A missing file in an existing folder, opened without the create
    // flag, fails only after the whole retry limit.
    while (result != SQLITE_OK && (!in_folder || FolderOfFileExists(file_name)) && retry.ShouldRetry(result)) {
      // SQLite usually hands out a handle even when the open fails, and it must be closed before
      // the next try. Closing null does nothing.
      sqlite3_close(opened);
      opened = nullptr;
      result = sqlite3_open_v2(file_name, &opened, flags, nullptr);
    }
    if (result == SQLITE_OK) {
      *handle = opened;
      FRAME_RETURN();
    }
    sqlite3_close(opened);
  }
  TRACE_FRAME(TRACE_LEVEL_ERROR, u"Can't open: %S result = %d", file_name, result);
  FRAME_FAIL(HresultFromSqlite(result));
}

}  // namespace

struct SqliteDatabase::StatementRegistry {
  StatementRegistry() { statements.reserve(kExpectedEntries); }
  std::unordered_set<SqliteStatement*> statements;
};

// Guarded by the registry lock while the connection owns it; Close takes it
// over (and then alone reads it) when it starts closing.
struct SqliteDatabase::TransactionRegistry {
  TransactionRegistry() { events.reserve(kExpectedEntries); }
  std::unordered_map<ScopedTransaction*, RefPtr<TransactionEvent>> events;
};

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
  {
    // An early check, so a second Open fails before the file is touched. The block releases the
    // lock before OpenHandle, whose retries can sleep for a minute in all.
    CriticalSectionLock lock;
    FRAME_CHECK_HR(LockConnection(&lock));
    if (handle_ != nullptr || closing_) FRAME_FAIL(HR_INVALID_STATE);
  }
  sqlite3* handle = nullptr;
  FRAME_CHECK_HR(OpenHandle(file_name, flags, &handle));
  CriticalSectionLock lock;
  HRESULT hr = LockConnection(&lock);
  // Another thread may have opened or closed the object meanwhile.
  if (SUCCEEDED(hr) && (handle_ != nullptr || closing_)) hr = HR_INVALID_STATE;
  if (FAILED(hr)) {
    sqlite3_close(handle);
    FRAME_FAIL(hr);
  }
  handle_ = handle;
  // Must be set before ConfigureConnection: if that fails, the Close below would refuse an object
  // not marked as opened and leave the handle open.
  opened_ = true;
  writable_ = (flags & SQLITE_OPEN_READONLY) == 0;
  hr = ConfigureConnection();
  if (FAILED(hr)) {
    // Called with the connection lock still held. The wait inside cannot block, because
    // registering a transaction needs this lock, so none is registered yet. closing_ stays set, so
    // Open cannot be tried again on this object.
    Close();
    FRAME_FAIL(hr);
  }
  FRAME_RETURN();
}

HRESULT SqliteDatabase::ConfigureConnection() {
  FRAME_BEGIN("SqliteDatabase::OpenConnection", TRACE_CAT_SQL);
  int result = sqlite3_extended_result_codes(handle_, 1);
  if (result != SQLITE_OK) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Can't enable extended error codes.");
    FRAME_FAIL(HresultFromSqlite(result));
  }
  result = sqlite3_busy_timeout(handle_, kBusyTimeoutMs);
  if (result != SQLITE_OK) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Can't set busy timeout.");
    FRAME_FAIL(HresultFromSqlite(result));
  }

  // Must exist before the first ExecTimeout below, whose statement goes through RegisterQuery, and
  // that fails while statements_ is null.
  statements_ = std::make_unique<StatementRegistry>();
  {
    // BeginClosing moves this pointer under the registry lock alone, so the connection lock held
    // here is not enough to guard it.
    CriticalSectionLock registry(registry_lock_);
    transactions_ = std::make_unique<TransactionRegistry>();
  }

  const std::string synchronous = "PRAGMA synchronous = " + std::to_string(kSynchronousMode);
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Synchronous mode for sqlite is %S", synchronous.c_str());
  FRAME_CHECK_HR(ExecTimeout(synchronous.c_str()));
  FRAME_CHECK_HR(SetJournalMode(SqliteJournal::kPersist));
  FRAME_CHECK_HR(ExecTimeout("PRAGMA count_changes = 0"));
  FRAME_CHECK_HR(ExecTimeout("PRAGMA temp_store = 2"));

  result = sqlite3_busy_timeout(handle_, kBusyTimeoutMs);
  if (result != SQLITE_OK) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Can't set busy timeout.");
    FRAME_FAIL(HresultFromSqlite(result));
  }
  FRAME_RETURN();
}

HRESULT SqliteDatabase::SetJournal(SqliteJournal journal) {
  FRAME_BEGIN("SqliteDatabase::SetJournal", TRACE_CAT_SQL);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockConnection(&lock));
  if (handle_ == nullptr || closing_) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_HR(SetJournalMode(journal));
  FRAME_RETURN();
}

HRESULT SqliteDatabase::SetJournalMode(SqliteJournal journal) {
  FRAME_BEGIN("SqliteDatabase::SetJournalMode", TRACE_CAT_SQL);
  std::u16string mode;
  FRAME_CHECK_HR(ExecTimeout("PRAGMA journal_mode", &mode));
  // Switching a WAL file back would wait for, or fail against, every other
  // connection to it (and a read-only one cannot switch at all).
  if (mode != u"wal" && journal == SqliteJournal::kWal && writable_) {
    // SQLite can answer a refused switch with the mode still in force instead of an error, so the
    // answer is read back and compared.
    FRAME_CHECK_HR(ExecTimeout("PRAGMA journal_mode = WAL", &mode));
    if (mode != u"wal") {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Sqlite could not use WAL (mode %s); keeping the rollback journal.",
                  mode.c_str());
    }
  }
  if (mode == u"wal") {
    // Only a caller asking for kWal gives up the checkpoint on close. A kPersist connection to a
    // WAL file keeps SQLite's default, where the last connection to close folds the log in.
    if (journal == SqliteJournal::kWal) {
      const int result = sqlite3_db_config(handle_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      if (result != SQLITE_OK) FRAME_FAIL(HresultFromSqlite(result));
    }
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(ExecTimeout("PRAGMA journal_mode = PERSIST"));
  FRAME_RETURN();
}

// A second call, or one on an object never opened, fails in BeginClosing. The calling thread must
// have no open transaction of its own here: the wait has no time limit, and only that
// transaction's end would set its event. After a later failure closing_ stays set, and the
// destructor ends the handle.
HRESULT SqliteDatabase::Close() {
  FRAME_BEGIN("SqliteDatabase::Close", TRACE_CAT_SQL);
  std::unique_ptr<TransactionRegistry> pending;
  FRAME_CHECK_HR(BeginClosing(&pending));
  FRAME_CHECK_HR(WaitForTransactions(pending.get()));

  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockConnection(&lock));
  if (statements_ != nullptr) {
    // FinalizeInternal is used because Finalize would call UnregisterQuery and erase from the set
    // during this loop. The statement objects live on with a null handle, so a later Finalize of
    // theirs returns at once.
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
  // Fails with SQLITE_BUSY while something still uses the connection, and leaves it open. handle_
  // is then kept for the destructor.
  const int result = sqlite3_close(handle_);
  if (result != SQLITE_OK) FRAME_FAIL(HresultFromSqlite(result));
  handle_ = nullptr;
  FRAME_RETURN();
}

HRESULT SqliteDatabase::BeginClosing(std::unique_ptr<TransactionRegistry>* pending) {
  FRAME_BEGIN("SqliteDatabase::Close", TRACE_CAT_SQL);
  // Not the connection lock: a transaction open on another thread holds it
  // until it ends, and it must see the connection closing first.
  CriticalSectionLock registry(registry_lock_);
  if (closing_ || !opened_) FRAME_FAIL(HR_INVALID_STATE);
  // RegisterTransaction tests closing_ under this same lock, so a transaction is either in the
  // registry taken over here or refused. None can slip in between.
  closing_ = true;
  *pending = std::move(transactions_);
  FRAME_RETURN();
}

HRESULT SqliteDatabase::WaitForTransactions(TransactionRegistry* pending) {
  FRAME_BEGIN("SqliteDatabase::WaitForTransactions", TRACE_CAT_SQL);
  // Null when ConfigureConnection failed before it made the registry.
  if (pending == nullptr) FRAME_RETURN();
  for (auto& entry : pending->events) {
    // The events are manual-reset, so one set before this wait still lets it through and the order
    // of entries does not matter. The key is not followed, as its transaction may be gone by now.
    if (!entry.second->Wait()) FRAME_FAIL(E_FAIL);
  }
  FRAME_RETURN();
}

HRESULT SqliteDatabase::Exec(const char* sql) {
  FRAME_BEGIN("SqliteDatabase::Exec", TRACE_CAT_SQL);
  FRAME_CHECK_HR(ExecTimeout(sql));
  FRAME_RETURN();
}

HRESULT SqliteDatabase::ExecTimeout(const char* sql) {
  FRAME_BEGIN("SqliteDatabase::ExecTimeout", TRACE_CAT_SQL);
  FRAME_CHECK_HR(ExecTimeout(sql, nullptr));
  FRAME_RETURN();
}

HRESULT SqliteDatabase::ExecTimeout(const char* sql, std::u16string* first_text) {
  FRAME_BEGIN("SqliteDatabase::ExecTimeout", TRACE_CAT_SQL);
  if (first_text != nullptr) first_text->clear();
  FRAME_CHECK_ARG(sql != nullptr);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockConnection(&lock));
  if (handle_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  ScopedOpenTransaction implicit;
  // Autocommit is off only while an explicit transaction is open. Otherwise the statement is its
  // own transaction and is listed under this name, so a timeout report can show it.
  if (sqlite3_get_autocommit(handle_) != 0) {
    // No explicit transaction is open, so no rollback can still be pending.
    rollback_requested_ = false;
    FRAME_CHECK_HR(implicit.Link(u"implicit transaction"));
  }
  SqliteStatement statement;
  FRAME_CHECK_HR(statement.PrepareQuery(this, sql));
  HRESULT exec = S_OK;
  if (first_text != nullptr) {
    bool done = true;
    exec = statement.Step(&done);
    const char16_t* text = nullptr;
    if (SUCCEEDED(exec) && !done) exec = statement.GetColumnOrNull(0, &text);
    // The text belongs to SQLite and lasts only until the next step, so it is copied before Exec
    // moves on. A NULL column arrives as an empty string.
    if (SUCCEEDED(exec) && text != nullptr) first_text->assign(text);
  }
  if (SUCCEEDED(exec)) exec = statement.Exec();
  // Runs after a failure too, but is checked second: sqlite3_finalize repeats a failed step's
  // code, so exec holds the error to report.
  const HRESULT finalize = statement.Finalize();
  FRAME_CHECK_HR(exec);
  FRAME_CHECK_HR(finalize);
  FRAME_RETURN();
}

// The name is a bound parameter, so quotes in it need no escaping. The comparison is
// case-sensitive: "Users" does not find a table created as "users".
HRESULT SqliteDatabase::DoesTableExist(const char* name, bool* exists) {
  FRAME_BEGIN("SqliteDatabase::DoesTableExist", TRACE_CAT_SQL);
  if (exists != nullptr) *exists = false;
  FRAME_CHECK_ARG(name != nullptr);
  FRAME_CHECK_ARG(exists != nullptr);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockConnection(&lock));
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

// A ScopedTransaction on another thread keeps the connection lock, so this call waits for its end
// instead of reporting it as open.
HRESULT SqliteDatabase::GetExplicitTransactionOpen(bool* open) {
  FRAME_BEGIN("SqliteDatabase::GetExplicitTransactionOpen", TRACE_CAT_SQL);
  if (open != nullptr) *open = false;
  FRAME_CHECK_ARG(open != nullptr);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockConnection(&lock));
  if (handle_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  *open = sqlite3_get_autocommit(handle_) == 0;
  FRAME_RETURN();
}

HRESULT SqliteDatabase::GetLastInsertRowId(int64_t* row_id) {
  FRAME_BEGIN("SqliteDatabase::GetLastInsertRowId", TRACE_CAT_SQL);
  if (row_id != nullptr) *row_id = 0;
  FRAME_CHECK_ARG(row_id != nullptr);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockConnection(&lock));
  if (handle_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  *row_id = sqlite3_last_insert_rowid(handle_);
  FRAME_RETURN();
}

// Stores a bare pointer, which the statement's Finalize takes out again. Refusing while closing
// keeps late statements out of the set Close walks.
HRESULT SqliteDatabase::RegisterQuery(SqliteStatement* statement) {
  FRAME_BEGIN("SqliteDatabase::RegisterQuery", TRACE_CAT_SQL);
  FRAME_CHECK_ARG(statement != nullptr);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockConnection(&lock));
  if (handle_ == nullptr || closing_ || statements_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  statements_->statements.insert(statement);
  FRAME_RETURN();
}

HRESULT SqliteDatabase::UnregisterQuery(SqliteStatement* statement) {
  FRAME_BEGIN("SqliteDatabase::UnregisterQuery", TRACE_CAT_SQL);
  FRAME_CHECK_ARG(statement != nullptr);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockConnection(&lock));
  // A missing entry is traced but still succeeds. It can happen when Close finalized the statement
  // while the statement's own Finalize waited for the lock.
  if (statements_ == nullptr || statements_->statements.erase(statement) == 0) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Tried to unregister query, but not in list.");
  }
  FRAME_RETURN();
}

HRESULT SqliteDatabase::RegisterTransaction(ScopedTransaction* transaction, TransactionEvent* event) {
  FRAME_BEGIN("SqliteDatabase::RegisterTransaction", TRACE_CAT_SQL);
  FRAME_CHECK_ARG(transaction != nullptr);
  FRAME_CHECK_ARG(event != nullptr);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockConnection(&lock));
  // Taken after the connection lock, as in UnregisterTransaction. BeginClosing takes this one
  // alone, so the two are not entered in opposite orders.
  CriticalSectionLock registry(registry_lock_);
  if (closing_ || transactions_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  RefPtr<TransactionEvent>& slot = transactions_->events[transaction];
  slot.Assign(event);
  FRAME_RETURN();
}

HRESULT SqliteDatabase::UnregisterTransaction(ScopedTransaction* transaction) {
  FRAME_BEGIN("SqliteDatabase::UnregisterTransaction", TRACE_CAT_SQL);
  FRAME_CHECK_ARG(transaction != nullptr);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockConnection(&lock));
  CriticalSectionLock registry(registry_lock_);
  // A closing database's registry belongs to Close, which waits on it.
  if (closing_) FRAME_RETURN();
  const bool found = transactions_ != nullptr && transactions_->events.erase(transaction) != 0;
  if (!found) TRACE_FRAME(TRACE_LEVEL_WARNING, u"Tried to unregister transaction, but it was not in the list.");
  FRAME_RETURN();
}

HRESULT SqliteDatabase::UpdateGroupedTransaction(ScopedTransaction* transaction) {
  FRAME_BEGIN("SqliteDatabase::UpdateGroupedTransaction", TRACE_CAT_SQL);
  FRAME_CHECK_ARG(transaction != nullptr);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockConnection(&lock));
  FRAME_RETURN();
}

HRESULT SqliteDatabase::SetRollbackRequested(bool requested) {
  FRAME_BEGIN("SqliteDatabase::SetRollbackRequested", TRACE_CAT_SQL);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockConnection(&lock));
  rollback_requested_ = requested;
  FRAME_RETURN();
}

HRESULT SqliteDatabase::IsRollbackRequested(bool* requested) {
  FRAME_BEGIN("SqliteDatabase::IsRollbackRequested", TRACE_CAT_SQL);
  if (requested != nullptr) *requested = false;
  FRAME_CHECK_ARG(requested != nullptr);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockConnection(&lock));
  *requested = rollback_requested_;
  FRAME_RETURN();
}
