// The processor time a benchmark's runs cost the whole process: every
// thread's, the in-process fake services' included. Beside a rate it shows
// what one side costs apart from the noise of a busy machine, where what one
// side costs the processor also slows the work it waits for.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

// User and system time of the process so far, in seconds.
double ProcessCpuSeconds();

// Sets the counter "cpu_us_per_item": `cpu_seconds` spread over `items`.
void SetCpuPerItem(benchmark::State& state, double cpu_seconds, int64_t items);
