// Small helpers of the database tests: open a connection and read one value.
#pragma once

#include <sqlite3.h>

#include <string>

#include "platform/code_page.h"
#include "utilities/core/holders.h"
#include "utilities/sqlite/sqlite_database.h"
#include "utilities/sqlite/sqlite_statement.h"

// An open read-write connection (created file), or an empty holder.
inline RefPtr<SqliteDatabase> OpenTestDatabase(const std::string& path) {
  RefPtr<SqliteDatabase> database(new SqliteDatabase());
  if (FAILED(database->Open(path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE))) database.Release();
  return database;
}

// The integer in the first column of the first row; -1 when there is none.
inline int32_t QueryInt(SqliteDatabase* database, const char* sql) {
  SqliteStatement statement;
  bool done = true;
  int32_t value = -1;
  if (FAILED(statement.PrepareQuery(database, sql)) || FAILED(statement.Step(&done)) || done) return -1;
  if (FAILED(statement.GetColumnOrNull(0, &value))) return -1;
  return value;
}

// The text in the first column of the first row, as UTF-8; "<none>" when
// there is none.
inline std::string QueryText(SqliteDatabase* database, const char* sql) {
  SqliteStatement statement;
  bool done = true;
  const char16_t* value = nullptr;
  if (FAILED(statement.PrepareQuery(database, sql)) || FAILED(statement.Step(&done)) || done) return "<none>";
  if (FAILED(statement.GetColumnOrNull(0, &value))) return "<none>";
  return Utf16ToUtf8(value);
}
