// The scoped trace frame every fallible operation keeps on its stack: it holds
// the operation's result, the last line that succeeded and the failing line,
// traces "Enter." and the outcome, and produces the assertion text of a failure.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/trace_levels.h"

class FunctionFrame {
 public:
  FunctionFrame(const char* function, const char* source_path, int line, unsigned category);
  ~FunctionFrame();
  FunctionFrame(const FunctionFrame&) = delete;
  FunctionFrame& operator=(const FunctionFrame&) = delete;

  void SetSucceeded(HRESULT hr, int line);
  void SetFailed(HRESULT hr, int line);
  // An expected failure passed on without an assertion.
  void SetFailedNoAssert(HRESULT hr, int line);
  // Takes a task-memory text that the outcome line shows beside the result.
  void SetErrorText(char16_t* taken);

  void DebugTraceError();
  // The record of a MAPI_E_EXTENDED_ERROR (may be null), traced at level E
  // and reported as an assertion. Defined with the MAPI helpers.
  void DebugTraceExtendedError(const struct MAPIERROR* error);
  // Counts the frame's outcome in the usage statistics under
  // "HR_0x<result>_<function>", every byte other than A-Z a-z 0-9 made "_".
  void AddFrameToCounterStat();

  HRESULT result() const { return result_; }
  const char* function() const { return function_; }
  unsigned category() const { return category_; }
  uint16_t last_successful_line() const { return last_successful_line_; }
  int16_t failure_line() const { return failure_line_; }

 private:
  HRESULT result_ = S_OK;
  uint16_t last_successful_line_;
  int16_t failure_line_ = 0;
  const char* function_;
  const char* source_path_;
  unsigned category_;
  char16_t* error_text_ = nullptr;
};

// Elapsed time on the monotonic high-resolution counter.
class PerfTimer {
 public:
  HRESULT Initialize();
  void Start();
  // Starts at an earlier (or later) reading of the high-resolution counter.
  void StartAt(int64_t counter) { start_ = counter; }
  // 0x8007139F when the timer was never initialised.
  HRESULT GetElapsedMilliseconds(int64_t* elapsed) const;

 private:
  int64_t ticks_per_millisecond_ = 0;
  int64_t start_ = 0;
};

// Traces "<text> Time taken: s.mmm secs" at the performance level.
class PerfTracer {
 public:
  explicit PerfTracer(unsigned category);
  void TraceTimeTaken(const char16_t* format, ...);
  PerfTimer& timer() { return timer_; }
  const PerfTimer& timer() const { return timer_; }

 private:
  unsigned category_;
  PerfTimer timer_;
};

// The shape of an operation: open the frame, test each argument and each call,
// leave at the first failure with the frame's result.
#define FRAME_BEGIN(name, category) FunctionFrame frame_((name), __FILE__, __LINE__, (category))

#define FRAME_CHECK_ARG(condition)                 \
  do {                                             \
    if (!(condition)) {                            \
      frame_.SetFailed(E_INVALIDARG, __LINE__);    \
      return frame_.result();                      \
    }                                              \
    frame_.SetSucceeded(S_OK, __LINE__);           \
  } while (0)

#define FRAME_CHECK_HR(expression)                 \
  do {                                             \
    const HRESULT frame_hr_ = (expression);        \
    if (FAILED(frame_hr_)) {                       \
      frame_.SetFailed(frame_hr_, __LINE__);       \
      return frame_.result();                      \
    }                                              \
    frame_.SetSucceeded(frame_hr_, __LINE__);      \
  } while (0)

#define FRAME_CHECK_HR_NO_ASSERT(expression)          \
  do {                                                \
    const HRESULT frame_hr_ = (expression);           \
    if (FAILED(frame_hr_)) {                          \
      frame_.SetFailedNoAssert(frame_hr_, __LINE__);  \
      return frame_.result();                         \
    }                                                 \
    frame_.SetSucceeded(frame_hr_, __LINE__);         \
  } while (0)

#define FRAME_FAIL(hr)                     \
  do {                                     \
    frame_.SetFailed((hr), __LINE__);      \
    return frame_.result();                \
  } while (0)

#define FRAME_FAIL_NO_ASSERT(hr)                \
  do {                                          \
    frame_.SetFailedNoAssert((hr), __LINE__);   \
    return frame_.result();                     \
  } while (0)

#define FRAME_SUCCEEDED(hr) frame_.SetSucceeded((hr), __LINE__)
#define FRAME_RETURN() return frame_.result()
