/*
 * Runs the calendar step of one store: RunStep builds the object graph, hands its sync task and
 * controller to MigrationCommon::MigrateCalendars, and then asks the listener whether the root
 * folder failed. The resource flag runs through the whole path: it picks the clients' user agent,
 * makes a refusal by the service final and lets that refusal be written to the output. The step
 * objects must stay alive until the retries are over, because the retried work uses raw pointers
 * to them.
 */
#include "sync/calendar/migration/calendar_migration_step.h"

#include "migration/engine/base_migration_task.h"
#include "sync/calendar/migration/migration_calendar_sync_controller.h"
#include "sync/calendar/migration/migration_calendar_sync_listener.h"
#include "mivex/mapi_migration/mapi_migration_store.h"
#include "migration/engine/mapi_user_steps.h"
#include "migration/engine/migration_common.h"
#include "migration/engine/migration_config.h"
#include "migration/engine/migration_db_listener.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/migration_store_status.h"
#include "migration/engine/output_messages.h"
#include "sync/calendar/migration_sync_helper.h"
#include "sync/calendar/calendar_sync_tasks.h"
#include "utilities/core/function_frame.h"
#include "platform/win_format.h"
#include "utilities/core/tracer.h"
#include "vorlix/calendar/vcal_connection.h"
#include "vorlix/calendar/vcalendars_connection.h"
#include "vorlix/transport/vdata_status.h"

