// A prepared statement on one SqliteDatabase, and the holder that resets a
// statement owned by somebody else when an operation ends.
#pragma once

#include <cstdint>
#include <string>

#include "platform/hresult.h"
#include "utilities/core/holders.h"
#include "utilities/sqlite/sqlite_database.h"

struct sqlite3_stmt;

// SQLite's column types.
constexpr int kSqliteInteger = 1;
constexpr int kSqliteFloat = 2;
constexpr int kSqliteText = 3;
constexpr int kSqliteBlob = 4;
constexpr int kSqliteNull = 5;

class SqliteStatement {
 public:
  SqliteStatement() = default;
  // Finalizes the statement, then drops the database reference.
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // The first successful preparation binds the statement to the database for
  // its whole life. 0x8007139F when it is prepared already, bound to another
  // database, or the database is not open or closing.
  HRESULT PrepareQuery(SqliteDatabase* database, const char* sql);

  // Parameters count from 1; every value is copied by SQLite at once.
  HRESULT BindArg(int parameter, const char* text);
  HRESULT BindArg(int parameter, const char16_t* text);
  HRESULT BindArg(int parameter, int32_t value);
  HRESULT BindArg(int parameter, int64_t value);
  // A byte count above 0x7FFFFFFF is E_INVALIDARG.
  HRESULT BindArg(int parameter, uint32_t byte_count, const void* data);

  // One step: done is true when the statement finished, false with a row.
  HRESULT Step(bool* done);
  // Steps to the end, skipping rows.
  HRESULT Exec();
  HRESULT Reset();
  // Drops every bound value (parameters read as NULL again).
  HRESULT ClearBindings();
  HRESULT Finalize();
  // Finalizes the handle, leaving the registry and the lock alone (for the
  // database's Close, which holds the lock).
  HRESULT FinalizeInternal(int* result);

  // Columns count from 0.
  HRESULT GetColumnType(int column, int* type);
  // NULL is 0x8004011B; otherwise as GetColumnOrNull.
  HRESULT GetColumn(int column, int32_t* value);
  // An integer or NULL (0); any other type is 0x8004011B.
  HRESULT GetColumnOrNull(int column, int32_t* value);
  HRESULT GetColumnOrNull(int column, int64_t* value);
  // Columns first to first + count - 1, each as the 32-bit form reads it,
  // into values[0] to values[count - 1], in order up to the first failure,
  // which is returned.
  HRESULT GetColumnsOrNull(int first, int count, int32_t* values);
  // Text or NULL (empty), as UTF-16; any other type is 0x8004011B. The text
  // stays valid until the statement is stepped, reset or finalized.
  HRESULT GetColumnOrNull(int column, const char16_t** value);
  // The same text copied into the string (cleared on entry); the string is
  // its characters up to the first NUL, as the pointer form reads.
  HRESULT GetColumnOrNull(int column, std::u16string* value);
  // A blob or NULL (no bytes, data null); any other type is 0x8004011B. The
  // bytes stay valid until the statement is stepped, reset or finalized.
  HRESULT GetColumnOrNull(int column, const void** data, uint32_t* size);

  bool IsPrepared() const { return handle_ != nullptr; }
  SqliteDatabase* database() const { return database_.get(); }

 private:
  friend class SqliteRowHold;

  // Under a SqliteRowHold of this statement on this thread: the type of the
  // column of the current row, when the column exists and a row is ready.
  bool GetHeldColumnType(int column, int* type) const;
  // Under such a hold: a text column of the current row that is plain ASCII,
  // widened into the string without SQLite's UTF-16 copy of it.
  bool ReadHeldAsciiText(int column, std::u16string* value) const;
  // The same for an integer or NULL (0) column.
  bool ReadHeldInteger(int column, int64_t* value) const;
  // The same for columns first to first + count - 1, all of them integers or
  // NULL; false (values partly written) when one is not.
  bool ReadHeldIntegers(int first, int count, int32_t* values) const;
  HRESULT ExecTimeout();
  HRESULT StepOnce(bool* row);
  HRESULT ReportStepFailure(int result);
  // The database's connection lock, on a prepared statement only.
  HRESULT LockPrepared(CriticalSectionLock* lock);
  HRESULT CheckBound(int result);
  // Under the lock: the column exists and a row is ready.
  HRESULT CheckColumn(int column);

  sqlite3_stmt* handle_ = nullptr;
  RefPtr<SqliteDatabase> database_;
};

// Keeps the connection lock of a statement while the columns of its current
// row are read on this thread, so that a row of many columns takes the lock
// once. Meanwhile a column read that succeeds skips the lock and its trace
// frame, which would only trace at the verbose level (with verbose SQL
// tracing on, the hold does nothing); a read that fails takes the full path
// and is traced as always. Holds nest.
class SqliteRowHold {
 public:
  explicit SqliteRowHold(SqliteStatement* statement);
  ~SqliteRowHold();
  SqliteRowHold(const SqliteRowHold&) = delete;
  SqliteRowHold& operator=(const SqliteRowHold&) = delete;

 private:
  CriticalSectionLock lock_;
  const SqliteStatement* outer_ = nullptr;
  bool held_ = false;
};

// Holds a statement owned by somebody else and resets it (dropping its bound
// values) when another statement is attached and when the holder goes away.
class ScopedStatementReset {
 public:
  ScopedStatementReset() = default;
  explicit ScopedStatementReset(SqliteStatement* statement) : statement_(statement) {}
  ~ScopedStatementReset() { Attach(nullptr); }
  ScopedStatementReset(const ScopedStatementReset&) = delete;
  ScopedStatementReset& operator=(const ScopedStatementReset&) = delete;

  void Attach(SqliteStatement* statement);
  SqliteStatement* get() const { return statement_; }

 private:
  SqliteStatement* statement_ = nullptr;
};
