// A settable clock in Unix seconds, a random source that answers one chosen
// draw, and a watchdog for tests with threads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/random_source.h"
#include "platform/system_time.h"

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

// Ends the test program when a test with threads has not finished in time.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "watchdog: the test did not finish within %lld s\n",
                         static_cast<long long>(limit.count()));
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};
