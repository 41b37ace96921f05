/*
 * Builds and runs the contacts step for one store's context. RunMapiContactsStep picks a path;
 * either path gets its helper, controller and listeners from MakeStepHost, adds a client and a
 * task, and hands RunRetriedStep a step whose attempt calls DoWork. The objects live on the stack
 * of the step function, and their destructors close the client on success and failure alike. The
 * state shared between runs is the atomic group upload switch, which is read while a host is built
 * and so must be set before the step starts.
 */
#include "sync/contacts/migration/people_migration_step.h"

#include <atomic>

#include "migration/engine/base_migration_task.h"
#include "sync/contacts/migration/migration_contact_sync_controller.h"
#include "sync/contacts/migration/migration_contact_sync_listener.h"
#include "mivex/mapi_migration/mapi_migration_store.h"
#include "migration/engine/mapi_user_steps.h"
#include "migration/engine/migration_common.h"
#include "migration/engine/migration_config.h"
#include "migration/engine/migration_db_listener.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/migration_store_status.h"
#include "sync/calendar/migration_sync_helper.h"
#include "sync/contacts/contact_sync_tasks.h"
#include "sync/people/people_migration_task.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "vorlix/http/morva_config.h"
#include "vorlix/people/people_contacts_connection.h"
#include "vorlix/contacts_feed/vcontact_connection.h"

