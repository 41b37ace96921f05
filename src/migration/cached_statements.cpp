/*
 * Prepares SQL statements on first request and hands out pointers to the cached objects, which
 * this object keeps owning. An index selects both the SQL text and its statement slot.
 */
#include "migration/cached_statements.h"

#include "utilities/core/critical_section.h"

CachedStatements::CachedStatements(const char* const* sql, size_t count)
    : sql_(sql), count_(count), statements_(new SqliteStatement[count]) {}

HRESULT CachedStatements::Get(SqliteDatabase* database, size_t index, SqliteStatement** statement) {
  if (statement == nullptr) return E_INVALIDARG;
  *statement = nullptr;
  if (index >= count_) return E_INVALIDARG;
  if (database == nullptr) return HR_INVALID_STATE;
  // Held until return, so it covers the check and the preparation but not the caller's later use
  // of the statement.
  CriticalSectionLock lock;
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

// The slots themselves stay allocated; only their statements are finalized.
void CachedStatements::FinalizeAll() {
  for (size_t i = 0; i < count_; ++i) statements_[i].Finalize();
}
