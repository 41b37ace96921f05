// The contact count of a store for the estimation (the walk of
// sync_item_count.h over the contact controller) and its registration in
// the MAPI per-user steps.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

class IMigrationUserDb;
class MigrationContactSyncController;
struct StoreEstimation;

HRESULT GetMapiContactCount(MigrationContactSyncController* controller, int32_t migration_id,
                            IMigrationUserDb* user_db, StoreEstimation* estimation, uint32_t* count);

// Sets the contacts count of MapiUserStepRegistry.
void RegisterContactCount();
