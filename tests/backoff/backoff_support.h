// A settable clock in Unix seconds and a random source that answers one
// chosen draw.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/random_source.h"
#include "platform/system_time.h"
#include "hardening/task_watchdog.h"

class ScopedUnixClock : public SystemClock {
 public:
  explicit ScopedUnixClock(int64_t seconds) : seconds_(seconds) { SetSystemClock(this); }
  ~ScopedUnixClock() override { SetSystemClock(nullptr); }
  uint64_t NowTicks() override { return kUnixEpochTicks + static_cast<uint64_t>(seconds_) * kTicksPerSecond; }
  void Advance(int64_t seconds) { seconds_ += seconds; }
  int64_t seconds() const { return seconds_; }

 private:
  int64_t seconds_;
};

// Every draw is `draw`, or the largest the bound allows.
class ScopedForcedDraw : public RandomSource {
 public:
  explicit ScopedForcedDraw(uint32_t draw) : draw_(draw) { SetRandomSource(this); }
  ~ScopedForcedDraw() override { SetRandomSource(nullptr); }
  uint32_t Below(uint32_t bound) override { return bound == 0 ? 0 : (draw_ < bound ? draw_ : bound - 1); }

 private:
  uint32_t draw_;
};
