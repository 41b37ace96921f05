/*
 * Counts the contacts a migration would upload from one store. CountContacts builds a named
 * property cache and a contact controller for the store, then GetMapiContactCount has the shared
 * item count run over the controller's own upload iterator. RegisterContactCount puts
 * CountContacts into the per-user step table.
 */
#include "sync/contacts/migration/contact_item_count.h"

#include "sync/calendar/migration/sync_item_count.h"
#include "sync/contacts/migration/migration_contact_sync_controller.h"
#include "migration/engine/mapi_user_steps.h"
#include "migration/engine/migration_config.h"
#include "migration/engine/migration_status_common.h"
#include "migration_db/migration_user_db_i.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

// Passing GetContactsForUpload as a member pointer makes the count use the same message classes
// and migration filter as the upload, so a change there changes the estimate too.
HRESULT GetMapiContactCount(MigrationContactSyncController* controller, int32_t migration_id,
                            IMigrationUserDb* user_db, StoreEstimation* estimation, uint32_t* count) {
  FRAME_BEGIN("GetMapiContactCount", TRACE_CAT_MIGRATION);
  FRAME_CHECK_HR_NO_ASSERT(CountControllerSyncItems(controller, &MigrationContactSyncController::GetContactsForUpload,
                                                    kFolderTypeContacts, kMigrationDataContacts, migration_id,
                                                    user_db, estimation, count));
  FRAME_RETURN();
}

namespace {

HRESULT CountContacts(const MapiUserContext& context, uint32_t* count) {
  FRAME_BEGIN("MigrationCommon::GetContactCount", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(context.store != nullptr && context.config != nullptr && count != nullptr);
  RefPtr<NamedPropCache> cache;
  FRAME_CHECK_HR(NamedPropCache::CreateInstance(context.store, cache.Receive()));
  RefPtr<MigrationContactSyncController> controller;
  // The distribution list setting becomes the controller's copy mode: when it is on, IPM.DistList
  // items are counted along with IPM.Contact.
  FRAME_CHECK_HR(MigrationContactSyncController::CreateInstance(context.store, cache.get(), &context.migration_guid,
                                                                context.config->IncludesDistributionLists(),
                                                                controller.Receive()));
  FRAME_CHECK_HR_NO_ASSERT(GetMapiContactCount(controller.get(), context.config->migration_id(), context.user_db,
                                               context.store_estimation, count));
  FRAME_RETURN();
}

}  // namespace

void RegisterContactCount() {
  MapiUserStepRegistry::Update([](MapiUserSteps* steps) { steps->count_contacts = CountContacts; });
}
