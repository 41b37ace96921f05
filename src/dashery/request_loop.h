// The request loop of the HTTP front end: waits for and handles requests
// until asked to stop; a wait that fails is retried after a pause, and a run
// of failures in a row ends the loop.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/hresult.h"

struct RequestLoopHooks {
  // Waits for activity and handles what arrived; false when the wait failed.
  std::function<bool()> wait_once;
  // Whether the loop should end before the next wait.
  std::function<bool()> stop_requested;
  // The pause after a failed wait.
  std::function<void(uint32_t milliseconds)> sleep;
};

inline constexpr uint32_t kFailedWaitPauseMilliseconds = 100;
inline constexpr uint32_t kMaxFailedWaitsInARow = 50;

// S_OK when stop_requested ended the loop, E_FAIL after
// kMaxFailedWaitsInARow failed waits in a row (traced).
HRESULT RunRequestLoop(const RequestLoopHooks& hooks);
