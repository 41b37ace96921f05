// Keeps a second copy of a program from running at the same time: one
// machine-wide named mutex, owned from creation when nobody else has it.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

class NamedMutex;

// The programs' mutex names; they differ, so the two never block each other.
constexpr char16_t kMivexInstanceMutexName[] = u"Global\\{0FA27D13-DA7D-4D59-ACE3-8780515217AB}";
constexpr char16_t kDasheryInstanceMutexName[] = u"Global\\{2BCAAA7A-B463-4D53-A44E-33CFD7FDCE46}";
// How long each program waits for an instance that is still shutting down.
constexpr uint32_t kMivexInstanceWaitMilliseconds = 10000;
constexpr uint32_t kDasheryInstanceWaitMilliseconds = 3000;

class SingleInstanceLimit {
 public:
  // Creates the named mutex asking for ownership. A mutex another instance
  // holds is traced and still gives a guard (that does not own it); a mutex
  // that cannot be created is E_HANDLE (0x80070006).
  static HRESULT CreateInstance(const char16_t* mutex_name, SingleInstanceLimit** out);

  // Waits up to wait_ms for the mutex: false when this instance owns it now,
  // true when another instance still holds it or the wait failed.
  bool IsAnotherInstanceRunning(uint32_t wait_ms);

  // Releases the mutex when this instance owns it and closes it.
  ~SingleInstanceLimit();
  SingleInstanceLimit(const SingleInstanceLimit&) = delete;
  SingleInstanceLimit& operator=(const SingleInstanceLimit&) = delete;

 private:
  explicit SingleInstanceLimit(NamedMutex* mutex) : mutex_(mutex) {}
  NamedMutex* mutex_;
};
