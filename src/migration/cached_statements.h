// A database object's fixed set of statements, each prepared on its first
// use and kept until the object goes away.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/hresult.h"
#include "utilities/sqlite/sqlite_statement.h"

class CachedStatements {
 public:
  // The SQL texts must outlive the object (static tables).
  CachedStatements(const char* const* sql, size_t count);
  CachedStatements(const CachedStatements&) = delete;
  CachedStatements& operator=(const CachedStatements&) = delete;

  // The statement of that index, prepared on the connection when it is not
  // yet; preparing happens under the connection lock, so threads that ask
  // for the same statement first do not race. 0x8007139F without a connection.
  HRESULT Get(SqliteDatabase* database, size_t index, SqliteStatement** statement);
  void FinalizeAll();

 private:
  const char* const* sql_;
  size_t count_;
  std::unique_ptr<SqliteStatement[]> statements_;
};
