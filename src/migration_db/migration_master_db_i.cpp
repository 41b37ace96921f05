#include "migration_db/migration_master_db_i.h"

#include <new>

#include "utilities/core/function_frame.h"

namespace {
constexpr unsigned kCategory = TRACE_CAT_MIGRATION;
}  // namespace

HRESULT MasterMigrationDbDummy::CreateInstance(IMigrationMasterDb** master_db) {
  FRAME_BEGIN("MasterMigrationDbDummy::CreateInstance", kCategory);
  if (master_db != nullptr) *master_db = nullptr;
  FRAME_CHECK_ARG(master_db != nullptr);
  MasterMigrationDbDummy* created = new (std::nothrow) MasterMigrationDbDummy();
  if (created == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  *master_db = created;
  FRAME_RETURN();
}

HRESULT MasterMigrationDbDummy::AddMigration(const char16_t*, int64_t, int32_t* migration_id) {
  FRAME_BEGIN("MasterMigrationDbDummy::AddMigration", kCategory);
  FRAME_CHECK_ARG(migration_id != nullptr);
  *migration_id = 1;
  FRAME_RETURN();
}

HRESULT MasterMigrationDbDummy::SetMigrationEndTime(int32_t, int64_t) {
  FRAME_BEGIN("MasterMigrationDbDummy::SetMigrationEndTime", kCategory);
  FRAME_RETURN();
}

HRESULT MasterMigrationDbDummy::GetUnfinishedRuns(std::vector<UnfinishedRun>* runs, std::vector<UnfinishedRunUser>* users) {
  if (runs == nullptr || users == nullptr) return E_INVALIDARG;
  runs->clear();
  users->clear();
  return S_OK;
}

HRESULT MasterMigrationDbDummy::SetMigrationStatus(int32_t, HRESULT) {
  FRAME_BEGIN("MasterMigrationDbDummy::SetMigrationStatus", kCategory);
  FRAME_RETURN();
}

HRESULT MasterMigrationDbDummy::AddMigrationUser(int32_t, const char16_t*) {
  FRAME_BEGIN("MasterMigrationDbDummy::AddMigrationUser", kCategory);
  FRAME_RETURN();
}

HRESULT MasterMigrationDbDummy::DeleteMigrationUser(const char16_t*) {
  FRAME_BEGIN("MasterMigrationDbDummy::DeleteMigrationUser", kCategory);
  FRAME_RETURN();
}

HRESULT MasterMigrationDbDummy::UpdateMigrationUserStatus(int32_t, const char16_t*, int32_t, HRESULT,
                                                          UserAggregationTask*) {
  FRAME_BEGIN("MasterMigrationDbDummy::UpdateMigrationUserStatus", kCategory);
  FRAME_RETURN();
}

HRESULT MasterMigrationDbDummy::UpdateMigrationUserStatus(int32_t, const char16_t*, int32_t, UserAggregationTask*) {
  FRAME_BEGIN("MasterMigrationDbDummy::UpdateMigrationUserStatus", kCategory);
  FRAME_RETURN();
}

HRESULT MasterMigrationDbDummy::SetEmailMigrationStartTime(int32_t, const char16_t*, int64_t) {
  FRAME_BEGIN("MasterMigrationDbDummy::SetEmailMigrationStartTime", kCategory);
  FRAME_RETURN();
}

HRESULT MasterMigrationDbDummy::SetEmailMigrationEndTime(int32_t, const char16_t*, int64_t) {
  FRAME_BEGIN("MasterMigrationDbDummy::SetEmailMigrationEndTime", kCategory);
  FRAME_RETURN();
}

HRESULT MasterMigrationDbDummy::AddMigrationUserError(int32_t, const char16_t*, const char16_t*, int32_t) {
  FRAME_BEGIN("MasterMigrationDbDummy::AddMigrationUserError", kCategory);
  FRAME_RETURN();
}

HRESULT MasterMigrationDbDummy::AddError(const char16_t*, int32_t, const char16_t*, const char16_t*) {
  FRAME_BEGIN("MasterMigrationDbDummy::AddError", kCategory);
  FRAME_RETURN();
}

HRESULT MasterMigrationDbDummy::StartTxn() {
  FRAME_BEGIN("MasterMigrationDbDummy::StartTxn", kCategory);
  FRAME_RETURN();
}

HRESULT MasterMigrationDbDummy::CommitTxn() {
  FRAME_BEGIN("MasterMigrationDbDummy::CommitTxn", kCategory);
  FRAME_RETURN();
}

HRESULT MasterMigrationDbDummy::RollbackTxn() {
  FRAME_BEGIN("MasterMigrationDbDummy::RollbackTxn", kCategory);
  FRAME_RETURN();
}
