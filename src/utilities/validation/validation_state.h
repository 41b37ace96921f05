// What every connector and validator keeps between its steps: the outcome
// text of its last step ("Success" or the message of the failure), and the
// cancel request, which another thread (the wizard's) may set at any time
// and which the worker reads at its check points. Waits of a check end early
// when cancel is asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/hresult.h"
#include "platform/sync.h"
#include "utilities/core/co_task_mem_string.h"

// Replaces the real waits of the checks (tests record the waits instead of
// sleeping). Called with the milliseconds asked for.
using ValidationWaitHook = std::function<void(uint32_t milliseconds)>;

class ValidationState {
 public:
  ValidationState() : cancel_event_(true, false) {}

  void Cancel() {
    cancelled_.store(true);
    cancel_event_.Set();
  }
  bool IsCancelled() const { return cancelled_.load(); }

  const char16_t* outcome() const { return outcome_.get(); }
  CoTaskMemStringW& outcome_text() { return outcome_; }
  // "Success" for a success (the message is freed), else the failure's
  // message, a task-memory text taken over.
  void SetOutcome(HRESULT hr, char16_t* failure_message);

  // Waits the milliseconds unless cancel is asked for first: E_ABORT when
  // cancelled before or during the wait, else S_OK.
  HRESULT WaitUnlessCancelled(uint32_t milliseconds);

  // Installs the process-wide hook in place of the real waits (an empty
  // function restores them).
  static void SetWaitHookForTesting(ValidationWaitHook hook);

 private:
  CoTaskMemStringW outcome_;
  std::atomic<bool> cancelled_{false};
  Event cancel_event_;
};
