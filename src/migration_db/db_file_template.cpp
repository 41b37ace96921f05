/*
 * Lets one thread build a database file and serves its bytes to later callers as copies. The state
 * under lock_ moves from idle to building, then to taken, or back to idle when the build fails. A
 * caller told to build must end with Take or Abandon, or the threads waiting in WriteCopy would
 * never wake.
 */
#include "migration_db/db_file_template.h"

#include "platform/file_system.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/sqlite/sqlite_database.h"

namespace {

constexpr uint32_t kTemplateFileMode = 0600;

}  // namespace

HRESULT DbFileTemplate::WriteCopy(const char* path, bool* build) {
  FRAME_BEGIN("DbFileTemplate::WriteCopy", TRACE_CAT_MIGRATION);
  if (build != nullptr) *build = false;
  FRAME_CHECK_ARG(path != nullptr && path[0] != '\0');
  FRAME_CHECK_ARG(build != nullptr);
  std::unique_lock<std::mutex> guard(lock_);
  // Wakes for a finished template or an ended build. After a failed build one waiter claims the
  // next by setting building_ under the lock, and the others wait again.
  changed_.wait(guard, [this] { return taken_ || !building_; });
  if (!taken_) {
    building_ = true;
    *build = true;
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  // A new database holds nothing to lose: no sync (a copy a power loss cuts
  // short is found invalid and made again).
  const int error =
      WriteFileAtomically(path, bytes_.data(), bytes_.size(), kTemplateFileMode, WriteDurability::kUnsynced);
  if (error != 0) FRAME_FAIL(HresultFromErrno(error));
  FRAME_RETURN();
}

HRESULT DbFileTemplate::Take(SqliteDatabase* database, const char* path) {
  FRAME_BEGIN("DbFileTemplate::Take", TRACE_CAT_MIGRATION);
  // A bad argument is kept in hr instead of returned at once, because the build must be ended and
  // the waiters woken in that case too.
  HRESULT hr = database != nullptr && path != nullptr && path[0] != '\0' ? S_OK : E_INVALIDARG;
  std::string bytes;
  // Checkpointed and read outside the lock: only the builder has the file.
  if (SUCCEEDED(hr)) hr = database->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  if (SUCCEEDED(hr)) {
    const int error = ReadWholeFile(path, &bytes);
    hr = error != 0 ? HresultFromErrno(error) : (bytes.empty() ? E_UNEXPECTED : S_OK);
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    building_ = false;
    if (SUCCEEDED(hr) && !taken_) {
      bytes_ = std::move(bytes);
      taken_ = true;
    }
  }
  // Wakes all waiters, since with a template taken each of them can go on to write its copy.
  changed_.notify_all();
  FRAME_CHECK_HR(hr);
  FRAME_RETURN();
}

void DbFileTemplate::Abandon() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    building_ = false;
  }
  changed_.notify_all();
}

bool DbFileTemplate::taken() {
  std::lock_guard<std::mutex> guard(lock_);
  return taken_;
}
