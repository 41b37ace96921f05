// The unit of parallel work: a typed, reference-counted task with a done
// event (set whenever the task is not running) and a stop event (set when
// someone asked it to stop), both manual-reset, under the task's own lock.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "platform/sync.h"
#include "utilities/core/critical_section.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"

// Task types of the system.
constexpr int32_t kCalendarSyncTaskType = 1;
constexpr int32_t kContactsSyncTaskType = 2;  // also the people migration task
constexpr int32_t kUserMigrationTaskType = 7;  // also the group migration task

class TaskBase : public RefCounted {
 public:
  explicit TaskBase(int32_t type);
  ~TaskBase() override;

  // The task's work.
  virtual HRESULT DoWork() = 0;
  // Notifications for task classes; the framework never sends them.
  virtual HRESULT OnAddNewScheduledTask(uint32_t first, uint32_t second);
  virtual HRESULT OnUpdateExistingScheduledTask(uint32_t first, uint32_t second);
  virtual HRESULT OnScheduledTaskCancelled();
  // Asked of a queued task of the same type when `other` is queued: S_OK
  // absorbs `other`, S_FALSE does not. The base absorbs only itself.
  virtual HRESULT TryMergeWith(TaskBase* other);
  // The user the task works for, as a task-memory string the caller frees;
  // the base answers "Unknown User".
  virtual HRESULT TaskOwner(char16_t** owner);

  // Create the events: done set and stop clear, or both clear (so that a wait
  // on done lasts until the end of the first run). 0x8007139F when they
  // exist already.
  HRESULT Initialize();
  HRESULT InitializeUnsignalled();
  // Clears both events before the task is queued again; 0x8007139F when
  // either is missing.
  HRESULT ResetUnsignalled();
  HRESULT SetStopTask(bool stop);
  bool IsRunning();
  // Marks the task taken by a worker (done cleared) and ended (done set);
  // only the queue and the workers call them.
  HRESULT StartRunning();
  HRESULT EndRunning();
  // Waits on the stop event for at most `milliseconds`; stopped tells
  // whether it was set.
  HRESULT SleepTaskMillisecondsOrUntilStopped(uint32_t milliseconds, bool* stopped);
  bool TaskStopped();

  // The outcome of the task's last run, for whoever waited on done: DoWork's
  // result, the owner lookup's failure, or 0x800704C7 when the task was
  // dropped from the queue before it started; S_FALSE before any run.
  HRESULT GetRunResult();
  void SetRunResult(HRESULT result);
  // Ends a queued task that will not run: unless it is running, its result
  // becomes 0x800704C7 and done is set, so that its waiters return. S_FALSE
  // (nothing changed) while it runs: the end of that run sets done.
  HRESULT CancelUnstarted();

  int32_t type() const { return type_; }
  // Null before the task is initialised.
  Event* done_event() const { return done_event_.get(); }
  Event* stop_event() const { return stop_event_.get(); }

 private:
  HRESULT CreateEvents(bool done_set);

  const int32_t type_;
  bool running_ = false;
  HRESULT run_result_ = S_FALSE;
  OwnedPtr<Event> done_event_;
  OwnedPtr<Event> stop_event_;
  CriticalSection task_lock_;
};
