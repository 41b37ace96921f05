/*
 * Keeps the outcome text of a step and makes its waits cancellable. A wait checks the cancel flag
 * before and after; in between it calls the process-wide hook if one is installed, or else waits
 * on the cancel event.
 */
#include "utilities/validation/validation_state.h"

#include <mutex>
#include <utility>

#include "platform/task_memory.h"

namespace {

std::mutex wait_hook_lock;
ValidationWaitHook wait_hook;

}  // namespace

void ValidationState::SetOutcome(HRESULT hr, char16_t* failure_message) {
  if (SUCCEEDED(hr)) {
    CoTaskMemFree(failure_message);
    outcome_.Assign(u"Success");
    return;
  }
  outcome_.Attach(failure_message);
}

HRESULT ValidationState::WaitUnlessCancelled(uint32_t milliseconds) {
  if (IsCancelled()) return E_ABORT;
  ValidationWaitHook hook;
  {
    // The hook is copied under the lock and called after it is released, so a hook may itself
    // install another one without deadlock.
    std::lock_guard<std::mutex> guard(wait_hook_lock);
    hook = wait_hook;
  }
  if (hook) {
    hook(milliseconds);
  } else {
    cancel_event_.Wait(milliseconds);
  }
  // The flag decides, not the result of the wait. Cancel stores the flag before it sets the event,
  // so a woken waiter finds it set.
  return IsCancelled() ? E_ABORT : S_OK;
}

void ValidationState::SetWaitHookForTesting(ValidationWaitHook hook) {
  std::lock_guard<std::mutex> guard(wait_hook_lock);
  wait_hook = std::move(hook);
}
