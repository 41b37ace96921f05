// Named usage counters and timers of the transport. The calls check their
// arguments and return: no value is kept, stored or sent, but every
// instrumentation point and counter name stays fixed.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

class PerfTracer;

// E_INVALIDARG for a null or empty name, else S_OK.
HRESULT AddToCounterStat(const char* counter_name);
HRESULT RecordTimerStat(const char* stat_name, int64_t value);

// Records the elapsed milliseconds of the tracer's timer. A negative time is
// traced (at warning level the first time in the process, verbose after) and
// not recorded.
HRESULT RecordPerfTracerTimerStat(const char* stat_name, const PerfTracer* perf_tracer);
