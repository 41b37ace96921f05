/*
 * Keeps one finished database file in memory and writes it out again as new files. Take fills the
 * buffer once and WriteCopy reads it, both under the same mutex, so a copy never sees a half-taken
 * template.
 */
#include "migration/db_file_template.h"

#include "platform/file_system.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/sqlite/sqlite_database.h"

namespace {

constexpr uint32_t kPrivateFileMode = 0600;

}  // namespace

HRESULT DbFileTemplate::Take(SqliteDatabase* database, const char* path) {
  FRAME_BEGIN("DbFileTemplate::Take", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(database != nullptr);
  FRAME_CHECK_ARG(path != nullptr && path[0] != '\0');
  std::lock_guard<std::mutex> guard(lock_);
  // Later calls succeed without touching the database or the file.
  if (taken_) FRAME_RETURN();
  FRAME_CHECK_HR(database->Exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  std::string bytes;
  const int error = ReadWholeFile(path, &bytes);
  if (error != 0) FRAME_FAIL(HresultFromErrno(error));
  if (bytes.empty()) FRAME_FAIL(E_UNEXPECTED);
  // Stored only after the read succeeded and gave content, so an error above leaves the template
  // untaken.
  bytes_ = std::move(bytes);
  taken_ = true;
  FRAME_RETURN();
}

HRESULT DbFileTemplate::WriteCopy(const char* path) {
  FRAME_BEGIN("DbFileTemplate::WriteCopy", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(path != nullptr && path[0] != '\0');
  std::lock_guard<std::mutex> guard(lock_);
  if (!taken_) {
    // S_FALSE passes a FAILED() test, so a caller must compare with it to learn that no file was
    // written.
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  // A new database holds nothing to lose: no sync (a copy a power loss cuts
  // short is found invalid and made again).
  const int error =
      WriteFileAtomically(path, bytes_.data(), bytes_.size(), kPrivateFileMode, WriteDurability::kUnsynced);
  if (error != 0) FRAME_FAIL(HresultFromErrno(error));
  FRAME_RETURN();
}

bool DbFileTemplate::taken() {
  std::lock_guard<std::mutex> guard(lock_);
  return taken_;
}
