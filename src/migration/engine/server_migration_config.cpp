/*
 * Keeps what a run over many users shares: the tasks, the status objects, the estimation totals
 * and the report. Initialization checks the form of the service account before it hands the
 * parameters to the base Init. The totals are added under counts_lock_ and can be read only after
 * the ready flag is set; the two lists are used here without a lock. Cleanup empties both lists
 * and runs again from the destructor.
 */
#include "migration/engine/server_migration_config.h"

#include "migration/engine/migration_estimation_report.h"
#include "migration_db/migration_master_db_i.h"
#include "migration/engine/migration_params.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "utilities/date_time.h"

namespace {

// The date as RFC 3339 text; empty when unset.
std::u16string DateText(const DateTime& date) {
  if (date.unset()) return std::u16string();
  CoTaskMemStringW text;
  // A date that cannot be formatted gives empty text too, so its log line stays blank and
  // LogConfig goes on.
  if (FAILED(date.GetRFC3339(&text)) || text.get() == nullptr) return std::u16string();
  return text.get();
}

// The type of the value picks the overload, so the format's placeholder must agree with it: %s
// here, %d for the int form.
void TraceConfigLine(const char16_t* format, const char16_t* value) {
  Tracer::TraceRaw(GetGlobalTracer(), TRACE_LEVEL_ALWAYS, TRACE_CAT_MIGRATION, format, value);
}

void TraceConfigLine(const char16_t* format, int value) {
  Tracer::TraceRaw(GetGlobalTracer(), TRACE_LEVEL_ALWAYS, TRACE_CAT_MIGRATION, format, value);
}

}  // namespace

ServerMigrationConfig::ServerMigrationConfig() = default;

// The result of Cleanup is dropped, as a destructor has no way to return it. After an earlier
// complete Cleanup both lists are empty and the call finds nothing to do.
ServerMigrationConfig::~ServerMigrationConfig() {
  Cleanup();
  estimation_report_.Reset();
}

