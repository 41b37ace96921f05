/*
 * Settles what earlier runs left open in the master database, in two passes over one snapshot:
 * first the users without an end status, then the runs they belong to. A run is judged by the
 * counts in the snapshot, so users closed in the first pass do not make it look finished in the
 * second.
 */
#include "migration/engine/unfinished_runs.h"

#include <string>
#include <vector>

#include "migration/engine/migration_output_writer.h"
#include "migration/engine/output_messages.h"
#include "platform/code_page.h"
#include "migration_db/db_objects/user_aggregation_task.h"
#include "migration_db/migration_master_db_i.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

std::u16string InterruptedRunLine(int32_t migration_id) {
  return u"Info: Run " + Utf8ToUtf16(std::to_string(migration_id)) + u" ended without recording its result; " +
         kInterruptedRunCause;
}

bool HasEnded(int32_t status) {
  return status == kUserStatusMigrationSucceeded || status == kUserStatusMigrationFailed;
}

}  // namespace

HRESULT CloseUnfinishedRuns(IMigrationMasterDb* master, int64_t now_seconds) {
  FRAME_BEGIN("CloseUnfinishedRuns", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(master != nullptr);
  std::vector<UnfinishedRun> runs;
  std::vector<UnfinishedRunUser> users;
  FRAME_CHECK_HR(master->GetUnfinishedRuns(&runs, &users));
  // The runs' user counts were read before any user is closed here.
  for (const UnfinishedRunUser& user : users) {
    if (HasEnded(user.status)) continue;
    UserAggregationTask totals(user.migration_id, user.user_name.c_str());
    // Best effort: when the counting fails, the user is still closed, with null for the totals, so
    // one unreadable database does not keep a run open.
    const bool counted = SUCCEEDED(totals.DoWork());
    FRAME_CHECK_HR(master->UpdateMigrationUserStatus(user.migration_id, user.user_name.c_str(),
                                                     kUserStatusMigrationFailed, HR_RUN_INTERRUPTED,
                                                     counted ? &totals : nullptr));
  }
  for (const UnfinishedRun& run : runs) {
    if (!run.has_result) {
      // The test for more than zero keeps a run without users from passing as finished, as 0 == 0
      // would. With 2 of 3 users ended the run is interrupted, with 3 of 3 it gets S_OK.
      const bool finished = run.users > 0 && run.ended_users == run.users;
      if (finished) {
        TRACE_FRAME(TRACE_LEVEL_WARNING, u"Run %d ended without its result after all its users ended.",
                    run.migration_id);
      } else {
        TRACE_FRAME(TRACE_LEVEL_WARNING, u"Run %d ended without its result; it is closed as interrupted.",
                    run.migration_id);
        // Nothing says why: a killed process and a disk that could not take
        // the result leave the same trace.
        NotifyGlobalOutputWriter(kOutputMessageText, InterruptedRunLine(run.migration_id).c_str());
      }
      FRAME_CHECK_HR(master->SetMigrationStatus(run.migration_id, finished ? S_OK : HR_RUN_INTERRUPTED));
    }
    // Written after the result, so a failure in between leaves the run still without an end.
    FRAME_CHECK_HR(
        master->SetMigrationEndTime(run.migration_id, run.last_user_end > 0 ? run.last_user_end : now_seconds));
  }
  FRAME_RETURN();
}
