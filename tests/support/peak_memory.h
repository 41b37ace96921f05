// How far a test's process rose in memory while it ran a step: the live heap
// bytes where the sanitizer runtime can follow them, else the resident peak.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>

// The sanitizer runtime's hooks, present in the sanitizer builds only.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*))
    __attribute__((weak));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* pointer) __attribute__((weak));

// How far the process's memory rose above what it held when this was made.
// In a sanitizer build: the heap's live bytes, followed through the
// runtime's allocation hooks (its resident size also holds the quarantine
// of freed blocks, which a plain build gives back). Otherwise: the resident
// size, whose kernel peak is reset first ("5" to clear_refs).
class PeakMemory {
 public:
  PeakMemory() {
    if (HooksInstalled()) {
      peak_.store(live_.load());
      start_ = live_.load();
      return;
    }
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = StatusKilobytes("VmRSS:") * 1024;
  }
  uint64_t GrowthBytes() const {
    const int64_t peak = HooksInstalled() ? peak_.load() : StatusKilobytes("VmHWM:") * 1024;
    if (!HooksInstalled() && (peak == 0 || start_ == 0)) return UINT64_MAX;  // not measured: no pass
    return peak > start_ ? static_cast<uint64_t>(peak - start_) : 0;
  }

 private:
  static void OnMalloc(const volatile void*, size_t size) {
    const int64_t now = live_.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
    int64_t peak = peak_.load();
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
  }
  // Blocks made before the hooks came count here too: live bytes are a
  // difference, never read as a total.
  static void OnFree(const volatile void* pointer) {
    live_.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(pointer)));
  }
  // Installed once for the process (the runtime has few places for hooks,
  // and none is ever given back).
  static bool HooksInstalled() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                  __sanitizer_get_allocated_size != nullptr &&
                                  __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    return installed;
  }
  static int64_t StatusKilobytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size()));
    }
    return 0;
  }
  static inline std::atomic<int64_t> live_{0};
  static inline std::atomic<int64_t> peak_{0};
  int64_t start_ = 0;
};
