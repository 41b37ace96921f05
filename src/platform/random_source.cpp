/*
 * Draws random numbers from a replaceable source, falling back to a shared generator that seeds
 * itself under its lock at the first real draw. The release store and acquire load of g_source let
 * a thread that sees a new source also see it fully constructed.
 */
#include "platform/random_source.h"

#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>

namespace {

class SeededSource : public RandomSource {
 public:
  uint32_t Below(uint32_t bound) override {
    // Also keeps bound - 1 below from wrapping to the largest uint32_t when bound is 0.
    if (bound <= 1) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!seeded_) Seed();
    return std::uniform_int_distribution<uint32_t>(0, bound - 1)(engine_);
  }

 private:
  // Seeds from the system's randomness; the clock only when that has none to give.
  void Seed() {
    uint64_t seed = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof(seed)) != 1) {
      seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    engine_.seed(seed);
    seeded_ = true;
  }

  std::mutex mutex_;
  bool seeded_ = false;
  std::mt19937_64 engine_;
};

SeededSource g_seeded;
std::atomic<RandomSource*> g_source{nullptr};

}  // namespace

uint32_t RandomBelow(uint32_t bound) {
  RandomSource* source = g_source.load(std::memory_order_acquire);
  return source != nullptr ? source->Below(bound) : g_seeded.Below(bound);
}

void SetRandomSource(RandomSource* source) { g_source.store(source, std::memory_order_release); }
