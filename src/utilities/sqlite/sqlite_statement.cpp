/*
 * Wraps one prepared SQLite statement: prepare it on a connection, bind parameters, step through
 * rows, read columns, then reset or finalize it. The handle is checked under the connection lock,
 * because Close may finalize the statement from another thread. The integer and text reads that
 * accept NULL try a short path first: while a SqliteRowHold on the same thread keeps the lock,
 * they read the current row without locking or tracing again. A short path that returns false has
 * decided nothing; the full path then gives the value or the error.
 */
#include "utilities/sqlite/sqlite_statement.h"

#include <sqlite3.h>

#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/sqlite/open_transactions.h"
#include "utilities/sqlite/sqlite_result.h"

namespace {
constexpr uint32_t kMaxBlobBytes = 0x7FFFFFFF;
// Gives an empty blob an address, because sqlite3_bind_blob binds NULL when its pointer is null.
const unsigned char kEmptyBlob[1] = {0};
// The statement whose row this thread holds (the innermost hold).
thread_local const SqliteStatement* held_statement = nullptr;
}  // namespace

// Keeps the connection lock for the object's lifetime and marks the statement as held by this
// thread. With verbose SQL tracing on nothing is held, so each read takes the full path and is
// traced.
SqliteRowHold::SqliteRowHold(SqliteStatement* statement) {
  if (statement == nullptr || !statement->database_ ||
      Tracer::IsEnabled(GetGlobalTracer(), TRACE_LEVEL_VERBOSE, TRACE_CAT_SQL)) {
    return;
  }
  // A lock that cannot be taken leaves every read on the full path.
  if (FAILED(statement->database_->LockConnection(&lock_))) return;
  // Holds nest: the previous one is remembered and put back by the destructor, so they must end in
  // reverse order on the same thread.
  outer_ = held_statement;
  held_statement = statement;
  held_ = true;
}

// The body runs before the member lock_ is destroyed, so the mark is gone before the lock is
// released.
SqliteRowHold::~SqliteRowHold() {
  if (held_) held_statement = outer_;
}

// False sends the caller to the full path and is not an error in itself. For a bad column, the
// full path then returns E_INVALIDARG.
bool SqliteStatement::GetHeldColumnType(int column, int* type) const {
  if (held_statement != this || handle_ == nullptr) return false;
  if (column < 0 || column >= sqlite3_column_count(handle_) || sqlite3_data_count(handle_) == 0) return false;
  *type = sqlite3_column_type(handle_, column);
  return true;
}

bool SqliteStatement::ReadHeldInteger(int column, int64_t* value) const {
  // sqlite3_data_count is 0 when no row is ready, so the last test refuses both a column out of
  // range and a missing row.
  if (held_statement != this || handle_ == nullptr || column < 0 || column >= sqlite3_data_count(handle_)) {
    return false;
  }
  // One look-up of the column's value serves its type and its integer.
  sqlite3_value* held = sqlite3_column_value(handle_, column);
  const int type = sqlite3_value_type(held);
  if (type != SQLITE_INTEGER && type != SQLITE_NULL) return false;
  *value = type == SQLITE_NULL ? 0 : sqlite3_value_int64(held);
  return true;
}

bool SqliteStatement::ReadHeldIntegers(int first, int count, int32_t* values) const {
  // Subtracting first avoids overflow in first + count. With 5 columns and first = 3, a count of 2
  // passes (2 > 2 is false) and 3 is refused.
  if (held_statement != this || handle_ == nullptr || first < 0 || count < 0 ||
      count > sqlite3_data_count(handle_) - first) {
    return false;
  }
  for (int i = 0; i < count; ++i) {
    sqlite3_value* held = sqlite3_column_value(handle_, first + i);
    const int type = sqlite3_value_type(held);
    // Values already written stay in the array. GetColumnsOrNull then reads all columns again from
    // the first, so they are overwritten.
    if (type != SQLITE_INTEGER && type != SQLITE_NULL) return false;
    // The low 32 bits, as the single read gives them.
    values[i] = type == SQLITE_NULL ? 0 : static_cast<int32_t>(sqlite3_value_int64(held));
  }
  return true;
}

