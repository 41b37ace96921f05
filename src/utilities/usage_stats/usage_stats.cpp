/*
 * Checks the names given to usage counters and timers and answers with a result code, keeping no
 * value. The perf tracer variant reads the tracer's timer in milliseconds, traces a negative
 * reading and passes any other on to RecordTimerStat. A process-wide atomic flag lowers the trace
 * level of repeated negative readings.
 */
#include "utilities/usage_stats/usage_stats.h"

#include <atomic>

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// Whether a negative timer was reported at warning level already.
std::atomic<bool> g_negative_time_reported{false};

}  // namespace

HRESULT AddToCounterStat(const char* counter_name) {
  return counter_name != nullptr && counter_name[0] != '\0' ? S_OK : E_INVALIDARG;
}

HRESULT RecordTimerStat(const char* stat_name, int64_t /*value*/) {
  return stat_name != nullptr && stat_name[0] != '\0' ? S_OK : E_INVALIDARG;
}

HRESULT RecordPerfTracerTimerStat(const char* stat_name, const PerfTracer* perf_tracer) {
  FRAME_BEGIN("RecordPerfTracerTimerStat", TRACE_CAT_USAGE_STATS);
  FRAME_CHECK_ARG(stat_name != nullptr && stat_name[0] != '\0');
  FRAME_CHECK_ARG(perf_tracer != nullptr);
  int64_t elapsed = 0;
  FRAME_CHECK_HR(perf_tracer->timer().GetElapsedMilliseconds(&elapsed));
  if (elapsed < 0) {
    // exchange sets the flag and returns its old value in one step, so when several threads see a
    // negative time together, just one gets false and traces the warning.
    const bool reported = g_negative_time_reported.exchange(true, std::memory_order_relaxed);
    TRACE_FRAME(reported ? TRACE_LEVEL_VERBOSE : TRACE_LEVEL_WARNING, u"Perf tracer timer returned time < 0: %I64d",
                static_cast<long long>(elapsed));
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(RecordTimerStat(stat_name, elapsed));
  FRAME_RETURN();
}
