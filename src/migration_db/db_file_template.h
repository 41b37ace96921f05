// The content of a new, complete database file of one kind (schema and
// views, no rows), taken from the first such file the process builds, so
// that later files of that kind are written as copies instead of being
// built statement by statement (each user's database costs milliseconds of
// schema work otherwise). Users start together: while the first file is
// being built, the others wait for it rather than each building its own.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/hresult.h"

class SqliteDatabase;

class DbFileTemplate {
 public:
  DbFileTemplate() = default;
  DbFileTemplate(const DbFileTemplate&) = delete;
  DbFileTemplate& operator=(const DbFileTemplate&) = delete;

  // Writes a copy of the template to `path` (replacing what is there as one
  // step, so a killed process leaves no partial file under that name),
  // waiting first while another thread builds the first file. Without a
  // template and with no build under way, nothing is written and *build is
  // set: the caller builds its file itself and ends that build with Take or
  // Abandon.
  HRESULT WriteCopy(const char* path, bool* build);
  // Ends the caller's build: takes the content of the file at `path`, open
  // on `database` and complete, its write-ahead log checkpointed into the
  // file first so the file alone is the whole database. On a failure the
  // build is abandoned.
  HRESULT Take(SqliteDatabase* database, const char* path);
  // Ends the caller's build without a template; a waiting thread builds next.
  void Abandon();
  bool taken();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool taken_ = false;
  bool building_ = false;
  std::string bytes_;
};

// The caller's build of a template's first file: ended with Finish, or
// abandoned when it goes out of scope without (the file failed to be made).
class DbFileTemplateBuild {
 public:
  DbFileTemplateBuild() = default;
  ~DbFileTemplateBuild() {
    if (from_ != nullptr) from_->Abandon();
  }
  DbFileTemplateBuild(const DbFileTemplateBuild&) = delete;
  DbFileTemplateBuild& operator=(const DbFileTemplateBuild&) = delete;

  void Start(DbFileTemplate* from) { from_ = from; }
  // The built file becomes the template; failing to take it only means the
  // next file is built too.
  void Finish(SqliteDatabase* database, const char* path) {
    if (from_ == nullptr) return;
    from_->Take(database, path);
    from_ = nullptr;
  }

 private:
  DbFileTemplate* from_ = nullptr;
};
