// Prepared statements of one database kept for reuse, by their SQL text: a
// store answers the same few queries for every property read, and preparing
// costs more than running them. A statement in use is lent to one caller at
// a time; a second caller of the same text (a nested walk) gets another.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "utilities/sqlite/sqlite_statement.h"

class StatementCache {
 public:
  explicit StatementCache(SqliteDatabase* database) : database_(database) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // A prepared statement of the text, lent until Return; null with *hr set
  // when it cannot be prepared (nothing is kept then).
  SqliteStatement* Borrow(const char* sql, HRESULT* hr);
  // Resets the statement and clears its bindings for the next caller.
  void Return(SqliteStatement* statement);

 private:
  struct Slot {
    SqliteStatement statement;
    bool lent = false;
  };

  SqliteDatabase* database_;
  std::mutex lock_;
  std::unordered_map<std::string, std::vector<std::unique_ptr<Slot>>> slots_;
  std::unordered_map<SqliteStatement*, Slot*> lent_;
};
