// The calendar and contact counts of a store for the estimation: one walk
// over a sync controller's upload folders, each folder's items to upload
// recorded in the user's database and added to the store estimation. The
// registration puts the calendar count into the MAPI per-user steps.
#pragma once

#include <cstdint>
#include <functional>

#include "mapi_utilities/folder_iterators.h"
#include "mapi_utilities/message_iterators.h"
#include "mivex/mapi_migration/mapi_migration_store.h"
#include "migration/engine/migration_source_i.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

class IMigrationUserDb;
class MigrationCalendarSyncController;
struct StoreEstimation;

using SyncItemSource = std::function<HRESULT(IMAPIFolder* folder, IMessageIterator** items)>;

// The first failure to record a folder ends the walk; the count is the
// total of the folders recorded until then.
HRESULT CountSyncItems(IMigrationStore* store, IFolderIterator* folders, const SyncItemSource& items,
                       int32_t folder_kind, int32_t data_type, int32_t migration_id, IMigrationUserDb* user_db,
                       StoreEstimation* estimation, uint32_t* count);

// CountSyncItems over a sync controller: its migration store, its upload
// folders and, per folder, the items `items` of the controller lists.
template <typename Controller>
HRESULT CountControllerSyncItems(Controller* controller,
                                 HRESULT (Controller::*items)(IMAPIFolder* folder, IMessageIterator** listed),
                                 int32_t folder_kind, int32_t data_type, int32_t migration_id,
                                 IMigrationUserDb* user_db, StoreEstimation* estimation, uint32_t* count) {
  FRAME_BEGIN("CountControllerSyncItems", TRACE_CAT_MIGRATION);
  if (count != nullptr) *count = 0;
  FRAME_CHECK_ARG(controller != nullptr && items != nullptr && count != nullptr);
  RefPtr<MapiMigrationStore> store;
  FRAME_CHECK_HR(controller->GetMigrationStore(store.Receive()));
  RefPtr<IFolderIterator> folders;
  FRAME_CHECK_HR(controller->GetUploadFolders(folders.Receive()));
  FRAME_CHECK_HR_NO_ASSERT(CountSyncItems(
      store.get(), folders.get(),
      [controller, items](IMAPIFolder* folder, IMessageIterator** listed) {
        return (controller->*items)(folder, listed);
      },
      folder_kind, data_type, migration_id, user_db, estimation, count));
  FRAME_RETURN();
}

HRESULT GetMapiCalendarCount(MigrationCalendarSyncController* controller, int32_t migration_id,
                             IMigrationUserDb* user_db, StoreEstimation* estimation, uint32_t* count);

// Sets the calendar count of MapiUserStepRegistry.
void RegisterCalendarCount();
