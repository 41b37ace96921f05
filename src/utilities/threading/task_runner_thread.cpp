/*
 * Drains the task queue on a worker thread: Execute takes tasks already marked running, and
 * ExecuteSingleTask does the work, stores the result and ends the run.
 */
#include "utilities/threading/task_runner_thread.h"

#include "platform/task_memory.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/threading/task_base.h"

HRESULT TaskRunnerThread::Initialize(TaskManager* queue) {
  FRAME_BEGIN("TaskRunnerThread::Initialize", TRACE_CAT_TASK_SYSTEM);
  FRAME_CHECK_ARG(queue != nullptr);
  if (queue_) FRAME_FAIL(E_UNEXPECTED);
  queue_.Assign(queue);
  FRAME_RETURN();
}

HRESULT TaskRunnerThread::Execute() {
  FRAME_BEGIN("TaskRunnerThread::Execute", TRACE_CAT_TASK_SYSTEM);
  if (!queue_) FRAME_FAIL(E_UNEXPECTED);
  for (;;) {
    // Declared inside the loop, so the reference taken from the queue is released after each task.
    RefPtr<TaskBase> task;
    const HRESULT hr = queue_->TryGetNextTaskToRun(task.Receive());
    FRAME_CHECK_HR(hr);
    // S_FALSE is a success code and passes the check above, so the empty case needs its own test.
    if (hr == S_FALSE) break;
    // The result is not checked here: a failed task keeps it for its waiters, and the next one
    // still runs.
    ExecuteSingleTask(task.get());
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT TaskRunnerThread::ExecuteSingleTask(TaskBase* task) {
  FRAME_BEGIN("TaskRunnerThread::ExecuteSingleTask", TRACE_CAT_TASK_SYSTEM);
  FRAME_CHECK_ARG(task != nullptr);
  CoTaskMemStringW owner;
  HRESULT hr = task->TaskOwner(owner.Receive());
  if (SUCCEEDED(hr)) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Running task type: %d for user: %s.", task->type(), owner.get());
    hr = task->DoWork();
  }
  // Must come before EndRunning, which wakes the waiters that read it.
  task->SetRunResult(hr);
  task->EndRunning();
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Done running task type: %d for user: %s.", task->type(),
              owner.IsNull() ? u"" : owner.get());
  if (FAILED(hr)) FRAME_FAIL(hr);
  FRAME_SUCCEEDED(hr);
  FRAME_RETURN();
}