bool SqliteStatement::ReadHeldAsciiText(int column, std::u16string* value) const {
  if (held_statement != this || handle_ == nullptr || column < 0 || column >= sqlite3_data_count(handle_)) {
    return false;
  }
  sqlite3_value* held = sqlite3_column_value(handle_, column);
  if (sqlite3_value_type(held) != SQLITE_TEXT) return false;
  // The database keeps UTF-8: its bytes as they are, without a converted
  // copy. Text beyond ASCII goes through SQLite's own conversion instead.
  const unsigned char* text = sqlite3_value_text(held);
  if (text == nullptr) return false;
  const int bytes = sqlite3_value_bytes(held);
  int length = 0;
  // Stops at a zero byte, as the full path does by assigning a zero-terminated string: the four
  // bytes "ab", 0, "c" give a length of 2.
  while (length < bytes && text[length] != 0) {
    // Leaves before value is touched, so the full path starts with the caller's string unchanged.
    if (text[length] >= 0x80) return false;
    ++length;
  }
  value->resize(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) (*value)[static_cast<size_t>(i)] = static_cast<char16_t>(text[i]);
  return true;
}

// Also takes the pointer out of the database's registry, which Close would otherwise follow after
// the object is gone.
SqliteStatement::~SqliteStatement() { Finalize(); }

// Refused while a statement is still prepared here. After Finalize the object can be prepared
// again, but only on the same database.
HRESULT SqliteStatement::PrepareQuery(SqliteDatabase* database, const char* sql) {
  FRAME_BEGIN("SqliteStatement::PrepareQuery", TRACE_CAT_SQL);
  FRAME_CHECK_ARG(database != nullptr);
  FRAME_CHECK_ARG(sql != nullptr);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(database->LockConnection(&lock));
  if (database->handle_ == nullptr || database->closing_ || handle_ != nullptr ||
      (database_ && database_.get() != database)) {
    FRAME_FAIL(HR_INVALID_STATE);
  }
  sqlite3_stmt* handle = nullptr;
  // The length -1 reads up to the terminating zero. Only the first statement of the text is
  // compiled; with no tail pointer asked for, the rest is ignored.
  const int result = sqlite3_prepare_v2(database->handle_, sql, -1, &handle, nullptr);
  if (result != SQLITE_OK) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Can't prepare query: %S %S", sql, sqlite3_errmsg(database->handle_));
    FRAME_FAIL(HresultFromSqlite(result));
  }
  // Text without any statement (blank or only a comment) prepares nothing.
  if (handle == nullptr) FRAME_FAIL(E_INVALIDARG);
  // Comes before handle_ is set, so a refusal leaves the object unprepared and only the local
  // handle has to be freed.
  const HRESULT registered = database->RegisterQuery(this);
  if (FAILED(registered)) {
    sqlite3_finalize(handle);
    FRAME_FAIL(registered);
  }
  handle_ = handle;
  if (!database_) database_.Assign(database);
  FRAME_RETURN();
}

// handle_ is tested after locking, since Close on another thread may have cleared it during the
// wait. On that failure the lock is still in the caller's holder and is released with it.
HRESULT SqliteStatement::LockPrepared(CriticalSectionLock* lock) {
  if (!database_) return HR_INVALID_STATE;
  const HRESULT hr = database_->LockConnection(lock);
  if (FAILED(hr)) return hr;
  return handle_ != nullptr ? S_OK : HR_INVALID_STATE;
}

