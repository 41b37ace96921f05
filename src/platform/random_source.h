// The process-wide source of random draws for timing decisions (back-off
// jitter): one generator seeded once from the system's randomness and shared
// under a lock by every thread, so objects created in the same second still
// draw differently. Tests replace it to force chosen draws.
#pragma once

#include <cstdint>

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A draw from 0 to bound - 1; 0 for a bound of 0 or 1.
  virtual uint32_t Below(uint32_t bound) = 0;
};

// A draw from the process-wide source.
uint32_t RandomBelow(uint32_t bound);

// Replaces the process-wide source; null restores the seeded generator. The
// source must outlive its use and be safe to call from any thread.
void SetRandomSource(RandomSource* source);
