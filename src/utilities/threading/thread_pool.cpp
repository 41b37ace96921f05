#include "utilities/threading/thread_pool.h"

#include <atomic>
#include <new>
#include <system_error>
#include <thread>

#include "platform/completion_port.h"
#include "platform/sync.h"
#include "utilities/core/crash_reporter.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"
#include "utilities/core/tracer.h"
#include "utilities/threading/task_manager.h"
#include "utilities/threading/task_runner_thread.h"

// What the workers use. Each worker holds a reference, so a worker that is
// still busy when its pool is destroyed finds all of it intact.
struct ThreadPool<TaskRunnerThread>::Shared : RefCounted {
  std::atomic<bool> shutting_down{false};
  CompletionPort port;
  RefPtr<TaskManager> queue;
  std::atomic<uint32_t> live_workers{0};
  Event all_ended{true, false};

  void WorkerEnded() {
    if (live_workers.fetch_sub(1) == 1) all_ended.Set();
  }
};

namespace {

// Worker threads of every pool that have not finished yet.
std::atomic<uint32_t> g_running_workers{0};

}  // namespace

struct ThreadPool<TaskRunnerThread>::ThreadStartRecord {
  Shared* shared;  // one reference, owned by the record until the thread takes it
};

struct ThreadPool<TaskRunnerThread>::Workers {
  std::thread threads[kMaxThreads];
};

ThreadPool<TaskRunnerThread>::ThreadPool(uint32_t threads) : thread_count_(threads) {}

HRESULT ThreadPool<TaskRunnerThread>::CreateInstance(TaskManager* queue, uint32_t threads, ThreadPool** pool) {
  FRAME_BEGIN("ThreadPool<class TaskRunnerThread>::CreateInstance", TRACE_CAT_TASK_SYSTEM);
  if (pool != nullptr) *pool = nullptr;
  FRAME_CHECK_ARG(pool != nullptr);
  FRAME_CHECK_ARG(queue != nullptr);
  FRAME_CHECK_ARG(threads >= 1 && threads <= kMaxThreads);
  ScopedPtr<ThreadPool> created(new (std::nothrow) ThreadPool(threads));
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  try {
    created->shared_ = new Shared();
    created->workers_ = std::make_unique<Workers>();
  } catch (const std::bad_alloc&) {
    FRAME_FAIL(E_OUTOFMEMORY);
  }
  Shared* shared = created->shared_;
  shared->queue.Assign(queue);

  for (uint32_t i = 0; i < threads; ++i) {
    auto* record = new (std::nothrow) ThreadStartRecord{shared};
    if (record == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
    shared->AddRef();
    shared->live_workers.fetch_add(1);
    g_running_workers.fetch_add(1);
    try {
      created->workers_->threads[i] = std::thread(WorkerThreadStaticProc, record);
    } catch (const std::system_error& error) {
      g_running_workers.fetch_sub(1);
      shared->WorkerEnded();
      shared->Release();
      delete record;
      // The pool's destructor shuts down and waits for the workers started so far.
      FRAME_FAIL(HresultFromErrno(error.code().value()));
    }
  }
  *pool = created.Detach();
  FRAME_RETURN();
}

ThreadPool<TaskRunnerThread>::~ThreadPool() {
  if (shared_ != nullptr) {
    Shutdown();
    // Workers that ended are joined; those still busy after the wait are let
    // go: their reference keeps the shared part alive until they end.
    const bool all_ended = shared_->all_ended.IsSet();
    if (workers_) {
      for (uint32_t i = 0; i < thread_count_; ++i) {
        std::thread& thread = workers_->threads[i];
        if (!thread.joinable()) continue;
        if (all_ended) {
          thread.join();
        } else {
          thread.detach();
        }
      }
    }
    shared_->Release();
  }
}

HRESULT ThreadPool<TaskRunnerThread>::Notify() {
  FRAME_BEGIN("ThreadPool<class TaskRunnerThread>::Notify", TRACE_CAT_TASK_SYSTEM);
  CriticalSectionLock lock(pool_lock_);
  if (shared_->shutting_down.load()) FRAME_FAIL(E_UNEXPECTED);
  FRAME_CHECK_HR(NotifyAlways());
  FRAME_RETURN();
}

HRESULT ThreadPool<TaskRunnerThread>::NotifyAlways() {
  FRAME_BEGIN("ThreadPool<class TaskRunnerThread>::NotifyAlways", TRACE_CAT_TASK_SYSTEM);
  if (shared_ == nullptr) FRAME_FAIL(E_UNEXPECTED);
  FRAME_CHECK_HR(shared_->port.Post());
  FRAME_RETURN();
}

HRESULT ThreadPool<TaskRunnerThread>::Shutdown() {
  FRAME_BEGIN("ThreadPool<class TaskRunnerThread>::Shutdown", TRACE_CAT_TASK_SYSTEM);
  // Held through the wait, so a Notify meanwhile waits and then fails.
  CriticalSectionLock lock(pool_lock_);
  if (shared_ == nullptr || shared_->shutting_down.load()) FRAME_RETURN();
  shared_->shutting_down.store(true);
  uint32_t collected = 0;
  for (uint32_t i = 0; i < thread_count_; ++i) {
    NotifyAlways();
    if (workers_ && workers_->threads[i].joinable()) ++collected;
  }
  if (collected == 0) FRAME_RETURN();
  if (!shared_->all_ended.Wait(shutdown_wait_milliseconds_)) FRAME_FAIL(E_UNEXPECTED);
  FRAME_RETURN();
}

size_t ThreadPool<TaskRunnerThread>::PendingWakeUps() const {
  return shared_ != nullptr ? shared_->port.PendingPackets() : 0;
}

uint32_t ThreadPool<TaskRunnerThread>::RunningWorkers() { return g_running_workers.load(); }

void ThreadPool<TaskRunnerThread>::WorkerThreadStaticProc(ThreadStartRecord* record) {
  {
    ScopedSeTranslator translator;
    RefPtr<Shared> shared(record->shared);
    delete record;
    try {
      WorkerThreadProc(shared.get());
    } catch (...) {
      ReportUncaughtException("ThreadPool<class TaskRunnerThread>::WorkerThreadStaticProc", __FILE__, __LINE__);
      throw;
    }
    shared->WorkerEnded();
  }
  g_running_workers.fetch_sub(1);
}

HRESULT ThreadPool<TaskRunnerThread>::WorkerThreadProc(Shared* shared) {
  FRAME_BEGIN("ThreadPool<class TaskRunnerThread>::WorkerThreadProc", TRACE_CAT_TASK_SYSTEM);
  TaskRunnerThread runner;
  FRAME_CHECK_HR(runner.Initialize(shared->queue.get()));
  for (;;) {
    const HRESULT hr = shared->port.Wait(INFINITE);
    // Whatever the wait answered, a pool that shuts down ends the worker.
    if (shared->shutting_down.load()) break;
    FRAME_CHECK_HR(hr);
    runner.Execute();
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}
