// The calendar and contact counts of a store for the estimation: one walk
// over a sync controller's upload folders, each folder's items to upload
// recorded in the user's database and added to the store estimation. The
// registration puts the calendar count into the MAPI per-user steps.
#pragma once

#include <cstdint>
#include <functional>

#include "mapi_utilities/folder_iterators.h"
#include "mapi_utilities/message_iterators.h"
#include "migration/migration_source_i.h"

class IMigrationUserDb;
class MigrationCalendarSyncController;
struct StoreEstimation;

using SyncItemSource = std::function<HRESULT(IMAPIFolder* folder, IMessageIterator** items)>;

// The first failure to record a folder ends the walk; the count is the
// total of the folders recorded until then.
HRESULT CountSyncItems(IMigrationStore* store, IFolderIterator* folders, const SyncItemSource& items,
                       int32_t folder_kind, int32_t data_type, int32_t migration_id, IMigrationUserDb* user_db,
                       StoreEstimation* estimation, uint32_t* count);

HRESULT GetMapiCalendarCount(MigrationCalendarSyncController* controller, int32_t migration_id,
                             IMigrationUserDb* user_db, StoreEstimation* estimation, uint32_t* count);

// Sets the calendar count of MapiUserStepRegistry.
void RegisterCalendarCount();