// A parameter number the statement does not have gives SQLITE_RANGE (25), returned as 0x80BE0019.
HRESULT SqliteStatement::CheckBound(int result) {
  if (result == SQLITE_OK) return S_OK;
  TRACE_LINE("SqliteStatement::BindArg", TRACE_LEVEL_ERROR, TRACE_CAT_SQL, u"Can't SqliteBindArg");
  return HresultFromSqlite(result);
}

// Parameters are numbered from 1, and a null text binds NULL. SQLITE_TRANSIENT makes SQLite copy
// the text, so the caller's buffer may go once this returns.
HRESULT SqliteStatement::BindArg(int parameter, const char* text) {
  FRAME_BEGIN("SqliteStatement::BindArg", TRACE_CAT_SQL);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockPrepared(&lock));
  FRAME_CHECK_HR(CheckBound(sqlite3_bind_text(handle_, parameter, text, -1, SQLITE_TRANSIENT)));
  FRAME_RETURN();
}

HRESULT SqliteStatement::BindArg(int parameter, const char16_t* text) {
  FRAME_BEGIN("SqliteStatement::BindArg", TRACE_CAT_SQL);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockPrepared(&lock));
  FRAME_CHECK_HR(CheckBound(sqlite3_bind_text16(handle_, parameter, text, -1, SQLITE_TRANSIENT)));
  FRAME_RETURN();
}

HRESULT SqliteStatement::BindArg(int parameter, int32_t value) {
  FRAME_BEGIN("SqliteStatement::BindArg", TRACE_CAT_SQL);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockPrepared(&lock));
  FRAME_CHECK_HR(CheckBound(sqlite3_bind_int(handle_, parameter, value)));
  FRAME_RETURN();
}

HRESULT SqliteStatement::BindArg(int parameter, int64_t value) {
  FRAME_BEGIN("SqliteStatement::BindArg", TRACE_CAT_SQL);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockPrepared(&lock));
  FRAME_CHECK_HR(CheckBound(sqlite3_bind_int64(handle_, parameter, value)));
  FRAME_RETURN();
}

HRESULT SqliteStatement::BindArg(int parameter, uint32_t byte_count, const void* data) {
  FRAME_BEGIN("SqliteStatement::BindArg", TRACE_CAT_SQL);
  // Keeps the cast to int below from turning negative.
  FRAME_CHECK_ARG(byte_count <= kMaxBlobBytes);
  FRAME_CHECK_ARG(data != nullptr || byte_count == 0);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockPrepared(&lock));
  // An empty blob is still a blob, not NULL.
  const void* bytes = data != nullptr ? data : kEmptyBlob;
  FRAME_CHECK_HR(
      CheckBound(sqlite3_bind_blob(handle_, parameter, bytes, static_cast<int>(byte_count), SQLITE_TRANSIENT)));
  FRAME_RETURN();
}

HRESULT SqliteStatement::Step(bool* done) {
  FRAME_BEGIN("SqliteStatement::Step", TRACE_CAT_SQL);
  if (done != nullptr) *done = false;
  FRAME_CHECK_ARG(done != nullptr);
  bool row = false;
  FRAME_CHECK_HR(StepOnce(&row));
  *done = !row;
  FRAME_RETURN();
}

HRESULT SqliteStatement::Exec() {
  FRAME_BEGIN("SqliteStatement::Exec", TRACE_CAT_SQL);
  FRAME_CHECK_HR(ExecTimeout());
  FRAME_RETURN();
}

// The lock is taken anew for each step, so another thread can get in between two rows unless the
// caller already holds it.
HRESULT SqliteStatement::ExecTimeout() {
  FRAME_BEGIN("SqliteStatement::ExecTimeout", TRACE_CAT_SQL);
  bool row = true;
  while (row) FRAME_CHECK_HR(StepOnce(&row));
  FRAME_RETURN();
}

