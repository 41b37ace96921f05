/*
 * Counts the calendar items a store would upload and records them for the estimation.
 * CountCalendar checks the per-user context, builds a sync controller from it and passes that to
 * GetMapiCalendarCount. From there the controller's store, upload folders and per-folder item
 * listing reach CountSyncItems, which walks the folders and has MigrationCommon::EstimateFolder
 * handle each one. RegisterCalendarCount has to run before the per-user steps can reach
 * CountCalendar, which is local to this source.
 */
#include "sync/calendar/migration/sync_item_count.h"

#include "migration/engine/estimation_status.h"
#include "sync/calendar/migration/migration_calendar_sync_controller.h"
#include "mivex/mapi_migration/mapi_migration_folder.h"
#include "mivex/mapi_migration/mapi_migration_message_iterator.h"
#include "migration/engine/mapi_user_steps.h"
#include "migration/engine/migration_common.h"
#include "migration/engine/migration_config.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/migration_status_common.h"
#include "migration_db/migration_user_db_i.h"
#include "utilities/core/email_address.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

HRESULT CountSyncItems(IMigrationStore* store, IFolderIterator* folders, const SyncItemSource& items,
                       int32_t folder_kind, int32_t data_type, int32_t migration_id, IMigrationUserDb* user_db,
                       StoreEstimation* estimation, uint32_t* count) {
  FRAME_BEGIN("CountSyncItems", TRACE_CAT_MIGRATION);
  // Zeroed before the argument check, so a call refused for another argument still leaves a
  // defined count.
  if (count != nullptr) *count = 0;
  FRAME_CHECK_ARG(store != nullptr && folders != nullptr && items && user_db != nullptr && estimation != nullptr &&
                  count != nullptr);
  // The iterator may already have been walked, so the count starts again from its first folder.
  FRAME_CHECK_HR(folders->Reset());
  uint32_t total = 0;
  bool has_current = false;
  FRAME_CHECK_HR(folders->MoveNext(&has_current));
  while (has_current) {
    RefPtr<IMAPIFolder> folder;
    const bool got = SUCCEEDED(folders->GetCurrent(folder.Receive())) && folder;
    // Advances before the folder is used: the `continue` below would otherwise meet the same
    // folder again and never end. From here on has_current speaks of the next folder, not of the
    // one in hand.
    FRAME_CHECK_HR(folders->MoveNext(&has_current));
    // A folder that cannot be fetched adds nothing to the total and does not end the walk.
    if (!got) continue;
    RefPtr<IMessageIterator> walk;
    FRAME_CHECK_HR(items(folder.get(), walk.Receive()));
    RefPtr<MapiMigrationMessageIterator> messages;
    FRAME_CHECK_HR(MapiMigrationMessageIterator::CreateInstance(walk.get(), messages.Receive()));
    RefPtr<MapiMigrationFolder> wrapped;
    FRAME_CHECK_HR(MapiMigrationFolder::CreateInstance(folder.get(), wrapped.Receive()));
    bool under_root = false;
    CoTaskMemStringW path;
    // The call has to be given under_root, but only the path is used here.
    FRAME_CHECK_HR(store->GetFullFolderPath(wrapped.get(), &under_root, path.Receive()));
    uint32_t folder_count = 0;
    const HRESULT estimated = MigrationCommon::EstimateFolder(migration_id, user_db, estimation, path.get(),
                                                              folder_kind, data_type, messages.get(), &folder_count);
    FRAME_CHECK_HR_NO_ASSERT(estimated);
    // Folders with 10, 0 and 5 items give a total of 15.
    total += folder_count;
  }
  *count = total;
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT GetMapiCalendarCount(MigrationCalendarSyncController* controller, int32_t migration_id,
                             IMigrationUserDb* user_db, StoreEstimation* estimation, uint32_t* count) {
  FRAME_BEGIN("GetMapiCalendarCount", TRACE_CAT_MIGRATION);
  // The member pointer selects which of the controller's listings is counted: the events due for
  // upload.
  FRAME_CHECK_HR_NO_ASSERT(CountControllerSyncItems(controller, &MigrationCalendarSyncController::GetEventsForUpload,
                                                    kFolderTypeCalendar, kMigrationDataCalendar, migration_id,
                                                    user_db, estimation, count));
  FRAME_RETURN();
}

namespace {

HRESULT CountCalendar(const MapiUserContext& context, uint32_t* count) {
  FRAME_BEGIN("MigrationCommon::GetCalendarCount", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(context.store != nullptr && context.config != nullptr && context.config->params() != nullptr &&
                  count != nullptr);
  CoTaskMemStringW domain;
  FRAME_CHECK_HR(GetEmailDomain(context.destination, domain.Receive()));
  RefPtr<NamedPropCache> cache;
  FRAME_CHECK_HR(NamedPropCache::CreateInstance(context.store, cache.Receive()));
  const ServerMigrationParams* run = context.config->params();
  RefPtr<MigrationCalendarSyncController> controller;
  // Fan-out, restart flag and date range come from the run's own parameters, so a change to these
  // reaches the count too.
  FRAME_CHECK_HR(MigrationCalendarSyncController::CreateInstance(
      context.source_user, context.store, cache.get(), domain.get(), &context.migration_guid, nullptr, false,
      run->calendar_fanout, run->force_restart, context.config->GetIdMappings(), &run->calendar_start_date,
      &run->calendar_end_date, controller.Receive()));
  FRAME_CHECK_HR_NO_ASSERT(GetMapiCalendarCount(controller.get(), context.config->migration_id(), context.user_db,
                                                context.store_estimation, count));
  FRAME_RETURN();
}

}  // namespace

void RegisterCalendarCount() {
  MapiUserStepRegistry::Update([](MapiUserSteps* steps) { steps->count_calendar = CountCalendar; });
}
