// The content of a new, complete database file of one kind (schema and
// views, no rows), taken from the first such file the process builds, so
// that later files of that kind are written as copies instead of being
// built statement by statement (each user's database costs milliseconds of
// schema work otherwise).
#pragma once

#include <mutex>
#include <string>

#include "platform/hresult.h"

class SqliteDatabase;

class DbFileTemplate {
 public:
  DbFileTemplate() = default;
  DbFileTemplate(const DbFileTemplate&) = delete;
  DbFileTemplate& operator=(const DbFileTemplate&) = delete;

  // Takes the content of the file at `path`, open on `database` and just
  // built, when none was taken yet: its write-ahead log is checkpointed into
  // the file first, so the file alone is the whole database. A failure
  // leaves the template empty (the next built file is tried).
  HRESULT Take(SqliteDatabase* database, const char* path);
  // Writes a copy to `path` (replacing what is there as one step, so a
  // killed process leaves no partial file under that name). S_FALSE, and no
  // file, while nothing was taken.
  HRESULT WriteCopy(const char* path);
  bool taken();

 private:
  std::mutex lock_;
  bool taken_ = false;
  std::string bytes_;
};
