/*
 * Keeps waiting tasks in a singly linked list in which each node owns one reference to its task.
 * AddTask takes that reference, TryGetTaskFromQueue passes it on to the caller along with the
 * task, and EmptyTaskQueue releases it. The list is changed only under the queue's lock.
 */
#include "utilities/threading/task_manager.h"

#include <new>

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/threading/task_base.h"

HRESULT TaskManager::CreateInstance(TaskManager** queue) {
  FRAME_BEGIN("TaskManager::CreateInstance", TRACE_CAT_TASK_SYSTEM);
  if (queue != nullptr) *queue = nullptr;
  FRAME_CHECK_ARG(queue != nullptr);
  TaskManager* created = new (std::nothrow) TaskManager();
  if (created == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  *queue = created;
  FRAME_RETURN();
}

TaskManager::~TaskManager() { EmptyTaskQueue(); }

HRESULT TaskManager::AddTask(TaskBase* task, bool* merged) {
  FRAME_BEGIN("TaskManager::AddTask", TRACE_CAT_TASK_SYSTEM);
  CriticalSectionLock lock(queue_lock_);
  if (merged != nullptr) *merged = false;
  FRAME_CHECK_ARG(task != nullptr);
  FRAME_CHECK_ARG(merged != nullptr);
  // Ends up at the link to write: head_ for an empty list, otherwise the last node's `next`.
  Node** tail = &head_;
  for (Node* node = head_; node != nullptr; node = node->next) {
    tail = &node->next;
    if (node->task->type() != task->type()) continue;
    const HRESULT hr = node->task->TryMergeWith(task);
    if (hr == S_OK) {
      *merged = true;
      FRAME_RETURN();
    }
    // A failed merge counts as a refusal, and the search goes on.
    if (hr != S_FALSE) TRACE_FRAME(TRACE_LEVEL_WARNING, u"Failed to merge with hr=0x%.8x", hr);
  }
  Node* node = new (std::nothrow) Node{task, nullptr};
  if (node == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  task->AddRef();
  *tail = node;
  FRAME_RETURN();
}

HRESULT TaskManager::TryGetNextTaskToRun(TaskBase** task) {
  FRAME_BEGIN("TaskManager::TryGetNextTaskToRun", TRACE_CAT_TASK_SYSTEM);
  CriticalSectionLock lock(queue_lock_);
  FRAME_CHECK_HR(TryGetTaskFromQueue(task));
  FRAME_RETURN();
}

HRESULT TaskManager::TryGetTaskFromQueue(TaskBase** task) {
  FRAME_BEGIN("TaskManager::TryGetTaskFromQueue", TRACE_CAT_TASK_SYSTEM);
  // TryGetNextTaskToRun already holds this lock, so the same thread must be able to enter it
  // twice.
  CriticalSectionLock lock(queue_lock_);
  if (task != nullptr) *task = nullptr;
  FRAME_CHECK_ARG(task != nullptr);
  // Walks the links rather than the nodes, so the first node is unlinked like any other. With A
  // running and B idle in the queue, B is taken and A stays at the head.
  for (Node** link = &head_; *link != nullptr; link = &(*link)->next) {
    Node* node = *link;
    if (node->task->IsRunning()) continue;
    *link = node->next;
    *task = node->task;
    // Frees the node without releasing the task, whose reference now belongs to the caller.
    delete node;
    (*task)->StartRunning();
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  FRAME_SUCCEEDED(S_FALSE);
  FRAME_RETURN();
}

HRESULT TaskManager::EmptyTaskQueue() {
  FRAME_BEGIN("TaskManager::EmptyTaskQueue", TRACE_CAT_TASK_SYSTEM);
  Node* dropped = nullptr;
  {
    CriticalSectionLock lock(queue_lock_);
    dropped = head_;
    head_ = nullptr;
    // Cancelled under the queue's lock, which keeps the order queue, then task.
    for (Node* node = dropped; node != nullptr; node = node->next) node->task->CancelUnstarted();
  }
  // Released outside the lock: a task's destructor may be anything.
  while (dropped != nullptr) {
    Node* next = dropped->next;
    dropped->task->Release();
    delete dropped;
    dropped = next;
  }
  FRAME_RETURN();
}
