/*
 * Records how an operation ends and traces it when its frame goes out of scope, and measures
 * elapsed time for performance traces. The setters store the result together with a line number,
 * and the destructor picks the trace from both. The sign of the failure line carries the kind of
 * failure: positive for one that may be reported as an assertion, negative for an expected one.
 * Assertions are reported at once by the setter, while the outcome is traced only at the end of
 * the scope.
 */
#include "utilities/core/function_frame.h"

#include <cstdio>
#include <cstring>

#include "platform/sync.h"
#include "platform/task_memory.h"
#include "platform/win_format.h"
#include "utilities/usage_stats/usage_stats.h"
#include "utilities/core/error_text.h"
#include "utilities/core/tracer.h"

FunctionFrame::FunctionFrame(const char* function, const char* source_path, int line, unsigned category)
    : last_successful_line_(static_cast<uint16_t>(line)),
      function_(function),
      source_path_(source_path),
      category_(category) {
  Tracer* tracer = GetGlobalTracer();
  if (Tracer::IsEnabled(tracer, TRACE_LEVEL_VERBOSE, category_)) {
    Tracer::Trace(tracer, function_, line, TRACE_LEVEL_VERBOSE, category_, false, u"Enter.");
  }
}

FunctionFrame::~FunctionFrame() {
  Tracer* tracer = GetGlobalTracer();
  if (FAILED(result_) && category_ != 0 && failure_line_ >= 1) {
    if (Tracer::IsEnabled(tracer, TRACE_LEVEL_ERROR, category_)) {
      if (error_text_ != nullptr && error_text_[0] != u'\0') {
        Tracer::Trace(tracer, function_, failure_line_, TRACE_LEVEL_ERROR, category_, false,
                      u"Failed with 0x%08x (%s), last successful line = %d.", result_, error_text_,
                      static_cast<int>(last_successful_line_));
      } else {
        Tracer::Trace(tracer, function_, failure_line_, TRACE_LEVEL_ERROR, category_, false,
                      u"Failed with 0x%08x, last successful line = %d.", result_,
                      static_cast<int>(last_successful_line_));
      }
    }
  } else if (FAILED(result_) && category_ != 0) {
    if (Tracer::IsEnabled(tracer, TRACE_LEVEL_VERBOSE, category_)) {
      Tracer::Trace(tracer, function_, -failure_line_, TRACE_LEVEL_VERBOSE, category_, false,
                    u"Passed on error 0x%08x to caller.", result_);
    }
  } else if (Tracer::IsEnabled(tracer, TRACE_LEVEL_VERBOSE, category_)) {
    Tracer::Trace(tracer, function_, last_successful_line_, TRACE_LEVEL_VERBOSE, category_, false,
                  u"Succeeded with 0x%08x.", result_);
  }
  // Freed only after the traces above, which may still read the text.
  CoTaskMemFree(error_text_);
}

void FunctionFrame::SetSucceeded(HRESULT hr, int line) {
  result_ = hr;
  last_successful_line_ = static_cast<uint16_t>(line);
}

void FunctionFrame::SetFailed(HRESULT hr, int line) {
  result_ = hr;
  failure_line_ = static_cast<int16_t>(line);
  // DebugTraceError reads the result and the failure line from the frame, so both must be stored
  // before this call.
  if (category_ != 0 && category_ != TRACE_CAT_NO_ASSERT) DebugTraceError();
}

void FunctionFrame::SetFailedNoAssert(HRESULT hr, int line) {
  result_ = hr;
  failure_line_ = static_cast<int16_t>(-line);
  Tracer* tracer = GetGlobalTracer();
  if (Tracer::IsEnabled(tracer, TRACE_LEVEL_INFO, category_)) {
    Tracer::Trace(tracer, function_, line, TRACE_LEVEL_INFO, category_, true,
                  u"FAIL_HR_NO_ASSERT(0x%x), exiting function", result_);
  }
}

