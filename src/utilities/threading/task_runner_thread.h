// What one pool worker does after each wake-up: take runnable tasks from the
// queue one after another and run them until none is left.
#pragma once

#include "platform/hresult.h"
#include "utilities/core/holders.h"
#include "utilities/threading/task_manager.h"

class TaskBase;

class TaskRunnerThread {
 public:
  // Keeps a reference to the queue; E_UNEXPECTED when it has one already.
  HRESULT Initialize(TaskManager* queue);
  // Runs tasks until the queue has no runnable one (S_OK) or fails.
  HRESULT Execute();
  // Runs one task that is already marked running and ends its run, also
  // when its owner cannot be told.
  HRESULT ExecuteSingleTask(TaskBase* task);

 private:
  RefPtr<TaskManager> queue_;
};