namespace {

// A function-local static is initialized on the first call, so the switch does not depend on the
// order of static initialization. It is atomic because the setter and a running step may be on
// different threads.
std::atomic<bool>& GroupUploadForTesting() {
  static std::atomic<bool> enabled{false};
  return enabled;
}

// The migration's host of a contact task: sync helper, controller and
// listener, shared by the people path and the contacts feed path.
struct ContactStepHost {
  // Members are released in reverse order: the listener goes before the db listener it was created
  // with, and the helper goes last.
  RefPtr<MigrationSyncHelper> helper;
  RefPtr<MigrationContactSyncController> controller;
  RefPtr<MigrationDbListener> db_listener;
  RefPtr<MigrationContactSyncListener> listener;
};

// Fills host from the context. On a failure part way through, the members already set stay in host
// and are released with the caller's object. The task and address book are not checked here; the
// callers deal with those.
HRESULT MakeStepHost(const MapiUserContext& context, ContactStepHost* host) {
  FRAME_BEGIN("MigrationCommon::MakeContactStepHost", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(context.store != nullptr && context.login != nullptr && context.config != nullptr &&
                  context.store_status != nullptr && context.user_db != nullptr && context.notifier != nullptr &&
                  context.named_props != nullptr && context.destination != nullptr);
  RefPtr<SyncNamedPropTags> tags;
  FRAME_CHECK_HR(context.named_props->GetSyncNamedPropTags(tags.Receive()));
  FRAME_CHECK_HR(MigrationSyncHelper::CreateInstance(context.store, context.destination, &context.migration_guid,
                                                     tags.get(), host->helper.Receive()));
  FRAME_CHECK_HR(MigrationContactSyncController::CreateInstance(context.store, context.named_props,
                                                                &context.migration_guid, false,
                                                                host->controller.Receive()));
  // The switch is read once per host. A later SetContactGroupUploadForTesting call affects hosts
  // built after it, not this controller.
  host->controller->SetContactGroupUploadForTesting(GroupUploadForTesting().load());
  // The db listener is built over the controller's own migration store, so the controller has to
  // be created first, and the db listener before the contact listener that takes it.
  RefPtr<MapiMigrationStore> store;
  FRAME_CHECK_HR(host->controller->GetMigrationStore(store.Receive()));
  FRAME_CHECK_HR(MigrationDbListener::CreateInstance(context.config->migration_id(),
                                                     context.store_status->store_name(), store.get(),
                                                     context.user_db, host->db_listener.Receive()));
  FRAME_CHECK_HR(MigrationContactSyncListener::CreateInstance(context.store_status, host->db_listener.get(),
                                                              context.notifier, host->listener.Receive()));
  FRAME_RETURN();
}

// Everything one store's people migration holds (step 11).
struct PeopleStepObjects {
  // Declared first, so its reference is dropped last, after the task and the host that work with
  // it.
  RefPtr<PeopleContactsConnection> client;
  ContactStepHost host;
  RefPtr<PeopleMigrationTask> task;
  // The body runs before the members are released, so the connection is closed while the task
  // still exists. The client is null when MakeStepHost failed before it was created. The close
  // result is dropped because a destructor cannot return it.
  ~PeopleStepObjects() {
    if (client) (void)client->CloseConnection();
  }
};

HRESULT MakeStepObjects(const MapiUserContext& context, PeopleStepObjects* objects) {
  FRAME_BEGIN("MigrationCommon::MakePeopleStepObjects", TRACE_CAT_CONTACT);
  FRAME_CHECK_HR(MakeStepHost(context, &objects->host));
  FRAME_CHECK_HR(PeopleContactsConnection::CreateInstance(context.login, objects->client.Receive()));
  // Comes last because it takes raw pointers to the helper, controller, listener and client made
  // above. PeopleStepObjects holds the references for the length of the run.
  FRAME_CHECK_HR(PeopleMigrationTask::CreateInstance(context.named_props, objects->host.helper.get(),
                                                     objects->host.controller.get(), objects->host.listener.get(),
                                                     objects->client.get(), context.destination, nullptr,
                                                     objects->task.Receive()));
  FRAME_RETURN();
}

// The contacts feed path holds the feed client beside the host.
struct FeedStepObjects {
  RefPtr<VContactConnection> client;
  ContactStepHost host;
  // Runs on each way out of RunMapiContactsFeedStep. The sync task was local to MigrateContacts,
  // so that function's reference to it is gone by now.
  ~FeedStepObjects() {
    if (client) (void)client->CloseConnection();
  }
};

}  // namespace

HRESULT MigrationCommon::MigratePeople(BaseMigrationTask* task, int32_t retry_count,
                                       PeopleMigrationTask* people_task) {
  FRAME_BEGIN("MigrationCommon::MigratePeople", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(task != nullptr && people_task != nullptr);
  RetriedStep step;
  step.retry_trace = u"Re-trying Contacts Migration %d times";
  // Captures a raw pointer, so the caller must keep the task alive until RunRetriedStep returns. A
  // retry calls DoWork again on the same object; nothing is rebuilt between attempts.
  step.attempt = [people_task]() { return people_task->DoWork(); };
  step.worker = people_task;
  step.slot = StepWorkerSlot::kContacts;
  FRAME_CHECK_HR_NO_ASSERT(RunRetriedStep(task, retry_count, step));
  FRAME_RETURN();
}

// The address book is the one pointer that is not checked; a null one is passed on to the sync
// task.
HRESULT MigrationCommon::MigrateContacts(VContactConnection* connection, const char16_t* user, NamedPropCache* cache,
                                         BaseMigrationTask* task, SyncHelper* helper,
                                         ContactSyncController* controller, ContactSyncListener* listener,
                                         IAddrBook* address_book, int32_t retry_count) {
  FRAME_BEGIN("MigrationCommon::MigrateContacts", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(connection != nullptr && user != nullptr && cache != nullptr && task != nullptr &&
                  helper != nullptr && controller != nullptr && listener != nullptr);
  // This reference keeps the task alive while the lambda and step.worker below use it through a
  // raw pointer.
  RefPtr<ContactSyncTask> sync_task;
  FRAME_CHECK_HR(ContactSyncTask::CreateInstance(cache, helper, controller, listener, connection, user, address_book,
                                                 sync_task.Receive()));
  ContactSyncTask* worker = sync_task.get();
  RetriedStep step;
  step.retry_trace = u"Re-trying Contact Migration %d times";
  step.attempt = [worker]() { return worker->DoWork(); };
  step.worker = worker;
  step.slot = StepWorkerSlot::kContacts;
  FRAME_CHECK_HR_NO_ASSERT(RunRetriedStep(task, retry_count, step));
  FRAME_RETURN();
}

HRESULT RunMapiContactsFeedStep(const MapiUserContext& context) {
  FRAME_BEGIN("MigrationCommon::MigrateContactsFeedStep", TRACE_CAT_MIGRATION);
  // Checks what this function uses itself. MakeStepHost checks the store, login, destination and
  // the rest before the client is created.
  FRAME_CHECK_ARG(context.task != nullptr && context.config != nullptr && context.config->params() != nullptr);
  FeedStepObjects objects;
  FRAME_CHECK_HR(MakeStepHost(context, &objects.host));
  FRAME_CHECK_HR(VContactConnection::CreateInstance(context.login, objects.client.Receive()));
  // The context's destination is passed as the user of the feed, the same string MakeStepHost
  // gives to the sync helper.
  FRAME_CHECK_HR_NO_ASSERT(MigrationCommon::MigrateContacts(
      objects.client.get(), context.destination, context.named_props, context.task, objects.host.helper.get(),
      objects.host.controller.get(), objects.host.listener.get(), context.address_book,
      context.config->params()->retry_count));
  FRAME_RETURN();
}

HRESULT RunMapiContactsStep(const MapiUserContext& context) {
  FRAME_BEGIN("MigrationCommon::MigrateContactsStep", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(context.task != nullptr && context.config != nullptr && context.config->params() != nullptr);
  // Read at each run of the step. The return inside the branch keeps the people path from sending
  // the same contacts again.
  if (MorvaConfig::IsLegacyContactsAPIEnabled()) {
    FRAME_CHECK_HR_NO_ASSERT(RunMapiContactsFeedStep(context));
    FRAME_RETURN();
  }
  PeopleStepObjects objects;
  FRAME_CHECK_HR(MakeStepObjects(context, &objects));
  FRAME_CHECK_HR_NO_ASSERT(
      MigrationCommon::MigratePeople(context.task, context.config->params()->retry_count, objects.task.get()));
  FRAME_RETURN();
}

void RegisterPeopleMigrationStep() {
  // Replaces just the migrate_contacts entry and leaves the other steps in the registry as they
  // are.
  MapiUserStepRegistry::Update([](MapiUserSteps* steps) { steps->migrate_contacts = RunMapiContactsStep; });
}

void SetContactGroupUploadForTesting(bool enabled) { GroupUploadForTesting().store(enabled); }