// One sqlite3_step under the connection lock. A file SQLite cannot open is
// not waited for here: that would hold every thread of the connection up.
HRESULT SqliteStatement::StepOnce(bool* row) {
  FRAME_BEGIN("SqliteStatement::StepOnce", TRACE_CAT_SQL);
  *row = false;
  if (!database_) FRAME_FAIL(HR_INVALID_STATE);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(database_->LockConnection(&lock));
  if (handle_ == nullptr || database_->handle_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  const int result = sqlite3_step(handle_);
  if (result == SQLITE_DONE) FRAME_RETURN();
  if (result == SQLITE_ROW) {
    *row = true;
    FRAME_RETURN();
  }
  // Still under the connection lock: sqlite3_errmsg describes the connection's latest call, which
  // another thread could otherwise replace.
  FRAME_FAIL(ReportStepFailure(result));
}

HRESULT SqliteStatement::ReportStepFailure(int result) {
  FRAME_BEGIN("SqliteStatement::ReportStepFailure", TRACE_CAT_SQL);
  const char* sql = sqlite3_sql(handle_);
  if (sql == nullptr) sql = "<NULL>";
  if (result == SQLITE_BUSY) {
    CoTaskMemStringW list;
    const HRESULT hr = TryGetOpenTransactionsList(list.Receive());
    if (FAILED(hr)) FRAME_FAIL(hr);
    // S_FALSE counts as success and means an empty list, so it needs a test of its own after
    // FAILED.
    if (hr == S_FALSE) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Timed out executing query: %S; no open transactions found", sql);
    } else {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Timed out executing query: %S; open transactions: %s", sql, list.get());
    }
    FRAME_FAIL(HR_SQLITE_BUSY);
  }
  const char* message = sqlite3_errmsg(database_->handle_);
  if (message == nullptr) message = "<NULL>";
  TRACE_FRAME(TRACE_LEVEL_ERROR, u"Failed to execute query: %S error: %d message: %S", sql, result, message);
  FRAME_FAIL(HresultFromSqlite(result));
}

// Rewinds the statement and keeps its bindings. sqlite3_reset repeats the error of a failed last
// step although the rewind is done, so a failure here may be an old one. A statement already
// finalized succeeds.
HRESULT SqliteStatement::Reset() {
  FRAME_BEGIN("SqliteStatement::Reset", TRACE_CAT_SQL);
  if (!database_) FRAME_FAIL(HR_INVALID_STATE);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(database_->LockConnection(&lock));
  if (handle_ == nullptr) FRAME_RETURN();
  const int result = sqlite3_reset(handle_);
  if (result != SQLITE_OK) FRAME_FAIL(HresultFromSqlite(result));
  FRAME_RETURN();
}

HRESULT SqliteStatement::ClearBindings() {
  FRAME_BEGIN("SqliteStatement::ClearBindings", TRACE_CAT_SQL);
  if (!database_) FRAME_FAIL(HR_INVALID_STATE);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(database_->LockConnection(&lock));
  if (handle_ == nullptr) FRAME_RETURN();
  const int result = sqlite3_clear_bindings(handle_);
  if (result != SQLITE_OK) FRAME_FAIL(HresultFromSqlite(result));
  FRAME_RETURN();
}

HRESULT SqliteStatement::Finalize() {
  FRAME_BEGIN("SqliteStatement::Finalize", TRACE_CAT_SQL);
  if (!database_ || handle_ == nullptr) FRAME_RETURN();
  CriticalSectionLock lock;
  FRAME_CHECK_HR(database_->LockConnection(&lock));
  int result = SQLITE_OK;
  FRAME_CHECK_HR(FinalizeInternal(&result));
  FRAME_CHECK_HR(database_->UnregisterQuery(this));
  // Checked only after UnregisterQuery: sqlite3_finalize frees the statement even when it repeats
  // an old step error, so the registry entry must go in either case.
  if (result != SQLITE_OK) FRAME_FAIL(HresultFromSqlite(result));
  FRAME_RETURN();
}

