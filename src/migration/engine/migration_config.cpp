/*
 * Keeps the state that one migration run shares and enters the run in the master database. Init
 * must come first, because InitiateMasterDb needs the parameters and derives both the run's name
 * and its start from the time taken there. Registration yields the run's id, under which the
 * destructor later stamps the end time. The setters and getters pass counted references to the
 * notifiers and the provider in and out.
 */
#include "migration/engine/migration_config.h"

#include "migration/engine/common_utils.h"
#include "migration_db/migration_db_factory.h"
#include "migration/engine/migration_event_notifier.h"
#include "migration_db/migration_master_db_i.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/migration_provider_i.h"
#include "migration/engine/migration_status_common.h"
#include "migration_db/migration_user_db_i.h"
#include "migration/engine/unfinished_runs.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

MigrationConfig::MigrationConfig() = default;

MigrationConfig::~MigrationConfig() {
  // The end time is taken when the last reference to the configuration goes, so holding one longer
  // moves the recorded end.
  if (master_db_) master_db_->SetMigrationEndTime(migration_id_, GetCurrentUnixSeconds());
}

HRESULT MigrationConfig::Init(ServerMigrationParams* params) {
  FRAME_BEGIN("MigrationConfig::Init", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(params != nullptr && !params->destination_domain.empty());
  params_.Assign(params);
  GetSystemTimeAsFileTime(&start_time_);
  FRAME_RETURN();
}

HRESULT MigrationConfig::InitiateMasterDb() {
  FRAME_BEGIN("MigrationConfig::InitiateMasterDb", TRACE_CAT_MIGRATION);
  if (migration_id_ != -1) FRAME_RETURN();
  FRAME_CHECK_ARG(params_);
  // A database left from an attempt that failed before registration is let go before a new one is
  // opened.
  master_db_.Release();
  FRAME_CHECK_HR(CreateMigrationMasterDb(params_->error_reports, master_db_.Receive()));
  // Earlier runs that were killed are closed first, with what they moved.
  FRAME_CHECK_HR(CloseUnfinishedRuns(master_db_.get(), GetCurrentUnixSeconds()));
  SYSTEMTIME start{};
  FRAME_CHECK_HR(FileTimeToSystemTime(&start_time_, &start));
  CoTaskMemStringW display_name;
  FRAME_CHECK_HR(GetTimeAsStringWithPid(start, display_name.Receive()));
  // FILETIME ticks are shifted to the Unix epoch and then divided as integers, which drops the
  // fraction: a start 2.7 seconds after the epoch gives 2.
  const int64_t start_seconds =
      (static_cast<int64_t>(FileTimeToTicks(start_time_)) - static_cast<int64_t>(kUnixEpochTicks)) /
      static_cast<int64_t>(kTicksPerSecond);
  // The id goes into a local first, so a failed registration leaves the member at -1 and a later
  // call tries again.
  int32_t migration_id = -1;
  FRAME_CHECK_HR(master_db_->AddMigration(display_name.get(), start_seconds, &migration_id));
  // Set before the users are entered, so that the derived class's AddMigrationUsersToDb already
  // finds the run's id in migration_id().
  migration_id_ = migration_id;
  FRAME_CHECK_HR(AddMigrationUsersToDb());
  FRAME_RETURN();
}

HRESULT MigrationConfig::SetMigrationEventNotifier(EventNotifier* notifier) {
  if (notifier == nullptr) return E_INVALIDARG;
  migration_notifier_.Assign(notifier);
  return S_OK;
}

HRESULT MigrationConfig::SetEstimationEventNotifier(EventNotifier* notifier) {
  if (notifier == nullptr) return E_INVALIDARG;
  estimation_notifier_.Assign(notifier);
  return S_OK;
}

HRESULT MigrationConfig::GetMigrationEventNotifier(EventNotifier** notifier) {
  if (notifier == nullptr) return E_INVALIDARG;
  *notifier = nullptr;
  // Having no notifier is not an error, so callers must test the pointer as well as the result.
  return migration_notifier_ ? migration_notifier_.CopyTo(notifier) : S_OK;
}

HRESULT MigrationConfig::GetEstimationEventNotifier(EventNotifier** notifier) {
  if (notifier == nullptr) return E_INVALIDARG;
  *notifier = nullptr;
  return estimation_notifier_ ? estimation_notifier_.CopyTo(notifier) : S_OK;
}

HRESULT MigrationConfig::CreateUserDb(const char16_t* folder, const char16_t* user_name, IMigrationUserDb** user_db) {
  FRAME_BEGIN("MigrationConfig::CreateUserDb", TRACE_CAT_MIGRATION);
  if (user_db != nullptr) *user_db = nullptr;
  FRAME_CHECK_ARG(folder != nullptr && user_name != nullptr && user_db != nullptr && params_);
  FRAME_CHECK_HR(CreateMigrationUserDb(params_->error_reports, folder, user_name, user_db));
  FRAME_RETURN();
}

HRESULT MigrationConfig::SetProvider(IMigrationProvider* provider) {
  if (provider == nullptr) return E_INVALIDARG;
  provider_.Assign(provider);
  return S_OK;
}

HRESULT MigrationConfig::GetProvider(IMigrationProvider** provider) {
  if (provider == nullptr) return E_INVALIDARG;
  *provider = nullptr;
  // Unlike a notifier, a missing provider is a failure.
  if (!provider_) return E_FAIL;
  return provider_.CopyTo(provider);
}
