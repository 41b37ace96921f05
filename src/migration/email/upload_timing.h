// The clock of the mail upload's waits: the tick count the label back-off
// draws from and the sleeps of every retry, replaceable so that tests wait
// for nothing.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

class TaskBase;

class UploadTiming {
 public:
  virtual ~UploadTiming() = default;
  // Milliseconds of a monotonic clock.
  virtual uint64_t GetTickCount() = 0;
  // Waits the milliseconds; with a task only until its stop is asked,
  // *stopped telling whether it was.
  virtual HRESULT Sleep(TaskBase* task, uint32_t milliseconds, bool* stopped) = 0;
};

// The process's ticks, the task's stop event and the plain sleep.
UploadTiming* GetRealUploadTiming();

// The timing a new uploader starts with: the real one unless a test that
// drives whole runs (and cannot reach their uploaders) set its own. The
// timing must outlive every uploader that took it; null restores the real
// one.
UploadTiming* GetDefaultUploadTiming();
void SetDefaultUploadTimingForTesting(UploadTiming* timing);
