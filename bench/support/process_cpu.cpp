/*
 * Reads the process's processor time through getrusage and reports a given amount of it per item
 * as a benchmark counter.
 */
#include "support/process_cpu.h"

#include <sys/resource.h>

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& value) { return value.tv_sec + value.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void SetCpuPerItem(benchmark::State& state, double cpu_seconds, int64_t items) {
  // Without items the counter is 0, avoiding a division by zero; 0.5 s over 1000 items gives 500.
  state.counters["cpu_us_per_item"] = items > 0 ? cpu_seconds * 1e6 / static_cast<double>(items) : 0;
}
