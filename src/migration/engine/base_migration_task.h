// The task of one user of a migration run: the task base with the user's
// destination names, the calendar and contact sync tasks that run inside
// it while their step runs, so that a stop request reaches them, and the
// user's budget of waiting for a service that cannot be reached. Every
// migration task is of type kUserMigrationTaskType.
#pragma once

#include <string>

#include "utilities/core/critical_section.h"
#include "migration/engine/unreachable_wait.h"
#include "utilities/core/holders.h"
#include "utilities/threading/task_base.h"

class MigrationConfig;

class BaseMigrationTask : public TaskBase {
 public:
  // The user's destination e-mail address, borrowed from the task; it names
  // the user in every master-database row.
  virtual const char16_t* GetDestinationAddress() { return destination_address_.c_str(); }
  // A counted reference to the task's configuration; E_INVALIDARG for a null
  // out.
  virtual HRESULT GetMigrationConfig(MigrationConfig** config) = 0;

  // As the user list gave it: a name or an e-mail address.
  const char16_t* destination_user() const { return destination_user_.c_str(); }

  // Keep a counted reference to the sync task of the step that runs now
  // (replacing an earlier one); E_INVALIDARG for null. Called by the task's
  // own thread right after the step created its worker.
  HRESULT SetCalSyncTask(TaskBase* task);
  HRESULT SetContactSyncTask(TaskBase* task);
  // Drop the reference when the step ends, whatever its result.
  void ReleaseCalSyncTask();
  void ReleaseContactSyncTask();
  // Counted copies of what is held now (null when nothing is); any thread.
  RefPtr<TaskBase> GetCalSyncTask();
  RefPtr<TaskBase> GetContactSyncTask();

  // Asks the held contact and calendar sync tasks, then the task itself, to
  // stop. Any thread: the references are read under the task's sync lock
  // into counted copies, so a step that ends meanwhile never frees a task
  // this call still sets. The first failure of a sync task ends it; the
  // result of the task's own stop is not reported.
  HRESULT StopSyncTasks();

  // The user's one budget of waiting for a cloud service that cannot be
  // reached, shared by every step of the user (mail, calendar, contacts):
  // used by the task's own thread only.
  UnreachableWait* unreachable_wait() { return &unreachable_wait_; }

 protected:
  BaseMigrationTask() : TaskBase(kUserMigrationTaskType) {}
  ~BaseMigrationTask() override;

  std::u16string destination_user_;
  std::u16string destination_address_;

 private:
  CriticalSection sync_lock_;
  RefPtr<TaskBase> cal_sync_task_;
  RefPtr<TaskBase> contact_sync_task_;
  UnreachableWait unreachable_wait_;
};
