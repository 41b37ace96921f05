/*
 * Chooses the concrete class behind each database interface; the overloads without a choice read
 * the flag anew on each call and forward it to the ones that do the work.
 */
#include "migration_db/migration_db_factory.h"

#include "migration_db/master_migration_db.h"
#include "migration_db/migration_engine_flags.h"
#include "migration_db/migration_user_db.h"
#include "utilities/core/function_frame.h"

HRESULT CreateMigrationMasterDb(IMigrationMasterDb** master_db) {
  return CreateMigrationMasterDb(FLAGS_enable_error_reports, master_db);
}

HRESULT CreateMigrationUserDb(const char16_t* folder, const char16_t* user_name, IMigrationUserDb** user_db) {
  return CreateMigrationUserDb(FLAGS_enable_error_reports, folder, user_name, user_db);
}

HRESULT CreateMigrationMasterDb(bool error_reports, IMigrationMasterDb** master_db) {
  FRAME_BEGIN("CreateMigrationMasterDb", TRACE_CAT_MIGRATION);
  // Cleared before anything can fail, so an early return does not leave the caller's old pointer
  // in place.
  if (master_db != nullptr) *master_db = nullptr;
  FRAME_CHECK_ARG(master_db != nullptr);
  if (error_reports) {
    FRAME_CHECK_HR(MasterMigrationDbImpl::CreateInstance(master_db));
    FRAME_RETURN();
  }
  // Comes before the no-op object is made: if the file cannot be ensured, the call fails and
  // master_db stays null.
  FRAME_CHECK_HR(MasterMigrationDbImpl::EnsureMasterMigrationDbExists());
  FRAME_CHECK_HR(MasterMigrationDbDummy::CreateInstance(master_db));
  FRAME_RETURN();
}

HRESULT CreateMigrationUserDb(bool error_reports, const char16_t* folder, const char16_t* user_name,
                              IMigrationUserDb** user_db) {
  FRAME_BEGIN("CreateMigrationUserDb", TRACE_CAT_MIGRATION);
  if (user_db != nullptr) *user_db = nullptr;
  FRAME_CHECK_ARG(user_db != nullptr);
  if (error_reports) {
    FRAME_CHECK_HR(MigrationUserDbImpl::CreateInstance(folder, user_name, user_db));
  } else {
    // folder and user_name are not looked at here, so even null ones do not fail the call.
    FRAME_CHECK_HR(MigrationUserDbDummy::CreateInstance(user_db));
  }
  FRAME_RETURN();
}