void FunctionFrame::SetErrorText(char16_t* taken) {
  // The frame owns the text, and a second call replaces the first. Passing the pointer already
  // held would leave the frame with freed memory.
  CoTaskMemFree(error_text_);
  error_text_ = taken;
}

void FunctionFrame::DebugTraceError() {
  char line_text[32];
  std::snprintf(line_text, sizeof(line_text), "%d", static_cast<int>(failure_line_));
  std::string message;
  const char* system_text = SystemErrorText(result_);
  if (system_text != nullptr) {
    FormatNarrow(&message, "0x%08x %s", result_, system_text);
  } else {
    FormatNarrow(&message, "Unknown error 0x%08x", result_);
  }
  if (message.size() > 255) message.resize(255);
  ReportAssertionFailure(function_, source_path_, line_text, message.c_str());
}

void FunctionFrame::AddFrameToCounterStat() {
  std::string name;
  // E_FAIL in a function named "Store::Open" gives "HR_0x80004005_Store::Open", which the loop
  // below turns into "HR_0x80004005_Store__Open". Nothing is counted when the formatting fails.
  if (FormatNarrow(&name, "HR_0x%.8x_%s", result_, function_ != nullptr ? function_ : "") < 0) return;
  for (char& c : name) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!kept) c = '_';
  }
  AddToCounterStat(name.c_str());
  Tracer* tracer = GetGlobalTracer();
  if (Tracer::IsEnabled(tracer, TRACE_LEVEL_VERBOSE, TRACE_CAT_USAGE_STATS)) {
    Tracer::Trace(tracer, function_, last_successful_line_, TRACE_LEVEL_VERBOSE, TRACE_CAT_USAGE_STATS, false,
                  u"FUNC_EPILOG_TELEMETRY: %S", name.c_str());
  }
}

HRESULT PerfTimer::Initialize() {
  // Zero marks a timer that is not initialised, and a rate once found is kept. A counter of
  // 10,000,000 ticks per second gives 10,000 here, so a difference of 25,000,000 ticks reads as
  // 2500 milliseconds.
  if (ticks_per_millisecond_ == 0) ticks_per_millisecond_ = QueryPerformanceFrequency() / 1000;
  return S_OK;
}

void PerfTimer::Start() { start_ = QueryPerformanceCounter(); }

HRESULT PerfTimer::GetElapsedMilliseconds(int64_t* elapsed) const {
  if (elapsed != nullptr) *elapsed = 0;
  if (elapsed == nullptr) return E_INVALIDARG;
  if (ticks_per_millisecond_ == 0) return HR_INVALID_STATE;
  *elapsed = (QueryPerformanceCounter() - start_) / ticks_per_millisecond_;
  return S_OK;
}

PerfTracer::PerfTracer(unsigned category) : category_(category) {
  timer_.Initialize();
  timer_.Start();
}

void PerfTracer::TraceTimeTaken(const char16_t* format, ...) {
  Tracer* tracer = GetGlobalTracer();
  if (format == nullptr || !Tracer::IsEnabled(tracer, TRACE_LEVEL_PERF, category_)) return;
  int64_t elapsed = 0;
  // The time is read before the caller's text is formatted, so the cost of formatting is not
  // measured.
  if (FAILED(timer_.GetElapsedMilliseconds(&elapsed))) return;
  std::u16string text;
  va_list args;
  va_start(args, format);
  const int n = FormatWideV(&text, format, args);
  va_end(args);
  if (n < 0) return;
  // The finished text is passed as an argument and not as the format, so a percent sign in it is
  // not interpreted. 2045 milliseconds split into 2 and 45, and the padding to three digits makes
  // this "2.045".
  Tracer::Trace(tracer, "PerfTracer::TraceTimeTaken", __LINE__, TRACE_LEVEL_PERF, category_, true,
                u"%s Time taken: %lld.%03lld secs", text.c_str(), static_cast<long long>(elapsed / 1000),
                static_cast<long long>(elapsed % 1000));
}
