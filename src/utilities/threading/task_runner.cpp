#include "utilities/threading/task_runner.h"

#include <new>

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/threading/task_base.h"

BaseTaskRunner::~BaseTaskRunner() {
  Shutdown();
  queue_.Release();
  pool_.Reset();
}

HRESULT BaseTaskRunner::Init(uint32_t threads) {
  FRAME_BEGIN("BaseTaskRunner::Init", TRACE_CAT_TASK_SYSTEM);
  FRAME_CHECK_ARG(threads >= 1 && threads <= ThreadPool<TaskRunnerThread>::kMaxThreads);
  queue_.Release();
  FRAME_CHECK_HR(TaskManager::CreateInstance(queue_.Receive()));
  pool_.Reset();
  FRAME_CHECK_HR(ThreadPool<TaskRunnerThread>::CreateInstance(queue_.get(), threads, pool_.Receive()));
  FRAME_RETURN();
}

HRESULT BaseTaskRunner::TryRunTask(TaskBase* task) {
  FRAME_BEGIN("BaseTaskRunner::TryRunTask", TRACE_CAT_TASK_SYSTEM);
  FRAME_CHECK_ARG(task != nullptr);
  // Checked and queued under the lock that Shutdown takes to mark the runner
  // shut down: a task is either queued (and woken for) before the queue is
  // emptied, or refused untouched; never left behind in a stopped queue.
  CriticalSectionLock lock(runner_lock_);
  if (shut_down_) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  if (!queue_ || !pool_) FRAME_FAIL(E_UNEXPECTED);
  bool merged = false;
  FRAME_CHECK_HR(queue_->AddTask(task, &merged));
  if (!merged) FRAME_CHECK_HR(pool_->Notify());
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT BaseTaskRunner::Shutdown() {
  FRAME_BEGIN("BaseTaskRunner::Shutdown", TRACE_CAT_TASK_SYSTEM);
  {
    CriticalSectionLock lock(runner_lock_);
    if (shut_down_) FRAME_RETURN();
    shut_down_ = true;
  }
  // From here on TryRunTask refuses; tasks queued before are all in the queue.
  if (queue_) queue_->EmptyTaskQueue();
  if (pool_) FRAME_CHECK_HR(pool_->Shutdown());
  FRAME_RETURN();
}

void BaseTaskRunner::SetShutdownWaitMilliseconds(uint32_t milliseconds) {
  if (pool_) pool_->SetShutdownWaitMilliseconds(milliseconds);
}

size_t BaseTaskRunner::PendingWakeUps() const { return pool_ ? pool_->PendingWakeUps() : 0; }

HRESULT SimpleTaskRunner::CreateInstance(uint32_t threads, BaseTaskRunner** runner) {
  FRAME_BEGIN("SimpleTaskRunner::CreateInstance", TRACE_CAT_TASK_SYSTEM);
  if (runner != nullptr) *runner = nullptr;
  FRAME_CHECK_ARG(runner != nullptr);
  FRAME_CHECK_ARG(threads >= 1 && threads <= ThreadPool<TaskRunnerThread>::kMaxThreads);
  RefPtr<BaseTaskRunner> created(new (std::nothrow) SimpleTaskRunner());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(created->Init(threads));
  *runner = created.Detach();
  FRAME_RETURN();
}