// The caller holds the connection lock. The registry is left alone, so that Close can call this
// while walking it.
HRESULT SqliteStatement::FinalizeInternal(int* result) {
  FRAME_BEGIN("SqliteStatement::FinalizeInternal", TRACE_CAT_SQL);
  FRAME_CHECK_ARG(result != nullptr);
  *result = SQLITE_OK;
  if (handle_ != nullptr) {
    *result = sqlite3_finalize(handle_);
    handle_ = nullptr;
  }
  FRAME_RETURN();
}

// The column count is known from preparation on, so a bad index gives E_INVALIDARG even when no
// row is ready.
HRESULT SqliteStatement::CheckColumn(int column) {
  if (column < 0 || column >= sqlite3_column_count(handle_)) return E_INVALIDARG;
  // No row is ready before the first step and after the last.
  if (sqlite3_data_count(handle_) == 0) return HR_INVALID_STATE;
  return S_OK;
}

HRESULT SqliteStatement::GetColumnType(int column, int* type) {
  FRAME_BEGIN("SqliteStatement::GetColumnType", TRACE_CAT_SQL);
  if (type != nullptr) *type = 0;
  FRAME_CHECK_ARG(type != nullptr);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockPrepared(&lock));
  FRAME_CHECK_HR(CheckColumn(column));
  *type = sqlite3_column_type(handle_, column);
  FRAME_RETURN();
}

// Unlike GetColumnOrNull, treats NULL as an error, so a caller can tell it from a stored 0.
HRESULT SqliteStatement::GetColumn(int column, int32_t* value) {
  FRAME_BEGIN("SqliteStatement::GetColumn", TRACE_CAT_SQL);
  if (value != nullptr) *value = 0;
  FRAME_CHECK_ARG(value != nullptr);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockPrepared(&lock));
  FRAME_CHECK_HR(CheckColumn(column));
  if (sqlite3_column_type(handle_, column) == SQLITE_NULL) FRAME_FAIL(HR_SQLITE_UNEXPECTED_TYPE);
  FRAME_CHECK_HR(GetColumnOrNull(column, value));
  FRAME_RETURN();
}

HRESULT SqliteStatement::GetColumnOrNull(int column, int32_t* value) {
  int64_t held = 0;
  // Tried before FRAME_BEGIN, so a held row costs no frame. A stored 4294967301 (2^32 + 5) reads
  // as 5 on either path.
  if (value != nullptr && ReadHeldInteger(column, &held)) {
    *value = static_cast<int32_t>(held);
    return S_OK;
  }
  FRAME_BEGIN("SqliteStatement::GetColumnOrNull", TRACE_CAT_SQL);
  if (value != nullptr) *value = 0;
  FRAME_CHECK_ARG(value != nullptr);
  // The low 32 bits, as SQLite's own 32-bit read gives them.
  int64_t wide = 0;
  FRAME_CHECK_HR(GetColumnOrNull(column, &wide));
  *value = static_cast<int32_t>(wide);
  FRAME_RETURN();
}

HRESULT SqliteStatement::GetColumnOrNull(int column, int64_t* value) {
  if (value != nullptr && ReadHeldInteger(column, value)) return S_OK;
  FRAME_BEGIN("SqliteStatement::GetColumnOrNull", TRACE_CAT_SQL);
  if (value != nullptr) *value = 0;
  FRAME_CHECK_ARG(value != nullptr);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockPrepared(&lock));
  FRAME_CHECK_HR(CheckColumn(column));
  const int type = sqlite3_column_type(handle_, column);
  if (type == SQLITE_NULL) FRAME_RETURN();
  // Nothing is converted: a REAL 3.0 or the text "3" fails here, where SQLite itself would give 3.
  if (type != SQLITE_INTEGER) FRAME_FAIL(HR_SQLITE_UNEXPECTED_TYPE);
  *value = sqlite3_column_int64(handle_, column);
  FRAME_RETURN();
}

