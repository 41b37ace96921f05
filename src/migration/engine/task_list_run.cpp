/*
 * Queueing and waiting are two separate passes over one vector, so queued tasks can overlap while
 * the caller blocks. The count of tasks queued so far links the two: a refusal unwinds just those
 * before it. The thread count is worked out apart from this, as a plain clamp.
 */
#include "migration/engine/task_list_run.h"

#include <algorithm>

#include "platform/sync.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/threading/task_base.h"

namespace {

constexpr uint64_t kMaxRunnerThreads = 200;

HRESULT WaitForTask(TaskBase* task) {
  Event* done = task->done_event();
  if (done == nullptr || !done->Wait(INFINITE)) return E_UNEXPECTED;
  return S_OK;
}

}  // namespace

HRESULT QueueTasksAndWait(const std::vector<TaskBase*>& tasks, const TaskQueueFunction& queue) {
  FRAME_BEGIN("QueueTasksAndWait", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(static_cast<bool>(queue));
  size_t queued = 0;
  HRESULT queue_result = S_OK;
  for (TaskBase* task : tasks) {
    queue_result = task == nullptr ? E_INVALIDARG : queue(task);
    if (queue_result != S_OK) break;
    ++queued;
  }
  if (queue_result != S_OK) {
    // A success code such as S_FALSE would pass the caller's FAILED test.
    if (SUCCEEDED(queue_result)) queue_result = HR_INVALID_STATE;
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Queueing task %d of %d failed (0x%08x); stopping the %d queued tasks.",
                static_cast<int>(queued + 1), static_cast<int>(tasks.size()), static_cast<uint32_t>(queue_result),
                static_cast<int>(queued));
    // All are asked to stop before the first wait, so they wind down together.
    for (size_t i = 0; i < queued; ++i) tasks[i]->SetStopTask(true);
    for (size_t i = 0; i < queued; ++i) WaitForTask(tasks[i]);
    FRAME_FAIL_NO_ASSERT(queue_result);
  }
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Waiting for %d tasks to end.", static_cast<int>(tasks.size()));
  for (TaskBase* task : tasks) FRAME_CHECK_HR(WaitForTask(task));
  FRAME_RETURN();
}

uint32_t RunnerThreadCount(size_t task_count, int32_t thread_count) {
  // The cast makes -1 4294967295, so the other bounds decide: 500 tasks give 200, 3 give 3.
  const uint64_t wanted = static_cast<uint32_t>(thread_count);
  return static_cast<uint32_t>(std::min<uint64_t>({static_cast<uint64_t>(task_count), wanted, kMaxRunnerThreads}));
}
