// The configuration of a run over a list of users, from which every source
// configuration derives: the per-user tasks, one status object per user, the
// totals of the estimation pass and the estimation report.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "migration/engine/migration_config.h"
#include "migration/engine/migration_user_status.h"
#include "migration/engine/run_outcome.h"
#include "migration/engine/server_migration_task.h"
#include "utilities/core/critical_section.h"
#include "utilities/core/holders.h"

class MigrationEstimationReport;
struct UserEstimation;

class ServerMigrationConfig : public MigrationConfig {
 public:
  // E_INVALIDARG unless the parameters exist, name the destination domain
  // and give the service account in exactly one form (the JSON key path
  // alone, or the e-mail with the key path); then Init. Every source
  // configuration runs it from its CreateInstance.
  HRESULT InitServerMigrationConfig(ServerMigrationParams* params);

  // The status object of the source user (exact case), borrowed. E_FAIL when
  // none matches; E_INVALIDARG for an empty name or a null out.
  HRESULT GetMigrationUserStatus(const char16_t* source_user, MigrationUserStatus** status);
  // Takes the status over (the holder is emptied on success).
  HRESULT AddMigrationUserStatus(OwnedPtr<MigrationUserStatus>& status);
  // The estimation total of a data type: E_FAIL until the estimation pass
  // has finished its totals, then 0 for a type without one. Any thread.
  HRESULT GetAggregatedItemCount(int32_t data_type, uint32_t* count);
  // Replaces the estimation report by a new one.
  HRESULT InitEstimationReport();
  // The file name of the current report as task memory.
  HRESULT GetEstimationReportFileName(char16_t** file_name);
  // Writes each user's final status file (last user first) and releases the
  // status objects, then drops every task. The first failure ends it and
  // leaves the remaining status objects in the list.
  HRESULT Cleanup();

  // The source operations after MigrationConfig's, in this order.
  // From the last task to the first: with force restart the user's earlier
  // rows go; then the user is entered with status 0 (added). E_FAIL for an
  // empty task list ("Migration task list has no users, exiting now!").
  HRESULT AddMigrationUsersToDb() override;
  // Fills the task list and the user-status list from the source's user
  // list; a readable explanation of a failure goes to the error text.
  virtual HRESULT CreateTaskList(std::u16string* error_text) = 0;
  // The estimation of one user on its task's thread: the user's counts per
  // selected data type into a new user estimation (handed out, the caller
  // owns it), the totals of a user whose walk succeeded added to the
  // aggregated counts, master status 1 and then 2 or 3. A stop asked before
  // the walk records nothing and hands out nothing; a stop during the walk
  // fails the user with 0x80040113 (status 3), so that it is not migrated on
  // partial counts.
  virtual HRESULT ProcessEstimation(ServerMigrationTask* task, UserEstimation** user_estimation);
  // The estimation pass over every task on min(tasks, threads, 200) runner
  // threads (0 threads: E_INVALIDARG). Users whose estimation did not end
  // with S_OK leave the task list. The report is written on every way out;
  // the totals are ready afterwards. Fails with 0x8007139F without an
  // estimation notifier.
  virtual HRESULT InitAggregatedCount(int32_t thread_count);
  // Traces the configuration, never a password; sources add their lines
  // after these.
  virtual HRESULT LogConfig();

  MigrationTaskList* task_list() { return &tasks_; }
  // The users' ends of the run, added by their tasks.
  RunOutcome* run_outcome() { return &run_outcome_; }
  unsigned user_status_count() const { return user_statuses_.GetCount(); }
  // Borrowed; null before InitEstimationReport.
  MigrationEstimationReport* estimation_report() const { return estimation_report_.get(); }

 protected:
  ServerMigrationConfig();
  // Cleanup, then the report and both lists go.
  ~ServerMigrationConfig() override;

  // The totals of the estimation pass, under the configuration's lock.
  void ClearAggregatedCounts();
  void AddAggregatedCount(int32_t data_type, uint32_t count);
  // The totals are complete; set once, never cleared.
  void SetAggregatedCountsReady();

 private:
  CriticalSection counts_lock_;
  std::map<int32_t, uint32_t> aggregated_counts_;
  MigrationTaskList tasks_;
  OwnedPtrArray<MigrationUserStatus> user_statuses_;
  bool counts_ready_ = false;
  OwnedPtr<MigrationEstimationReport> estimation_report_;
  RunOutcome run_outcome_;
};
