/*
 * Holds references to the calendar and contact sync tasks beside this task, so that one call can
 * stop all three. The setters, getters and releases take sync_lock_ for the change or copy of a
 * pointer. StopSyncTasks works on its own references, outside that lock, and sets this task's stop
 * last.
 */
#include "migration/engine/base_migration_task.h"

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

BaseMigrationTask::~BaseMigrationTask() = default;

HRESULT BaseMigrationTask::SetCalSyncTask(TaskBase* task) {
  if (task == nullptr) return E_INVALIDARG;
  CriticalSectionLock lock(sync_lock_);
  cal_sync_task_.Assign(task);
  return S_OK;
}

HRESULT BaseMigrationTask::SetContactSyncTask(TaskBase* task) {
  if (task == nullptr) return E_INVALIDARG;
  CriticalSectionLock lock(sync_lock_);
  contact_sync_task_.Assign(task);
  return S_OK;
}

void BaseMigrationTask::ReleaseCalSyncTask() {
  // Declared outside the locked block, so the reference is dropped after sync_lock_ is free; if it
  // is the last one, the task's destructor does not run under the lock.
  RefPtr<TaskBase> dropped;
  {
    CriticalSectionLock lock(sync_lock_);
    dropped.Attach(cal_sync_task_.Detach());
  }
}

void BaseMigrationTask::ReleaseContactSyncTask() {
  RefPtr<TaskBase> dropped;
  {
    CriticalSectionLock lock(sync_lock_);
    dropped.Attach(contact_sync_task_.Detach());
  }
}

RefPtr<TaskBase> BaseMigrationTask::GetCalSyncTask() {
  RefPtr<TaskBase> held;
  CriticalSectionLock lock(sync_lock_);
  // The reference is taken under the lock, so a release on another thread cannot destroy the task
  // between reading the pointer and counting it.
  held.Assign(cal_sync_task_.get());
  return held;
}

RefPtr<TaskBase> BaseMigrationTask::GetContactSyncTask() {
  RefPtr<TaskBase> held;
  CriticalSectionLock lock(sync_lock_);
  held.Assign(contact_sync_task_.get());
  return held;
}

HRESULT BaseMigrationTask::StopSyncTasks() {
  FRAME_BEGIN("BaseMigrationTask::StopSyncTasks", TRACE_CAT_MIGRATION);
  const RefPtr<TaskBase> contacts = GetContactSyncTask();
  if (contacts) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Stopping contact upload task for user: %s.", destination_user_.c_str());
    FRAME_CHECK_HR(contacts->SetStopTask(true));
  }
  const RefPtr<TaskBase> calendar = GetCalSyncTask();
  if (calendar) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Stopping calendar upload task for user: %s.", destination_user_.c_str());
    FRAME_CHECK_HR(calendar->SetStopTask(true));
  }
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Stopping email upload task for user: %s.", destination_user_.c_str());
  SetStopTask(true);
  FRAME_RETURN();
}
