// A process clock (SetSystemClock) that starts at the real time and moves
// only when the test moves it: back-off windows end on the test's word.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/system_time.h"

class SteppedClock : public SystemClock {
 public:
  SteppedClock() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ticks_ = FileTimeToTicks(now);
  }
  uint64_t NowTicks() override { return ticks_.load(); }
  void AdvanceSeconds(uint64_t seconds) { ticks_ += seconds * 10000000ull; }

 private:
  std::atomic<uint64_t> ticks_{0};
};