namespace {

// Everything one store's calendar migration holds; the clients that were
// opened are closed when the step ends, whatever its result.
struct CalendarStepObjects {
  RefPtr<VCalConnection> events;
  RefPtr<VCalendarsConnection> calendars;
  RefPtr<MigrationSyncHelper> helper;
  RefPtr<MigrationCalendarSyncController> controller;
  RefPtr<MigrationDbListener> db_listener;
  RefPtr<MigrationCalendarSyncListener> listener;
  RefPtr<CalSyncTask> task;
  CalendarStepObjects() = default;
  CalendarStepObjects(const CalendarStepObjects&) = delete;
  CalendarStepObjects& operator=(const CalendarStepObjects&) = delete;
  ~CalendarStepObjects() {
    // The task was created with both clients, so this reference to it goes before their
    // connections are closed. The other members are released after this body, in reverse order of
    // declaration.
    task.Release();
    // A step that failed half way may have made neither client or only the first, hence the tests.
    // A failed close is dropped so that it cannot replace the step's own result.
    if (events) (void)events->CloseConnection();
    if (calendars) (void)calendars->CloseConnection();
  }
};

// The clients: a user's carry the user agent; a resource's the default one.
HRESULT MakeClients(const MapiUserContext& context, bool resource, CalendarStepObjects* objects) {
  if (resource) {
    // The null stands where a user's agent would go, which is why MakeStepObjects accepts a
    // resource context without one.
    HRESULT hr = VCalConnection::CreateInstanceWithUserAgent(context.login, nullptr, objects->events.Receive());
    if (SUCCEEDED(hr)) hr = VCalendarsConnection::CreateInstance(context.login, objects->calendars.Receive());
    return hr;
  }
  HRESULT hr = VCalConnection::CreateInstance(context.login, context.user_agent, objects->events.Receive());
  if (SUCCEEDED(hr)) hr = VCalendarsConnection::CreateInstance(context.login, objects->calendars.Receive());
  return hr;
}

// Builds the objects in the order they depend on each other: the database listener needs the
// controller's store, the sync listener needs the database listener, and the task needs the
// helper, controller, listener and clients. On a failure the rest are not made, and the destructor
// of objects cleans up what was already stored there.
HRESULT MakeStepObjects(const MapiUserContext& context, bool resource, CalendarStepObjects* objects) {
  FRAME_BEGIN("MigrationCommon::MakeCalendarStepObjects", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(context.store != nullptr && context.login != nullptr && context.config != nullptr &&
                  context.config->params() != nullptr && context.store_status != nullptr &&
                  context.user_db != nullptr && context.notifier != nullptr && context.named_props != nullptr &&
                  context.destination != nullptr && context.domain != nullptr);
  FRAME_CHECK_ARG(resource || context.user_agent != nullptr);
  const ServerMigrationParams* run = context.config->params();
  RefPtr<SyncNamedPropTags> tags;
  FRAME_CHECK_HR(context.named_props->GetSyncNamedPropTags(tags.Receive()));
  FRAME_CHECK_HR(MigrationSyncHelper::CreateInstance(context.store, context.destination, &context.migration_guid,
                                                     tags.get(), objects->helper.Receive()));
  FRAME_CHECK_HR(MakeClients(context, resource, objects));
  // The date range is passed by address and the controller keeps the pointers, so the run's
  // parameters must outlive it, and so must the id mapping table. The literal false is the copy
  // mode.
  FRAME_CHECK_HR(MigrationCalendarSyncController::CreateInstance(
      context.source_user, context.store, context.named_props, context.domain, &context.migration_guid,
      context.address_book, false, run->calendar_fanout, run->force_restart, context.config->GetIdMappings(),
      &run->calendar_start_date, &run->calendar_end_date, objects->controller.Receive()));
  objects->controller->SetTranslateConflictingEvents(context.config->TranslateConflictingEvents());
  RefPtr<MapiMigrationStore> store;
  FRAME_CHECK_HR(objects->controller->GetMigrationStore(store.Receive()));
  FRAME_CHECK_HR(MigrationDbListener::CreateInstance(context.config->migration_id(),
                                                     context.store_status->store_name(), store.get(),
                                                     context.user_db, objects->db_listener.Receive()));
  FRAME_CHECK_HR(MigrationCalendarSyncListener::CreateInstance(context.store_status, objects->db_listener.get(),
                                                               context.notifier, objects->listener.Receive()));
  FRAME_CHECK_HR(CalSyncTask::CreateInstance(context.named_props, objects->helper.get(), objects->controller.get(),
                                             objects->listener.get(), objects->events.get(),
                                             objects->calendars.get(), context.destination, objects->task.Receive()));
  FRAME_RETURN();
}

// The service's refusal of a calendar as a whole: it does not exist (404),
// or the login may not write into it (denied, 403, denied for a resource).
bool IsCalendarRefusal(HRESULT result) {
  VDSTATUS status = VDSTATUS_OK;
  // A success, or a failure that carries no service status, is no refusal.
  if (SUCCEEDED(result) || FAILED(VDataStatusHelper::HresultToVDataStatus(result, &status))) return false;
  return status == VDSTATUS_NOT_FOUND || status == VDSTATUS_DENIED || status == VDSTATUS_FORBIDDEN ||
         status == VDSTATUS_DENIED_FOR_RESOURCE;
}

// A resource's calendar is written as the administrator into a calendar the
// administrator must have made: its refusal is the administrator's to mend,
// told once for the resource.
void TellResourceRefusal(const MapiUserContext& context, HRESULT result) {
  std::u16string line;
  FormatWide(&line,
             u"Failure: The resource calendar %s does not exist, or the administrator %s may not write into it. "
             u"Error: %08x",
             context.destination, context.config->params()->destination_admin.c_str(),
             static_cast<uint32_t>(result));
  NotifyGlobalOutputWriter(kOutputMessageText, line.c_str());
}

HRESULT RunStep(const MapiUserContext& context, bool resource) {
  FRAME_BEGIN("MigrationCommon::MigrateCalendarsStep", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(context.task != nullptr && context.config != nullptr && context.config->params() != nullptr);
  // Lives until RunStep returns, so an early return closes the clients too.
  CalendarStepObjects objects;
  FRAME_CHECK_HR(MakeStepObjects(context, resource, &objects));
  // Another cycle would only meet a resource calendar's refusal again.
  const HRESULT result = MigrationCommon::MigrateCalendars(context.task, context.config->params()->retry_count,
                                                          objects.task.get(), objects.controller.get(), resource);
  // Comes before the check below, which leaves the function on a failure and would skip the
  // message.
  if (resource && IsCalendarRefusal(result)) TellResourceRefusal(context, result);
  FRAME_CHECK_HR_NO_ASSERT(result);
  // A calendar folder the store names but cannot give fails the step, as
  // the contacts step fails for its own folder: the store's line then says
  // failure, in agreement with its user.
  FRAME_CHECK_HR_NO_ASSERT(objects.listener->RootFailure());
  FRAME_RETURN();
}

}  // namespace

// Wraps the task's DoWork in a RetriedStep and leaves the loop to RunRetriedStep. The lambdas hold
// raw pointers, so all three objects must live through the call; the wait check also stays set on
// cal_task afterwards and still refers to task.
HRESULT MigrationCommon::MigrateCalendars(BaseMigrationTask* task, int32_t retry_count, CalSyncTask* cal_task,
                                          CalSyncController* controller, bool refusals_are_final) {
  FRAME_BEGIN("MigrationCommon::MigrateCalendars", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(task != nullptr && cal_task != nullptr && controller != nullptr);
  RetriedStep step;
  step.retry_trace = u"Re-trying Calendar Migration %d times";
  step.attempt = [cal_task]() { return cal_task->DoWork(); };
  step.retryable = [controller, refusals_are_final](HRESULT result) {
    // Must come first: the controller counts not found, denied and forbidden as retryable, so
    // without this test a refused resource calendar would be tried until the retries ran out.
    if (refusals_are_final && IsCalendarRefusal(result)) return false;
    return IsRetryableStepResult(result) || controller->IsRetryableSyncError(result);
  };
  step.worker = cal_task;
  step.slot = StepWorkerSlot::kCalendar;
  // An event's tries wait too: within the user's bound on waiting for a
  // service that cannot be reached.
  cal_task->SetRetryWaitCheck([task](HRESULT last, uint32_t milliseconds) {
    // Milliseconds are rounded up to whole seconds, so that a short wait does not count as none: 1
    // becomes 1, 1500 becomes 2 (2499 / 1000), and 0 stays 0.
    return CheckUnreachableWait(task, last, (milliseconds + 999) / 1000);
  });
  FRAME_CHECK_HR_NO_ASSERT(RunRetriedStep(task, retry_count, step));
  FRAME_RETURN();
}

HRESULT RunMapiCalendarStep(const MapiUserContext& context) { return RunStep(context, false); }

HRESULT RunMapiResourceCalendarStep(const MapiUserContext& context) { return RunStep(context, true); }

void RegisterCalendarMigrationStep() {
  MapiUserStepRegistry::Update([](MapiUserSteps* steps) {
    steps->migrate_calendar = RunMapiCalendarStep;
    steps->migrate_resource_calendar = RunMapiResourceCalendarStep;
  });
}
