/*
 * Holds the run state of a task: a running flag, the last result and two events that other threads
 * can wait on. One of the two initialisers has to succeed first, because starting, ending,
 * stopping and sleeping answer an error without the events. A run passes through StartRunning,
 * SetRunResult and EndRunning; CancelUnstarted stands in for all three when a task is dropped from
 * the queue. The flag and the result are read and written under the task's lock.
 */
#include "utilities/threading/task_base.h"

#include <new>

#include "utilities/core/function_frame.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

namespace {

HRESULT NewEvent(bool set, OwnedPtr<Event>* out) {
  try {
    out->Reset(new Event(true, set));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace

TaskBase::TaskBase(int32_t type) : type_(type) {}

TaskBase::~TaskBase() = default;

HRESULT TaskBase::OnAddNewScheduledTask(uint32_t, uint32_t) { return S_OK; }
HRESULT TaskBase::OnUpdateExistingScheduledTask(uint32_t, uint32_t) { return S_OK; }
HRESULT TaskBase::OnScheduledTaskCancelled() { return S_OK; }

// Compares identity only: a task queued again while it still waits is absorbed by itself and runs
// once.
HRESULT TaskBase::TryMergeWith(TaskBase* other) { return other == this ? S_OK : S_FALSE; }

HRESULT TaskBase::TaskOwner(char16_t** owner) {
  FRAME_BEGIN("TaskBase::TaskOwner", TRACE_CAT_TASK_SYSTEM);
  if (owner != nullptr) *owner = nullptr;
  FRAME_CHECK_ARG(owner != nullptr);
  FRAME_CHECK_HR(CoTaskMemStrDup(u"Unknown User", owner));
  FRAME_RETURN();
}

HRESULT TaskBase::CreateEvents(bool done_set) {
  FRAME_BEGIN("TaskBase::CreateEvents", TRACE_CAT_TASK_SYSTEM);
  CriticalSectionLock lock(task_lock_);
  // Existing events are never replaced, since another thread may already be waiting on them.
  if (done_event_ || stop_event_) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_HR(NewEvent(done_set, &done_event_));
  FRAME_CHECK_HR(NewEvent(false, &stop_event_));
  FRAME_RETURN();
}

HRESULT TaskBase::Initialize() { return CreateEvents(true); }

HRESULT TaskBase::InitializeUnsignalled() { return CreateEvents(false); }

HRESULT TaskBase::ResetUnsignalled() {
  FRAME_BEGIN("TaskBase::ResetUnsignalled", TRACE_CAT_TASK_SYSTEM);
  CriticalSectionLock lock(task_lock_);
  if (!done_event_ || !stop_event_) FRAME_FAIL(HR_INVALID_STATE);
  done_event_->Reset();
  stop_event_->Reset();
  FRAME_RETURN();
}

HRESULT TaskBase::SetStopTask(bool stop) {
  FRAME_BEGIN("TaskBase::SetStopTask", TRACE_CAT_TASK_SYSTEM);
  CriticalSectionLock lock(task_lock_);
  if (!stop_event_) FRAME_FAIL(E_HANDLE);
  if (stop) {
    stop_event_->Set();
  } else {
    stop_event_->Reset();
  }
  FRAME_RETURN();
}

bool TaskBase::IsRunning() {
  CriticalSectionLock lock(task_lock_);
  return running_;
}

HRESULT TaskBase::StartRunning() {
  FRAME_BEGIN("TaskBase::StartRunning", TRACE_CAT_TASK_SYSTEM);
  CriticalSectionLock lock(task_lock_);
  // Set before the event check, so a task without events also counts as running, although the call
  // answers E_HANDLE.
  running_ = true;
  if (!done_event_) FRAME_FAIL(E_HANDLE);
  // Only done is cleared. A stop requested while the task was queued stays set, and the run sees
  // it.
  done_event_->Reset();
  FRAME_RETURN();
}

HRESULT TaskBase::EndRunning() {
  FRAME_BEGIN("TaskBase::EndRunning", TRACE_CAT_TASK_SYSTEM);
  CriticalSectionLock lock(task_lock_);
  running_ = false;
  if (!done_event_) FRAME_FAIL(E_HANDLE);
  done_event_->Set();
  FRAME_RETURN();
}

HRESULT TaskBase::SleepTaskMillisecondsOrUntilStopped(uint32_t milliseconds, bool* stopped) {
  FRAME_BEGIN("TaskBase::SleepTaskMillisecondsOrUntilStopped", TRACE_CAT_TASK_SYSTEM);
  if (stopped != nullptr) *stopped = false;
  if (milliseconds != 0) {
    TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Task of type %d sleeps for %d milliseconds.", type_,
                static_cast<int>(milliseconds));
  }
  // The event itself is only read here; it exists for the task's whole life
  // once initialised.
  Event* stop_event = stop_event_.get();
  if (stop_event == nullptr) FRAME_FAIL(E_HANDLE);
  // Waits without the task's lock: SetStopTask needs that lock to set the event, so a sleeper
  // holding it could not be woken early.
  const bool signalled = stop_event->Wait(milliseconds);
  if (stopped != nullptr) *stopped = signalled;
  FRAME_RETURN();
}

bool TaskBase::TaskStopped() {
  bool stopped = false;
  // A wait of 0 milliseconds only tests the event, so DoWork can poll this often without being
  // delayed.
  if (FAILED(SleepTaskMillisecondsOrUntilStopped(0, &stopped))) {
    TRACE_LINE("TaskBase::TaskStopped", TRACE_LEVEL_WARNING, TRACE_CAT_TASK_SYSTEM,
               u"Failed on waiting for stopped event. Assuming not stopped");
    return false;
  }
  return stopped;
}

HRESULT TaskBase::GetRunResult() {
  CriticalSectionLock lock(task_lock_);
  return run_result_;
}

void TaskBase::SetRunResult(HRESULT result) {
  CriticalSectionLock lock(task_lock_);
  run_result_ = result;
}

HRESULT TaskBase::CancelUnstarted() {
  FRAME_BEGIN("TaskBase::CancelUnstarted", TRACE_CAT_TASK_SYSTEM);
  CriticalSectionLock lock(task_lock_);
  // Check and change share one hold of the lock, so StartRunning comes either wholly before
  // (S_FALSE here) or wholly after.
  if (running_) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  // Stored before done is set: a waiter that wakes and calls GetRunResult reads the cancellation,
  // not the result of an earlier run.
  run_result_ = HR_CANCELLED;
  if (!done_event_) FRAME_FAIL(E_HANDLE);
  done_event_->Set();
  FRAME_RETURN();
}
