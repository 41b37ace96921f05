// The task queue: a first-in first-out list of counted task references under
// the queue's lock. A task queued while an equal one still waits is absorbed
// by it; a task that is running is skipped until its run has ended.
// Lock order: the queue's lock, then a task's lock.
#pragma once

#include "platform/hresult.h"
#include "utilities/core/critical_section.h"
#include "platform/ref_counted.h"

class TaskBase;

class TaskManager : public RefCounted {
 public:
  static HRESULT CreateInstance(TaskManager** queue);

  // Asks every queued task of the same type to absorb `task`; appends it
  // (with a reference of its own) when none does. merged tells which.
  HRESULT AddTask(TaskBase* task, bool* merged);
  // S_OK and the first task that is not running, already marked running, its
  // reference handed to the caller; S_FALSE when there is none.
  HRESULT TryGetNextTaskToRun(TaskBase** task);
  HRESULT TryGetTaskFromQueue(TaskBase** task);
  // Drops every queued task. A dropped task that is not running is ended as
  // cancelled (TaskBase::CancelUnstarted), so nobody waits for it forever.
  HRESULT EmptyTaskQueue();

 private:
  struct Node {
    TaskBase* task;
    Node* next;
  };

  TaskManager() = default;
  ~TaskManager() override;

  CriticalSection queue_lock_;
  Node* head_ = nullptr;
};
