/*
 * Runs one user's share of a migration, first as an estimation if so marked and then as the real
 * migration. DoWork picks the step by the estimation mark and clears it, so the same task object
 * can be queued again for the migration. Both steps first go through PurgeUserData, which shares
 * the purged_ mark between them. DoMigration then carries one result through its steps and, also
 * after a failure, records it with the item counts in the run outcome, the user's status object
 * and the master database.
 */
#include "migration/engine/server_migration_task.h"

#include <new>

#include "migration/engine/common_utils.h"
#include "migration_db/error_code_text.h"
#include "migration_db/db_objects/user_aggregation_task.h"
#include "migration/engine/migration_estimation_report.h"
#include "migration_db/migration_master_db_i.h"
#include "migration/engine/migration_user_status.h"
#include "migration_db/migration_db.h"
#include "migration/engine/migration_event_notifier.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/migration_provider_i.h"
#include "migration/engine/migration_status_common.h"
#include "migration/engine/server_migration_config.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"

ServerMigrationTask::~ServerMigrationTask() = default;

HRESULT ServerMigrationTask::CreateInstance(const char16_t* source_user, const char16_t* destination_user,
                                            ServerMigrationConfig* config, ServerMigrationTask** task) {
  FRAME_BEGIN("ServerMigrationTask::CreateInstance", TRACE_CAT_MIGRATION);
  if (task != nullptr) *task = nullptr;
  FRAME_CHECK_ARG(!IsEmpty(source_user) && !IsEmpty(destination_user) && config != nullptr && task != nullptr);
  RefPtr<ServerMigrationTask> created(new (std::nothrow) ServerMigrationTask());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  // The holder still owns the new task here, so a failed InitEx releases it and the caller's
  // pointer stays null.
  FRAME_CHECK_HR(created->InitEx(source_user, destination_user, config));
  *task = created.Detach();
  FRAME_RETURN();
}

HRESULT ServerMigrationTask::InitEx(const char16_t* source_user, const char16_t* destination_user,
                                    ServerMigrationConfig* config) {
  FRAME_BEGIN("ServerMigrationTask::InitEx", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(!IsEmpty(source_user) && !IsEmpty(destination_user) && config != nullptr &&
                  config->params() != nullptr);
  FRAME_CHECK_HR(InitializeUnsignalled());
  CoTaskMemStringW address;
  FRAME_CHECK_HR(
      GetEmailFromUserAndDomain(destination_user, config->params()->destination_domain.c_str(), address.Receive()));
  source_user_ = source_user;
  destination_user_ = destination_user;
  destination_address_ = address.get();
  config_ = config;
  estimation_ = false;
  // S_FALSE stands for "not estimated yet" until ProcessEstimation has given a result.
  estimation_result_ = S_FALSE;
  FRAME_RETURN();
}

HRESULT ServerMigrationTask::GetMigrationConfig(MigrationConfig** config) {
  if (config == nullptr) return E_INVALIDARG;
  *config = config_;
  // The task holds the configuration uncounted, so the caller's reference must be added here or
  // its release would take away someone else's. Without a configuration the call still gives S_OK,
  // with a null pointer, which callers have to check.
  if (config_ != nullptr) config_->AddRef();
  return S_OK;
}

bool ServerMigrationTask::IsDataTypeSupported(int32_t data_type) {
  return data_type == kDataTypeCalendar || data_type == kDataTypeContacts || data_type == kDataTypeEmail;
}

HRESULT ServerMigrationTask::DoWork() {
  FRAME_BEGIN("ServerMigrationTask::DoWork", TRACE_CAT_MIGRATION);
  if (TaskStopped()) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Halting email upload by request.");
    FRAME_FAIL_NO_ASSERT(HR_RUN_HALTED);
  }
  HRESULT result = S_OK;
  if (estimation_) {
    // Cleared before the step runs, so that the next DoWork migrates even when this estimation
    // fails.
    estimation_ = false;
    result = DoEstimation();
  } else {
    result = DoMigration();
  }
  if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
  // Passes on success codes other than S_OK, such as S_FALSE, which would otherwise be lost.
  FRAME_SUCCEEDED(result);
  FRAME_RETURN();
}

