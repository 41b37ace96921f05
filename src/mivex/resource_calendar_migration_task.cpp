/*
 * Migrates or estimates the calendar of one source mailbox for a resource destination. Creation
 * hands out only a fully initialised task; running it either passes to the base class for an
 * estimate or carries out the migration here. The migration moves through start, entity creation,
 * transfer and item check, with one result code deciding whether each next step runs. Whatever
 * that code ends as, the status is recorded and the run's outcome gets its entry before the method
 * returns.
 */
#include "mivex/resource_calendar_migration_task.h"

#include <new>

#include "migration/engine/migration_estimation_report.h"
#include "migration/engine/migration_event_notifier.h"
#include "migration_db/migration_master_db_i.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/migration_status_common.h"
#include "migration/engine/migration_user_status.h"
#include "migration/engine/run_outcome.h"
#include "migration/engine/server_migration_config.h"
#include "mivex/mivex_entity.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"

HRESULT ResourceCalendarMigrationTask::CreateInstance(const char16_t* source_user, const char16_t* destination_user,
                                                      ServerMigrationConfig* config, ServerMigrationTask** task) {
  FRAME_BEGIN("ResourceCalendarMigrationTask::CreateInstance", TRACE_CAT_MIGRATION);
  // Cleared before the argument check, so the caller sees null on any failure.
  if (task != nullptr) *task = nullptr;
  FRAME_CHECK_ARG(!IsEmpty(source_user) && !IsEmpty(destination_user) && config != nullptr && task != nullptr);
  RefPtr<ResourceCalendarMigrationTask> created(new (std::nothrow) ResourceCalendarMigrationTask());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  // The holder still owns the task here, so a failed initialisation releases it.
  FRAME_CHECK_HR(created->InitEx(source_user, destination_user, config));
  *task = created.Detach();
  FRAME_RETURN();
}

// Refusing the other data types is what confines the work to the calendar.
bool ResourceCalendarMigrationTask::IsDataTypeSupported(int32_t data_type) { return data_type == kDataTypeCalendar; }

HRESULT ResourceCalendarMigrationTask::DoWork() {
  FRAME_BEGIN("ResourceCalendarMigrationTask::DoWork", TRACE_CAT_MIGRATION);
  TraceContextScope context(destination_user());
  if (TaskStopped()) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Halting email upload by request.");
    FRAME_FAIL_NO_ASSERT(HR_RUN_HALTED);
  }
  const HRESULT hr = is_estimation_task() ? ServerMigrationTask::DoWork() : MigrateResource();
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
  FRAME_SUCCEEDED(hr);
  FRAME_RETURN();
}

HRESULT ResourceCalendarMigrationTask::MigrateResource() {
  FRAME_BEGIN("ResourceCalendarMigrationTask::MigrateResource", TRACE_CAT_MIGRATION);
  ServerMigrationConfig* run = config();
  IMigrationMasterDb* master = run->master_db();
  const int32_t migration_id = run->migration_id();
  const char16_t* address = GetDestinationAddress();
  MigrationUserStatus* status = nullptr;
  RefPtr<IMigrationEntity> entity;
  // If this fails, status stays null; the later steps either need a good hr or test the pointer
  // first.
  HRESULT hr = run->GetMigrationUserStatus(source_user(), &status);
  if (SUCCEEDED(hr)) hr = status->SetMigrationStart();
  if (SUCCEEDED(hr) && master != nullptr) {
    hr = master->UpdateMigrationUserStatus(migration_id, address, kUserStatusMigrationRunning, nullptr);
  }
  if (SUCCEEDED(hr)) hr = CreateMigrationEntity(entity.Receive());
  if (SUCCEEDED(hr)) {
    // SetResource belongs to the concrete entity class, and the mark has to be set before Migrate
    // runs.
    auto* exchange = dynamic_cast<MivexEntity*>(entity.get());
    if (exchange == nullptr) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) exchange->SetResource(true);
  }
  if (SUCCEEDED(hr)) hr = entity->Migrate(this);
  // The calendar items the folders counted are the summary's; one that
  // failed fails the resource, as a failed item fails a user.
  UserItemCounts counts;
  if (status != nullptr) counts.calendar = status->SeenItems(kMigrationDataCalendar);
  // A transfer can return S_OK although single items failed; this turns such a run into a failure
  // before success is recorded.
  if (hr == S_OK && RunOutcome::HasFailedItems(counts, kDataTypeCalendar)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Calendar items of resource %s failed; its migration is failed.", address);
    hr = HR_ITEMS_FAILED;
  }
  // S_OK implies that the status was obtained, so no null test is needed.
  if (hr == S_OK) hr = status->SetMigrationSuccess();
  if (hr == S_OK && master != nullptr) {
    hr = master->UpdateMigrationUserStatus(migration_id, address, kUserStatusMigrationSucceeded, nullptr);
  }
  // Also reached when recording the success itself failed. The results of these calls are ignored,
  // so hr keeps the first error.
  if (hr != S_OK) {
    if (status != nullptr) status->SetMigrationFailure(hr);
    if (master != nullptr) {
      master->UpdateMigrationUserStatus(migration_id, address, kUserStatusMigrationFailed, hr, nullptr);
    }
  }
  // Runs for success and failure alike; the counts are left out when there was no status to read
  // them from.
  run->run_outcome()->AddUser(hr != S_OK, status != nullptr ? &counts : nullptr);
  entity.Release();
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
  FRAME_SUCCEEDED(hr);
  FRAME_RETURN();
}
