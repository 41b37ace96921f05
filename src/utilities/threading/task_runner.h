// The object callers hold to run tasks: one task queue and one pool of
// workers. TryRunTask queues a task and wakes one worker; Shutdown drops the
// tasks that have not started and stops the pool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/critical_section.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"
#include "utilities/threading/task_manager.h"
#include "utilities/threading/thread_pool.h"

class TaskBase;

class BaseTaskRunner : public RefCounted {
 public:
  // A new queue and a new pool of `threads` workers (1 to 200).
  HRESULT Init(uint32_t threads);
  // Queues the task, or lets a waiting equal task absorb it (no wake-up
  // then). S_FALSE, with the task untouched, once the runner is shut down.
  HRESULT TryRunTask(TaskBase* task);
  // The first call drops the queued tasks (ending those that never started
  // as cancelled) and shuts the pool down, answering the pool's result;
  // later calls answer S_OK.
  HRESULT Shutdown();

  // How long Shutdown waits for busy workers (30000 ms unless changed).
  void SetShutdownWaitMilliseconds(uint32_t milliseconds);
  // Wake-ups posted that no worker has taken yet.
  size_t PendingWakeUps() const;

 protected:
  BaseTaskRunner() = default;
  ~BaseTaskRunner() override;

 private:
  ScopedPtr<ThreadPool<TaskRunnerThread>> pool_;
  RefPtr<TaskManager> queue_;
  // Guards shut_down_; TryRunTask holds it while it queues.
  CriticalSection runner_lock_;
  bool shut_down_ = false;
};

class SimpleTaskRunner : public BaseTaskRunner {
 public:
  // E_INVALIDARG for a null out-parameter or a count outside 1 to 200.
  static HRESULT CreateInstance(uint32_t threads, BaseTaskRunner** runner);

 private:
  SimpleTaskRunner() = default;
};
