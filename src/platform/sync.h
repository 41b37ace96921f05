// Threads, locks, events and clocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/hresult.h"

constexpr uint32_t INFINITE = 0xFFFFFFFFu;

// A re-entrant lock whose storage may be zero-filled static memory. It has no
// constructor: the owner calls Initialize once before first use and Destroy
// once at the end (CriticalSection does that lazily).
class RecursiveLock {
 public:
  void Initialize();
  void Destroy();
  void Enter();
  bool TryEnter();
  void Leave();

 private:
  alignas(8) unsigned char storage_[48];
};

// A manual- or automatic-reset event. Waiting on an automatic-reset event that
// is set lets exactly one waiter through and resets it.
class Event {
 public:
  Event(bool manual_reset, bool initially_set);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // True when the event was (or became) set within timeout_ms; INFINITE waits forever.
  bool Wait(uint32_t timeout_ms);

 private:
  struct State;
  State* state_;
};

// Kernel thread id of the caller.
uint32_t GetCurrentThreadId();
// Milliseconds of a monotonic clock.
uint64_t GetTickCount64();
// A monotonic high-resolution counter and its ticks per second.
int64_t QueryPerformanceCounter();
int64_t QueryPerformanceFrequency();
void SleepMilliseconds(uint32_t milliseconds);
// Process id of the caller.
uint32_t GetCurrentProcessId();
