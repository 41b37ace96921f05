/*
 * Runs the contacts step of one user's migration and plugs it into the registry of per-user steps.
 * RunMapiContactsStep builds a chain of objects from the user's context, from the connection
 * through helper, controller and listeners to the task that uses them, and hands that task to
 * MigratePeople, which runs it under the shared retry logic. The objects live for one call of the
 * step. The group upload switch is the one state shared between users, and it is read while a
 * controller is being set up.
 */
#include "migration/mapi_migration/contacts/people_migration_step.h"

#include <atomic>

#include "migration/base_migration_task.h"
#include "migration/mapi_migration/contacts/migration_contact_sync_controller.h"
#include "migration/mapi_migration/contacts/migration_contact_sync_listener.h"
#include "migration/mapi_migration/mapi_migration_store.h"
#include "migration/mapi_user_steps.h"
#include "migration/migration_common.h"
#include "migration/migration_config.h"
#include "migration/migration_db_listener.h"
#include "migration/migration_params.h"
#include "migration/migration_store_status.h"
#include "migration/migration_sync_helper.h"
#include "sync/people/people_migration_task.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "vorlix/http/morva_config.h"
#include "vorlix/people_contacts_connection.h"

namespace {

// The function-local static is initialized once, on first use, even when several threads arrive
// together; being atomic, it can be set while steps on other threads read it.
std::atomic<bool>& GroupUploadForTesting() {
  static std::atomic<bool> enabled{false};
  return enabled;
}

// Everything one store's people migration holds (step 11).
struct PeopleStepObjects {
  // Members are released in reverse order of declaration, so the task's reference goes first and
  // the connection's last. Keep a new member below the ones it uses.
  RefPtr<PeopleContactsConnection> client;
  RefPtr<MigrationSyncHelper> helper;
  RefPtr<MigrationContactSyncController> controller;
  RefPtr<MigrationDbListener> db_listener;
  RefPtr<MigrationContactSyncListener> listener;
  RefPtr<PeopleMigrationTask> task;
  ~PeopleStepObjects() {
    // The destructor body runs before any member is released, so the connection is closed while
    // the task still exists. The client is null when its creation failed, and a destructor has no
    // way to return the close result.
    if (client) (void)client->CloseConnection();
  }
};

// Fills the objects in dependency order, each creation using those made before it. A failure
// returns at once and leaves the later members null; the caller's PeopleStepObjects then cleans up
// whatever was made.
HRESULT MakeStepObjects(const MapiUserContext& context, PeopleStepObjects* objects) {
  FRAME_BEGIN("MigrationCommon::MakePeopleStepObjects", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(context.store != nullptr && context.login != nullptr && context.config != nullptr &&
                  context.store_status != nullptr && context.user_db != nullptr && context.notifier != nullptr &&
                  context.named_props != nullptr && context.destination != nullptr);
  FRAME_CHECK_HR(PeopleContactsConnection::CreateInstance(context.login, objects->client.Receive()));
  RefPtr<SyncNamedPropTags> tags;
  FRAME_CHECK_HR(context.named_props->GetSyncNamedPropTags(tags.Receive()));
  FRAME_CHECK_HR(MigrationSyncHelper::CreateInstance(context.store, context.destination, &context.migration_guid,
                                                     tags.get(), objects->helper.Receive()));
  FRAME_CHECK_HR(MigrationContactSyncController::CreateInstance(context.store, context.named_props,
                                                                &context.migration_guid, false,
                                                                objects->controller.Receive()));
  // The switch is copied into this controller here, so changing it later affects controllers set
  // up afterwards, not this one.
  objects->controller->SetContactGroupUploadForTesting(GroupUploadForTesting().load());
  RefPtr<MapiMigrationStore> store;
  // The database listener is given the store the controller hands out, not context.store, so the
  // controller has to exist first.
  FRAME_CHECK_HR(objects->controller->GetMigrationStore(store.Receive()));
  FRAME_CHECK_HR(MigrationDbListener::CreateInstance(context.config->migration_id(),
                                                     context.store_status->store_name(), store.get(),
                                                     context.user_db, objects->db_listener.Receive()));
  FRAME_CHECK_HR(MigrationContactSyncListener::CreateInstance(context.store_status, objects->db_listener.get(),
                                                              context.notifier, objects->listener.Receive()));
  FRAME_CHECK_HR(PeopleMigrationTask::CreateInstance(context.named_props, objects->helper.get(),
                                                     objects->controller.get(), objects->listener.get(),
                                                     objects->client.get(), context.destination, nullptr,
                                                     objects->task.Receive()));
  FRAME_RETURN();
}

}  // namespace

// Wraps the task in a RetriedStep and lets RunRetriedStep decide on further attempts. Every
// attempt calls DoWork on the same object, and the lambda holds a plain pointer, so the caller
// must keep its reference until this returns.
HRESULT MigrationCommon::MigratePeople(BaseMigrationTask* task, int32_t retry_count,
                                       PeopleMigrationTask* people_task) {
  FRAME_BEGIN("MigrationCommon::MigratePeople", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(task != nullptr && people_task != nullptr);
  RetriedStep step;
  step.retry_trace = u"Re-trying Contacts Migration %d times";
  step.attempt = [people_task]() { return people_task->DoWork(); };
  step.worker = people_task;
  step.slot = StepWorkerSlot::kContacts;
  FRAME_CHECK_HR_NO_ASSERT(RunRetriedStep(task, retry_count, step));
  FRAME_RETURN();
}

HRESULT RunMapiContactsStep(const MapiUserContext& context) {
  FRAME_BEGIN("MigrationCommon::MigrateContactsStep", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(context.task != nullptr && context.config != nullptr && context.config->params() != nullptr);
  // This test precedes the creation of any object, so no connection is opened for a step that
  // cannot run. E_NOTIMPL makes the step fail visibly instead of passing as a migration without
  // contacts.
  if (MorvaConfig::IsLegacyContactsAPIEnabled()) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"The older contacts feed sync is selected but not available; %s's contacts "
                u"are not migrated.", context.source_user != nullptr ? context.source_user : u"");
    FRAME_FAIL_NO_ASSERT(E_NOTIMPL);
  }
  // Declared before the build so that its destructor closes the connection on every way out,
  // including a build that fails halfway.
  PeopleStepObjects objects;
  FRAME_CHECK_HR(MakeStepObjects(context, &objects));
  FRAME_CHECK_HR_NO_ASSERT(
      MigrationCommon::MigratePeople(context.task, context.config->params()->retry_count, objects.task.get()));
  FRAME_RETURN();
}

void RegisterPeopleMigrationStep() {
  // Sets the contacts entry alone; the other steps in the registry keep their values.
  MapiUserStepRegistry::Update([](MapiUserSteps* steps) { steps->migrate_contacts = RunMapiContactsStep; });
}

void SetContactGroupUploadForTesting(bool enabled) { GroupUploadForTesting().store(enabled); }
