/*
 * Keeps one process-wide override pointer, read and written atomically, and falls back to a
 * function-local static clock while that pointer is null.
 */
#include "migration/email/upload_timing.h"

#include <atomic>

#include "platform/sync.h"
#include "utilities/threading/task_base.h"

namespace {

std::atomic<UploadTiming*> g_default_timing{nullptr};

class RealUploadTiming : public UploadTiming {
 public:
  uint64_t GetTickCount() override { return GetTickCount64(); }
  HRESULT Sleep(TaskBase* task, uint32_t milliseconds, bool* stopped) override {
    if (stopped == nullptr) return E_INVALIDARG;
    *stopped = false;
    // A task's wait can end early and set *stopped; without a task the plain sleep below runs its
    // full length and *stopped stays false.
    if (task != nullptr) return task->SleepTaskMillisecondsOrUntilStopped(milliseconds, stopped);
    SleepMilliseconds(milliseconds);
    return S_OK;
  }
};

}  // namespace

UploadTiming* GetRealUploadTiming() {
  static RealUploadTiming timing;
  return &timing;
}

UploadTiming* GetDefaultUploadTiming() {
  UploadTiming* timing = g_default_timing.load();
  return timing != nullptr ? timing : GetRealUploadTiming();
}

void SetDefaultUploadTimingForTesting(UploadTiming* timing) { g_default_timing.store(timing); }