HRESULT ServerMigrationTask::DoEstimation() {
  FRAME_BEGIN("ServerMigrationTask::DoEstimation", TRACE_CAT_MIGRATION);
  TraceContextScope context(destination_user_.c_str());
  HRESULT hr = PurgeUserData();
  if (SUCCEEDED(hr)) {
    // Drops the estimation of an earlier run first, so TakeUserEstimation cannot hand out an old
    // one after this run.
    user_estimation_.Reset();
    UserEstimation* estimation = nullptr;
    estimation_result_ = config_->ProcessEstimation(this, &estimation);
    // Taken over whatever the result was, so an estimation object that came with a failure is
    // still owned and freed.
    user_estimation_.Reset(estimation);
    hr = estimation_result_;
  }
  // Sent after a failure too, or a listener waiting for this user would wait on. The result and
  // the estimation are stored before it, so a listener can read both at once.
  if (estimation_notifier_) estimation_notifier_->NotifyAll(kEventUserEstimated);
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
  FRAME_SUCCEEDED(hr);
  FRAME_RETURN();
}

HRESULT ServerMigrationTask::DoMigration() {
  FRAME_BEGIN("ServerMigrationTask::DoMigration", TRACE_CAT_MIGRATION);
  TraceContextScope context(destination_user_.c_str());
  IMigrationMasterDb* master = config_->master_db();
  const int32_t migration_id = config_->migration_id();
  const char16_t* address = destination_address_.c_str();
  MigrationUserStatus* status = nullptr;
  // From here each step runs only if hr is still a success, and nothing returns early, so the
  // bookkeeping below is reached on every path. If the lookup fails, status may be null, hence the
  // checks further down.
  HRESULT hr = config_->GetMigrationUserStatus(source_user_.c_str(), &status);
  if (SUCCEEDED(hr)) {
    status->SetMigrationStart();
    // Failing to record the running state stops the user before any purge or migration, unlike the
    // final updates below, whose results are ignored.
    if (master != nullptr) hr = master->UpdateMigrationUserStatus(migration_id, address, kUserStatusMigrationRunning,
                                                                  nullptr);
  }
  if (SUCCEEDED(hr)) hr = PurgeUserData();
  RefPtr<IMigrationEntity> entity;
  if (SUCCEEDED(hr)) hr = CreateMigrationEntity(entity.Receive());
  if (SUCCEEDED(hr)) hr = entity->Migrate(this);

  // The roll-up and the final marks never change a failed task's result.
  // A user whose steps ended well but some of whose items of a selected
  // data type failed is a failed user: the console, the status file and
  // the master database say so; so is one a step of which ended failed.
  // The summary counts at least what the folders counted on the console:
  // a database that could not be written (a full disk) records fewer items
  // than reached the cloud or failed.
  UserAggregationTask totals(migration_id, address);
  const bool counted = SUCCEEDED(totals.DoWork());
  UserItemCounts counts;
  if (counted) counts = RunOutcome::CountsOf(totals);
  if (status != nullptr) {
    // The larger number wins for each data type: with 90 e-mails in the database and 100 seen by
    // the status object, the count is 100. If the roll-up failed, counts starts out empty and
    // these numbers are all there is.
    RunOutcome::RaiseTo(status->SeenItems(kMigrationDataEmail), &counts.email);
    RunOutcome::RaiseTo(status->SeenItems(kMigrationDataCalendar), &counts.calendar);
    RunOutcome::RaiseTo(status->SeenItems(kMigrationDataContacts), &counts.contacts);
  }
  // Tested for S_OK alone, so a result that is already a failure, or S_FALSE, keeps its own code
  // and is not replaced by HR_ITEMS_FAILED.
  if (hr == S_OK && (RunOutcome::HasFailedItems(counts, config_->params()->data_types) ||
                     (status != nullptr && status->AnyStepFailed()))) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Items or steps of user %s failed; the user's migration is failed.", address);
    hr = HR_ITEMS_FAILED;
  }
  // The master database gets the counts the summary shows: items the
  // user's database could not record count there too, their failures under
  // the user's code.
  totals.RaiseRunCounts(counts.email, counts.calendar, counts.contacts,
                        FAILED(hr) ? ErrorCodeTextWide(hr) : std::u16string());
  // Null instead of counts tells "nothing known" from "zero items": it is passed when neither the
  // roll-up nor a status object could supply numbers. The first argument marks the user failed for
  // S_FALSE as well.
  config_->run_outcome()->AddUser(hr != S_OK, counted || status != nullptr ? &counts : nullptr, hr);
  if (hr == S_OK) {
    if (status != nullptr) status->SetMigrationSuccess();
    if (master != nullptr) master->UpdateMigrationUserStatus(migration_id, address, kUserStatusMigrationSucceeded,
                                                             &totals);
  } else {
    if (status != nullptr) status->SetMigrationFailure(hr);
    if (master != nullptr) master->UpdateMigrationUserStatus(migration_id, address, kUserStatusMigrationFailed, hr,
                                                             &totals);
  }
  entity.Release();
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
  // S_FALSE also arrives here: it was recorded as a failed user above, yet goes back to the caller
  // unchanged as a success code.
  FRAME_SUCCEEDED(hr);
  FRAME_RETURN();
}

