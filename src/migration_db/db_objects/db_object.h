// The base of the report row objects: each reads one result row of a
// prepared statement by column position.
#pragma once

#include <cstdint>
#include <string>

#include "platform/hresult.h"
#include "utilities/sqlite/sqlite_statement.h"

class DbObject {
 public:
  DbObject() = default;
  virtual ~DbObject() = default;

  // Steps the held statement: S_OK with the row read into this object,
  // S_FALSE when there is no further row; failures are returned.
  virtual HRESULT TryGetObjectFromCursor(ScopedStatementReset* cursor);
  // Reads the current row of the statement.
  virtual HRESULT DeserializeFromCursor(SqliteStatement* statement) = 0;
  // Clears every field.
  virtual void Reset() = 0;

 protected:
  // An integer or NULL (0); a column beyond the row's width reads as NULL.
  static HRESULT ReadInt(SqliteStatement* statement, int column, int32_t* value);
  static HRESULT ReadInt64(SqliteStatement* statement, int column, int64_t* value);
  // ReadInt for columns first to first + count - 1 into values[0] to
  // values[count - 1], stopping at the first failure.
  static HRESULT ReadInts(SqliteStatement* statement, int first, int count, int32_t* values);
  // Text or NULL (empty), pointing into the row; a column beyond the row's
  // width reads as NULL.
  static HRESULT ReadText(SqliteStatement* statement, int column, const char16_t** value);
  // The same, copied.
  static HRESULT ReadText(SqliteStatement* statement, int column, std::u16string* value);
};
