/*
 * Runs a fixed table of SQL statements by index, preparing each when it is first asked for. Exec,
 * Insert and LookupId go through Use, and ForEachRow goes directly to Run, where the statement is
 * locked, bound, stepped and reset. A row callback decides whether Run stops early; without one
 * the statement simply runs to completion.
 */
#include "migration_db/cached_statements.h"

#include "utilities/core/critical_section.h"

// The SQL texts and the statement slots run in parallel, so one index selects both; nothing is
// prepared yet.
CachedStatements::CachedStatements(const char* const* sql, size_t count)
    : sql_(sql), count_(count), statements_(new SqliteStatement[count]) {}

HRESULT CachedStatements::Get(SqliteDatabase* database, size_t index, SqliteStatement** statement) {
  if (statement == nullptr) return E_INVALIDARG;
  *statement = nullptr;
  if (index >= count_) return E_INVALIDARG;
  if (database == nullptr) return HR_INVALID_STATE;
  CriticalSectionLock lock;
  // Run already holds this lock when it calls Get, so the connection lock must let the same thread
  // enter again.
  HRESULT hr = database->LockConnection(&lock);
  if (FAILED(hr)) return hr;
  SqliteStatement* cached = &statements_[index];
  if (!cached->IsPrepared()) {
    hr = cached->PrepareQuery(database, sql_[index]);
    if (FAILED(hr)) return hr;
  }
  *statement = cached;
  return S_OK;
}

HRESULT CachedStatements::Exec(SqliteDatabase* database, size_t index, const BindValues& bind) {
  return Use(database, index, bind, nullptr, nullptr);
}

HRESULT CachedStatements::Insert(SqliteDatabase* database, size_t index, const BindValues& bind, int64_t* row_id) {
  if (row_id != nullptr) *row_id = 0;
  if (row_id == nullptr) return E_INVALIDARG;
  if (database == nullptr) return HR_INVALID_STATE;
  CriticalSectionLock lock;
  // Run takes and leaves the lock inside Use; this outer hold keeps the connection until the row
  // id has been read.
  HRESULT hr = database->LockConnection(&lock);
  if (SUCCEEDED(hr)) hr = Use(database, index, bind, nullptr, nullptr);
  if (SUCCEEDED(hr)) hr = database->GetLastInsertRowId(row_id);
  return hr;
}

HRESULT CachedStatements::LookupId(SqliteDatabase* database, size_t index, const BindValues& bind, bool* found,
                                   int32_t* id) {
  // Cleared before the check, so an output that was passed has a defined value even when the other
  // is null.
  if (found != nullptr) *found = false;
  if (id != nullptr) *id = 0;
  if (found == nullptr || id == nullptr) return E_INVALIDARG;
  return Use(database, index, bind, found, id);
}

HRESULT CachedStatements::Use(SqliteDatabase* database, size_t index, const BindValues& bind, bool* found,
                              int32_t* id) {
  if (found == nullptr) return Run(database, index, bind, nullptr);
  // The first row alone.
  const RowValues first = [found, id](SqliteStatement* statement, bool* more) {
    *more = false;
    // Read into a local first, so a failed column read leaves *found false and *id 0.
    int32_t value = 0;
    const HRESULT hr = statement->GetColumn(0, &value);
    if (FAILED(hr)) return hr;
    *found = true;
    *id = value;
    return S_OK;
  };
  return Run(database, index, bind, &first);
}

HRESULT CachedStatements::ForEachRow(SqliteDatabase* database, size_t index, const BindValues& bind,
                                     const BindValues& row) {
  // The stop flag is left untouched, so the walk ends only after the last row or on a failure.
  const RowValues each = [&row](SqliteStatement* statement, bool*) { return row(statement); };
  return Run(database, index, bind, &each);
}

HRESULT CachedStatements::Run(SqliteDatabase* database, size_t index, const BindValues& bind, const RowValues* row) {
  if (database == nullptr) return HR_INVALID_STATE;
  // Declared first, so it is left only after the statement was reset.
  CriticalSectionLock lock;
  HRESULT hr = database->LockConnection(&lock);
  SqliteStatement* statement = nullptr;
  if (SUCCEEDED(hr)) hr = Get(database, index, &statement);
  if (FAILED(hr)) return hr;
  // From here on every return resets the statement, early failures included, so the next use of
  // this index starts afresh.
  ScopedStatementReset reset(statement);
  // An empty bind is accepted for SQL without parameters; calling an empty std::function would
  // throw.
  if (bind) {
    hr = bind(statement);
    if (FAILED(hr)) return hr;
  }
  if (row == nullptr) return statement->Exec();
  // Two flags end the loop: done when no row is left, more when the callback has enough. A lookup
  // that matches takes one step, clears more and returns S_OK; one without a match returns at
  // done, its callback never called.
  for (bool more = true; more;) {
    bool done = true;
    hr = statement->Step(&done);
    if (FAILED(hr) || done) return hr;
    hr = (*row)(statement, &more);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Takes no connection lock, so call it only when no other thread is using the statements.
void CachedStatements::FinalizeAll() {
  for (size_t i = 0; i < count_; ++i) statements_[i].Finalize();
}