HRESULT ServerMigrationConfig::InitServerMigrationConfig(ServerMigrationParams* params) {
  FRAME_BEGIN("ServerMigrationConfig::InitServerMigrationConfig", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(params != nullptr && !params->destination_domain.empty());
  const bool json = !params->service_account_json_path.empty();
  const bool email = !params->service_account_email.empty();
  const bool key = !params->service_account_key_path.empty();
  // With a JSON path the other two must both be empty; without one both must be given. JSON with
  // an e-mail fails, and so does an e-mail without its key path.
  FRAME_CHECK_ARG(json ? !email && !key : email && key);
  FRAME_CHECK_HR(Init(params));
  FRAME_RETURN();
}

// Compares the name with each status in turn and hands out the first match. No reference is added
// for the caller, and Cleanup later gives up the list's own hold on the object.
HRESULT ServerMigrationConfig::GetMigrationUserStatus(const char16_t* source_user, MigrationUserStatus** status) {
  FRAME_BEGIN("ServerMigrationConfig::GetMigrationUserStatus", TRACE_CAT_MIGRATION);
  if (status != nullptr) *status = nullptr;
  FRAME_CHECK_ARG(source_user != nullptr && source_user[0] != u'\0' && status != nullptr);
  const std::u16string_view wanted = source_user;
  for (MigrationUserStatus* user : user_statuses_) {
    if (user->source_user() != nullptr && wanted == user->source_user()) {
      *status = user;
      FRAME_RETURN();
    }
  }
  FRAME_FAIL_NO_ASSERT(E_FAIL);
}

HRESULT ServerMigrationConfig::AddMigrationUserStatus(OwnedPtr<MigrationUserStatus>& status) {
  return user_statuses_.Append(status);
}

HRESULT ServerMigrationConfig::GetAggregatedItemCount(int32_t data_type, uint32_t* count) {
  if (count == nullptr) return E_INVALIDARG;
  *count = 0;
  CriticalSectionLock lock(counts_lock_);
  // Failing here lets a caller tell totals that are not finished from a type that has no items.
  if (!counts_ready_) return E_FAIL;
  // A lookup with find leaves the map as it is; operator[] would enter a 0 for the type asked
  // about.
  const auto found = aggregated_counts_.find(data_type);
  if (found != aggregated_counts_.end()) *count = found->second;
  return S_OK;
}

void ServerMigrationConfig::ClearAggregatedCounts() {
  CriticalSectionLock lock(counts_lock_);
  aggregated_counts_.clear();
}

// A type not yet in the map starts at 0, so users with 5 and 7 items give 12. ProcessEstimation
// calls this from the runner's threads, hence the lock.
void ServerMigrationConfig::AddAggregatedCount(int32_t data_type, uint32_t count) {
  CriticalSectionLock lock(counts_lock_);
  aggregated_counts_[data_type] += count;
}

// InitAggregatedCount calls this after it has waited for the queued tasks. Taking the same lock as
// the additions ensures that a reader who sees the flag also sees the sums.
void ServerMigrationConfig::SetAggregatedCountsReady() {
  CriticalSectionLock lock(counts_lock_);
  counts_ready_ = true;
}

HRESULT ServerMigrationConfig::InitEstimationReport() {
  FRAME_BEGIN("ServerMigrationConfig::InitEstimationReport", TRACE_CAT_MIGRATION);
  // The old report goes first, so when the creation fails there is no report at all, not an
  // outdated one.
  estimation_report_.Reset();
  MigrationEstimationReport* report = nullptr;
  FRAME_CHECK_HR(MigrationEstimationReport::CreateInstance(&report));
  estimation_report_.Reset(report);
  FRAME_RETURN();
}

HRESULT ServerMigrationConfig::GetEstimationReportFileName(char16_t** file_name) {
  FRAME_BEGIN("ServerMigrationConfig::GetEstimationReportFileName", TRACE_CAT_MIGRATION);
  if (file_name != nullptr) *file_name = nullptr;
  FRAME_CHECK_ARG(file_name != nullptr);
  if (!estimation_report_) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_HR(estimation_report_->GetEstimationReportFileName(file_name));
  FRAME_RETURN();
}

HRESULT ServerMigrationConfig::Cleanup() {
  FRAME_BEGIN("ServerMigrationConfig::Cleanup", TRACE_CAT_MIGRATION);
  while (user_statuses_.GetCount() > 0) {
    const unsigned last = user_statuses_.GetCount() - 1;
    OwnedPtr<MigrationUserStatus> status;
    // The status leaves the list before its own Cleanup runs, so a second call does not meet it
    // again. The holder releases it at the end of each pass.
    FRAME_CHECK_HR(user_statuses_.RemoveAt(last, &status));
    FRAME_CHECK_HR(status->Cleanup());
  }
  while (tasks_.GetCount() > 0) {
    OwnedPtr<ServerMigrationTask> task;
    FRAME_CHECK_HR(tasks_.RemoveAt(tasks_.GetCount() - 1, &task));
  }
  FRAME_RETURN();
}

HRESULT ServerMigrationConfig::AddMigrationUsersToDb() {
  FRAME_BEGIN("ServerMigrationConfig::AddMigrationUsersToDb", TRACE_CAT_MIGRATION);
  if (tasks_.GetCount() == 0) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Migration task list has no users, exiting now!");
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  IMigrationMasterDb* master = master_db();
  if (master == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  // The test comes before the decrement, so the unsigned index runs 2, 1, 0 for three tasks and
  // the body never sees a wrapped value.
  for (unsigned i = tasks_.GetCount(); i-- > 0;) {
    const char16_t* address = tasks_[i]->GetDestinationAddress();
    // The deletion must come before the entry, or it would remove the row just added. A failure
    // ends the loop, and this method does not take back the users already entered.
    if (params()->force_restart) FRAME_CHECK_HR(master->DeleteMigrationUser(address));
    FRAME_CHECK_HR(master->AddMigrationUser(migration_id(), address));
  }
  FRAME_RETURN();
}

HRESULT ServerMigrationConfig::LogConfig() {
  FRAME_BEGIN("ServerMigrationConfig::LogConfig", TRACE_CAT_MIGRATION);
  const ServerMigrationParams* run = params();
  FRAME_CHECK_ARG(run != nullptr);
  TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"\r\nMigration Configuration:");
  TraceConfigLine(u"\tExchangeProfileName: %s", run->outlook_profile.c_str());
  TraceConfigLine(u"\tSourceServer: %s", run->source_server.c_str());
  TraceConfigLine(u"\tSourceAdmin: %s", run->source_admin.c_str());
  TraceConfigLine(u"\tVorlixDomain: %s", run->destination_domain.c_str());
  TraceConfigLine(u"\tService Account Email: %s", run->service_account_email.c_str());
  TraceConfigLine(u"\tService Account Key Path: %s", run->service_account_key_path.c_str());
  TraceConfigLine(u"\tService Account Json Path: %s", run->service_account_json_path.c_str());
  TraceConfigLine(u"\tForceRestart: %d", run->force_restart ? 1 : 0);
  TraceConfigLine(u"\tIsMigrateEmail: %d", (run->data_types & kDataTypeEmail) != 0 ? 1 : 0);
  TraceConfigLine(u"\tIsMigrateContacts: %d", (run->data_types & kDataTypeContacts) != 0 ? 1 : 0);
  TraceConfigLine(u"\tIsMigrateCalendar: %d", (run->data_types & kDataTypeCalendar) != 0 ? 1 : 0);
  // The temporary string from DateText lives until the end of the full statement, so its c_str()
  // stays valid during the call.
  TraceConfigLine(u"\tEmailMigrationStartDate: %s", DateText(run->email_start_date).c_str());
  TraceConfigLine(u"\tEmailMigrationEndDate: %s", DateText(run->email_end_date).c_str());
  TraceConfigLine(u"\tCalendarMigrationStartDate: %s", DateText(run->calendar_start_date).c_str());
  TraceConfigLine(u"\tCalendarMigrationEndDate: %s", DateText(run->calendar_end_date).c_str());
  std::u16string excluded;
  // Each name is followed by a comma, the last one too: Inbox and Drafts give "Inbox,Drafts,".
  for (const std::u16string& folder : run->excluded_folders) excluded += folder + u",";
  TraceConfigLine(u"\tExcludeTopLevelFolders: %s", excluded.c_str());
  FRAME_RETURN();
}
