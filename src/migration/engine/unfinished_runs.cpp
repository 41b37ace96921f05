#include "migration/engine/unfinished_runs.h"

#include <vector>

#include "migration_db/db_objects/user_aggregation_task.h"
#include "migration_db/migration_master_db_i.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

HRESULT CloseUnfinishedRuns(IMigrationMasterDb* master) {
  FRAME_BEGIN("CloseUnfinishedRuns", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(master != nullptr);
  std::vector<int32_t> runs;
  std::vector<UnfinishedRunUser> users;
  FRAME_CHECK_HR(master->GetUnfinishedRuns(&runs, &users));
  for (const UnfinishedRunUser& user : users) {
    if (user.status == kUserStatusMigrationSucceeded || user.status == kUserStatusMigrationFailed) continue;
    UserAggregationTask totals(user.migration_id, user.user_name.c_str());
    const bool counted = SUCCEEDED(totals.DoWork());
    FRAME_CHECK_HR(master->UpdateMigrationUserStatus(user.migration_id, user.user_name.c_str(),
                                                     kUserStatusMigrationFailed, HR_RUN_INTERRUPTED,
                                                     counted ? &totals : nullptr));
  }
  for (const int32_t run : runs) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Run %d ended without its result; it is closed as interrupted.", run);
    FRAME_CHECK_HR(master->SetMigrationStatus(run, HR_RUN_INTERRUPTED));
  }
  FRAME_RETURN();
}
