/*
 * Implements the master database interface without storing anything, so that the engine can make
 * its usual calls when recording is off. Methods with outputs check the pointers and fill in fixed
 * or empty results; the others ignore their arguments and report success. No state is kept between
 * calls, so their order does not matter.
 */
#include "migration_db/migration_master_db_i.h"

#include <new>

#include "utilities/core/function_frame.h"

HRESULT MasterMigrationDbDummy::CreateInstance(IMigrationMasterDb** master_db) {
  FRAME_BEGIN("MasterMigrationDbDummy::CreateInstance", TRACE_CAT_MIGRATION);
  // Cleared before the check and the allocation, so a caller's pointer is null after an
  // out-of-memory failure.
  if (master_db != nullptr) *master_db = nullptr;
  FRAME_CHECK_ARG(master_db != nullptr);
  MasterMigrationDbDummy* created = new (std::nothrow) MasterMigrationDbDummy();
  if (created == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  *master_db = created;
  FRAME_RETURN();
}

// The id does not tell runs apart: two calls in a row both give 1.
HRESULT MasterMigrationDbDummy::AddMigration(const char16_t*, int64_t, int32_t* migration_id) {
  FRAME_BEGIN("MasterMigrationDbDummy::AddMigration", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(migration_id != nullptr);
  *migration_id = 1;
  FRAME_RETURN();
}

HRESULT MasterMigrationDbDummy::SetMigrationEndTime(int32_t, int64_t) {
  FRAME_BEGIN("MasterMigrationDbDummy::SetMigrationEndTime", TRACE_CAT_MIGRATION);
  FRAME_RETURN();
}

// Both pointers are checked before either list is touched. Clearing drops entries left in reused
// lists, so the caller finds no earlier run to close.
HRESULT MasterMigrationDbDummy::GetUnfinishedRuns(std::vector<UnfinishedRun>* runs, std::vector<UnfinishedRunUser>* users) {
  if (runs == nullptr || users == nullptr) return E_INVALIDARG;
  runs->clear();
  users->clear();
  return S_OK;
}

// The HRESULT argument is the run's result, not this call's: passing a failure still returns
// success.
HRESULT MasterMigrationDbDummy::SetMigrationStatus(int32_t, HRESULT) {
  FRAME_BEGIN("MasterMigrationDbDummy::SetMigrationStatus", TRACE_CAT_MIGRATION);
  FRAME_RETURN();
}

HRESULT MasterMigrationDbDummy::AddMigrationUser(int32_t, const char16_t*) {
  FRAME_BEGIN("MasterMigrationDbDummy::AddMigrationUser", TRACE_CAT_MIGRATION);
  FRAME_RETURN();
}

HRESULT MasterMigrationDbDummy::DeleteMigrationUser(const char16_t*) {
  FRAME_BEGIN("MasterMigrationDbDummy::DeleteMigrationUser", TRACE_CAT_MIGRATION);
  FRAME_RETURN();
}

// The counts are neither read nor changed, so null is accepted here.
HRESULT MasterMigrationDbDummy::UpdateMigrationUserStatus(int32_t, const char16_t*, int32_t, HRESULT,
                                                          UserAggregationTask*) {
  FRAME_BEGIN("MasterMigrationDbDummy::UpdateMigrationUserStatus", TRACE_CAT_MIGRATION);
  FRAME_RETURN();
}

HRESULT MasterMigrationDbDummy::UpdateMigrationUserStatus(int32_t, const char16_t*, int32_t, UserAggregationTask*) {
  FRAME_BEGIN("MasterMigrationDbDummy::UpdateMigrationUserStatus", TRACE_CAT_MIGRATION);
  FRAME_RETURN();
}

HRESULT MasterMigrationDbDummy::SetEmailMigrationStartTime(int32_t, const char16_t*, int64_t) {
  FRAME_BEGIN("MasterMigrationDbDummy::SetEmailMigrationStartTime", TRACE_CAT_MIGRATION);
  FRAME_RETURN();
}

HRESULT MasterMigrationDbDummy::SetEmailMigrationEndTime(int32_t, const char16_t*, int64_t) {
  FRAME_BEGIN("MasterMigrationDbDummy::SetEmailMigrationEndTime", TRACE_CAT_MIGRATION);
  FRAME_RETURN();
}

HRESULT MasterMigrationDbDummy::AddMigrationUserError(int32_t, const char16_t*, const char16_t*, int32_t) {
  FRAME_BEGIN("MasterMigrationDbDummy::AddMigrationUserError", TRACE_CAT_MIGRATION);
  FRAME_RETURN();
}

HRESULT MasterMigrationDbDummy::AddError(const char16_t*, int32_t, const char16_t*, const char16_t*) {
  FRAME_BEGIN("MasterMigrationDbDummy::AddError", TRACE_CAT_MIGRATION);
  FRAME_RETURN();
}

// No transaction is opened, so a commit or rollback without a matching start succeeds too.
HRESULT MasterMigrationDbDummy::StartTxn() {
  FRAME_BEGIN("MasterMigrationDbDummy::StartTxn", TRACE_CAT_MIGRATION);
  FRAME_RETURN();
}

HRESULT MasterMigrationDbDummy::CommitTxn() {
  FRAME_BEGIN("MasterMigrationDbDummy::CommitTxn", TRACE_CAT_MIGRATION);
  FRAME_RETURN();
}

// Has nothing to undo; an id already given by AddMigration stays 1.
HRESULT MasterMigrationDbDummy::RollbackTxn() {
  FRAME_BEGIN("MasterMigrationDbDummy::RollbackTxn", TRACE_CAT_MIGRATION);
  FRAME_RETURN();
}
