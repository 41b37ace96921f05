// Runs a pass of per-user tasks on a task runner: queues them in the given
// order and waits for each, one after the other. The estimation pass and the
// migration pass both run their tasks through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/hresult.h"

class TaskBase;

// Queues one task; S_OK when the task was queued. The runner's TryRunTask
// in a run; tests put a failing one in.
using TaskQueueFunction = std::function<HRESULT(TaskBase* task)>;

// Queues the tasks in order and then waits without limit for each done
// event in order. A task that cannot be queued (a failure, or S_FALSE from a
// runner that is shut down) ends the pass with that failure
// (0x8007139F for S_FALSE), but not at once: every task queued before it is
// asked to stop and waited for, so that nothing the caller releases next is
// still in use by a running task. A task without a done event, or a failed
// wait, is E_UNEXPECTED.
HRESULT QueueTasksAndWait(const std::vector<TaskBase*>& tasks, const TaskQueueFunction& queue);

// The runner threads of a pass: min(tasks, threads, 200), the thread count
// compared as an unsigned number (a negative count is a very large one; 0
// makes the runner refuse with E_INVALIDARG).
uint32_t RunnerThreadCount(size_t task_count, int32_t thread_count);