UserEstimation* ServerMigrationTask::TakeUserEstimation() { return user_estimation_.Detach(); }

HRESULT ServerMigrationTask::MakeEstimationTask(EventNotifier* notifier) {
  if (notifier == nullptr) return E_INVALIDARG;
  // Has to be set before the task is queued, since DoWork reads the mark when it starts. It holds
  // for one run; the notifier stays referenced afterwards.
  estimation_ = true;
  estimation_notifier_.Assign(notifier);
  return S_OK;
}

HRESULT ServerMigrationTask::CreateMigrationEntity(IMigrationEntity** entity) {
  FRAME_BEGIN("ServerMigrationTask::CreateMigrationEntity", TRACE_CAT_MIGRATION);
  if (entity != nullptr) *entity = nullptr;
  FRAME_CHECK_ARG(entity != nullptr);
  RefPtr<MigrationConfig> config;
  FRAME_CHECK_HR(GetMigrationConfig(config.Receive()));
  RefPtr<IMigrationProvider> provider;
  // Whatever error GetProvider gives, the caller sees E_FAIL.
  if (!config || FAILED(config->GetProvider(provider.Receive()))) FRAME_FAIL(E_FAIL);
  FRAME_CHECK_HR(provider->CreateMigrationEntity(source_user_.c_str(), destination_user_.c_str(), config.get(), entity));
  FRAME_RETURN();
}

HRESULT ServerMigrationTask::PurgeUserData() {
  FRAME_BEGIN("ServerMigrationTask::PurgeUserData", TRACE_CAT_MIGRATION);
  // The estimation and the migration both call this. Without the purged_ mark the migration would
  // delete the database a second time, with anything the estimation had stored in it.
  if (purged_ || config_ == nullptr || !config_->params()->force_restart) FRAME_RETURN();
  const HRESULT hr = MigrationDb::PurgeDb(destination_address_.c_str());
  // The message only adds a cause for the user; the failure is still returned below and ends the
  // step.
  if (hr == HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)) {
    NotifyGlobalOutputWriter(75, destination_address_.c_str());
  }
  FRAME_CHECK_HR(hr);
  // Set after a successful purge only, so a purge that failed during the estimation is tried again
  // by the migration.
  purged_ = true;
  FRAME_RETURN();
}