HRESULT SqliteStatement::GetColumnsOrNull(int first, int count, int32_t* values) {
  if (values != nullptr && ReadHeldIntegers(first, count, values)) return S_OK;
  if (values == nullptr && count > 0) return E_INVALIDARG;
  // Reached without a hold or when the joint read refused. It stops at the first column that fails
  // and returns that error, with the earlier values filled in. A count of zero or less succeeds
  // and reads nothing.
  for (int i = 0; i < count; ++i) {
    const HRESULT hr = GetColumnOrNull(first + i, &values[i]);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// The pointer is SQLite's own and lasts until the statement is stepped, reset or finalized, so
// callers copy what they keep. NULL gives an empty string, not a null pointer.
HRESULT SqliteStatement::GetColumnOrNull(int column, const char16_t** value) {
  int held_type = 0;
  if (value != nullptr && GetHeldColumnType(column, &held_type)) {
    if (held_type == SQLITE_NULL) {
      *value = u"";
      return S_OK;
    }
    const void* text = held_type == SQLITE_TEXT ? sqlite3_column_text16(handle_, column) : nullptr;
    // Null here means another type or no memory for the conversion; the full path below tells them
    // apart and returns the error.
    if (text != nullptr) {
      *value = static_cast<const char16_t*>(text);
      return S_OK;
    }
  }
  FRAME_BEGIN("SqliteStatement::GetColumnOrNull", TRACE_CAT_SQL);
  if (value != nullptr) *value = nullptr;
  FRAME_CHECK_ARG(value != nullptr);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockPrepared(&lock));
  FRAME_CHECK_HR(CheckColumn(column));
  const int type = sqlite3_column_type(handle_, column);
  if (type == SQLITE_NULL) {
    *value = u"";
    FRAME_RETURN();
  }
  if (type != SQLITE_TEXT) FRAME_FAIL(HR_SQLITE_UNEXPECTED_TYPE);
  const void* text = sqlite3_column_text16(handle_, column);
  if (text == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  *value = static_cast<const char16_t*>(text);
  FRAME_RETURN();
}

HRESULT SqliteStatement::GetColumnOrNull(int column, std::u16string* value) {
  if (value != nullptr && ReadHeldAsciiText(column, value)) return S_OK;
  FRAME_BEGIN("SqliteStatement::GetColumnOrNull", TRACE_CAT_SQL);
  FRAME_CHECK_ARG(value != nullptr);
  value->clear();
  const char16_t* text = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(GetColumnOrNull(column, &text));
  value->assign(text);
  FRAME_RETURN();
}

// SQLite returns a null pointer for a blob of no bytes, so an empty blob and NULL both give null
// and size 0.
HRESULT SqliteStatement::GetColumnOrNull(int column, const void** data, uint32_t* size) {
  FRAME_BEGIN("SqliteStatement::GetColumnOrNull", TRACE_CAT_SQL);
  if (data != nullptr) *data = nullptr;
  if (size != nullptr) *size = 0;
  FRAME_CHECK_ARG(data != nullptr && size != nullptr);
  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockPrepared(&lock));
  FRAME_CHECK_HR(CheckColumn(column));
  const int type = sqlite3_column_type(handle_, column);
  if (type == SQLITE_NULL) FRAME_RETURN();
  if (type != SQLITE_BLOB) FRAME_FAIL(HR_SQLITE_UNEXPECTED_TYPE);
  *data = sqlite3_column_blob(handle_, column);
  *size = static_cast<uint32_t>(sqlite3_column_bytes(handle_, column));
  FRAME_RETURN();
}

// Lets go of the previous statement before taking the new one; null only lets go. The reset ends
// any read still open on the file, and clearing drops the bound copies. A statement without a
// database is skipped, as Reset would only fail on it.
void ScopedStatementReset::Attach(SqliteStatement* statement) {
  if (statement_ != nullptr && statement_->database() != nullptr) {
    statement_->Reset();
    statement_->ClearBindings();
  }
  statement_ = statement;
}
