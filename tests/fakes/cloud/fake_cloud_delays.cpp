// Answer delays per route, so that a client or a benchmark meets a service
// that takes its time, fixed or varying within bounds.
#include <algorithm>

#include "fakes/cloud/fake_cloud.h"
#include "fakes/cloud/fake_cloud_route_support.h"

namespace fake_cloud {

void FakeCloud::SetAnswerDelay(const std::string& verb, const std::string& pattern, int min_ms, int max_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  min_ms = std::max(0, min_ms);
  delays_.push_back({verb, pattern, min_ms, std::max(min_ms, max_ms)});
}

int FakeCloud::AnswerDelay(const Request& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = delays_.rbegin(); it != delays_.rend(); ++it) {
    if ((!it->verb.empty() && it->verb != request.verb) || !PatternMatches(it->pattern, request.path)) continue;
    if (it->max_ms == it->min_ms) return it->min_ms;
    // A splitmix64 step per draw: even enough, and the same series in every run.
    uint64_t z = (delay_draws_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return it->min_ms + static_cast<int>(z % static_cast<uint64_t>(it->max_ms - it->min_ms + 1));
  }
  return 0;
}

}  // namespace fake_cloud
