// A pool of 1 to 200 worker threads that all wait on one completion port;
// each wake-up posted to the port makes one worker drain the task queue.
// The system uses the pool only with TaskRunnerThread, so that instance is
// the one class there is, with its code in thread_pool.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/hresult.h"
#include "utilities/core/critical_section.h"

class TaskManager;
class TaskRunnerThread;

template <class Runner>
class ThreadPool;

template <>
class ThreadPool<TaskRunnerThread> {
 public:
  static constexpr uint32_t kMaxThreads = 200;
  static constexpr uint32_t kDefaultShutdownWaitMilliseconds = 30000;

  // Starts `threads` workers on the queue; E_INVALIDARG for a null queue or
  // out-parameter or a count outside 1 to 200.
  static HRESULT CreateInstance(TaskManager* queue, uint32_t threads, ThreadPool** pool);
  // Shuts down; workers that are still busy afterwards are let go and end
  // on their own, keeping what they use alive until then.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // One wake-up; E_UNEXPECTED once the pool shuts down.
  HRESULT Notify();
  HRESULT NotifyAlways();
  // Wakes every worker to end and waits for all of them: S_OK, or
  // E_UNEXPECTED when they did not all end in time. Later calls: S_OK.
  HRESULT Shutdown();

  // How long Shutdown waits for the workers (30000 ms unless changed).
  void SetShutdownWaitMilliseconds(uint32_t milliseconds) { shutdown_wait_milliseconds_ = milliseconds; }
  // Wake-ups posted that no worker has taken yet.
  size_t PendingWakeUps() const;
  uint32_t thread_count() const { return thread_count_; }
  // Worker threads of all pools of the process that have not finished yet,
  // including those let go by a destroyed pool.
  static uint32_t RunningWorkers();

 private:
  struct Shared;
  struct ThreadStartRecord;
  struct Workers;

  explicit ThreadPool(uint32_t threads);
  static void WorkerThreadStaticProc(ThreadStartRecord* record);
  static HRESULT WorkerThreadProc(Shared* shared);

  uint32_t thread_count_;
  uint32_t shutdown_wait_milliseconds_ = kDefaultShutdownWaitMilliseconds;
  Shared* shared_ = nullptr;
  std::unique_ptr<Workers> workers_;
  CriticalSection pool_lock_;
};
