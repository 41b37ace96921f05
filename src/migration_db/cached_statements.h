// A database object's fixed set of statements, each prepared on its first
// use and kept until the object goes away, and the one way they are used:
// prepare, bind, run and reset as one unit under the connection lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/hresult.h"
#include "utilities/sqlite/sqlite_statement.h"

class CachedStatements {
 public:
  // Binds the values of one use; the first failure is the result.
  using BindValues = std::function<HRESULT(SqliteStatement* statement)>;

  // The SQL texts must outlive the object (static tables).
  CachedStatements(const char* const* sql, size_t count);
  CachedStatements(const CachedStatements&) = delete;
  CachedStatements& operator=(const CachedStatements&) = delete;

  // The statement of that index, prepared on the connection when it is not
  // yet; preparing happens under the connection lock, so threads that ask
  // for the same statement first do not race. 0x8007139F without a connection.
  HRESULT Get(SqliteDatabase* database, size_t index, SqliteStatement** statement);

  // Binds the statement and runs it to completion, then resets it (dropping
  // its values), all under the connection lock: another thread using the
  // same statement waits instead of mixing its values or steps in.
  HRESULT Exec(SqliteDatabase* database, size_t index, const BindValues& bind);
  // The same with one step, for a lookup whose first column is an id: a row
  // gives *found = true and the id; no row leaves *found false (S_OK).
  HRESULT LookupId(SqliteDatabase* database, size_t index, const BindValues& bind, bool* found, int32_t* id);
  // Exec of an INSERT that also hands out the row id SQLite gave the new
  // row, read under the same lock (no other thread's insert in between).
  HRESULT Insert(SqliteDatabase* database, size_t index, const BindValues& bind, int64_t* row_id);
  // Binds the statement and hands each of its rows to row, in order, under
  // the same lock; row's first failure ends the walk and is the result.
  HRESULT ForEachRow(SqliteDatabase* database, size_t index, const BindValues& bind, const BindValues& row);

  void FinalizeAll();

 private:
  // Reads one row; sets *more to false to stop before the next.
  using RowValues = std::function<HRESULT(SqliteStatement* statement, bool* more)>;

  // Exec when found is null, else LookupId.
  HRESULT Use(SqliteDatabase* database, size_t index, const BindValues& bind, bool* found, int32_t* id);
  // Binds, then runs to completion (row null) or hands the rows to row
  // until it stops the walk, under the connection lock; then resets.
  HRESULT Run(SqliteDatabase* database, size_t index, const BindValues& bind, const RowValues* row);

  const char* const* sql_;
  size_t count_;
  std::unique_ptr<SqliteStatement[]> statements_;
};
