// The process-wide tracer: filters lines by level and category, prefixes them
// and appends them to a daily- and size-rolling UTF-8 trace file. Any thread
// may trace; a line is built on the caller's thread and handed to the file
// writer (trace_file_writer.h).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/trace_levels.h"

class Tracer;
class MemoryStream;

// The local time the tracer stamps lines and names files with; injectable so
// roll-over and deletion are tested without waiting.
struct TraceTime {
  int year, month, day, hour, minute, second, millisecond;
  int utc_offset_minutes;  // local minus UTC
};
class TraceClock {
 public:
  virtual ~TraceClock() = default;
  virtual TraceTime Now() = 0;
};

// Creates the process-wide tracer (settings read once from the registry).
HRESULT CreateGlobalTracer();
// Unpublishes the tracer, writes what is queued and closes its file. The
// object itself is kept, switched off, for threads that may still hold it.
void DestroyGlobalTracer();
Tracer* GetGlobalTracer();

class Tracer {
 public:
  static bool IsEnabled(const Tracer* tracer, unsigned level, unsigned category);
  static void Trace(Tracer* tracer, const char* function, int line, unsigned level, unsigned category,
                    bool allow_break, const char16_t* format, ...);
  static void TraceV(Tracer* tracer, const char* function, int line, unsigned level, unsigned category,
                     bool allow_break, const char16_t* format, va_list args);
  static void TraceRaw(Tracer* tracer, unsigned level, unsigned category, const char16_t* format, ...);
  // Copies a stream from its start into the trace file, then "\r\n".
  static void TraceStream(unsigned level, unsigned category, MemoryStream* stream);
  // The same for a stream a peer sent: at most kPeerBodyMaxBytes of it, with
  // every credential it may echo left out (peer_text.h).
  static void TracePeerStream(unsigned level, unsigned category, MemoryStream* stream);
  static void WriteLine(Tracer* tracer, const char* text);

  // Replaces the clock (tests); null restores the system clock.
  void SetClock(TraceClock* clock);

  struct Impl;
  explicit Tracer(Impl* impl) : impl_(impl) {}
  ~Tracer();
  Impl* impl() const { return impl_; }

 private:
  Impl* impl_;
};

// A task-memory copy of the current trace file's path.
HRESULT GetTraceFilePath(char16_t** out);

// The base folder of all log files: the "LogFolder" setting, or the local
// (or common) application-data folder + "/Vorlix/Vorlix Calvane Migration/Tracing".
HRESULT GetLogFolder(char16_t path[260]);
HRESULT CreateDirectoryRecursive(const char16_t* path);
class RegistryKey;
// Reads a DWORD value; another type gives 0x8007065D.
HRESULT RegQueryDwordValue(const RegistryKey& key, const char16_t* name, DWORD* out);
// S_OK when the path exists, S_FALSE when it does not.
HRESULT CheckDirectoryExists(const char16_t* path);

// The calling thread's context text (null without one).
const char16_t* CurrentTraceContext();

// Sets the calling thread's context text (shown in every line's prefix) for
// the scope's lifetime; the text must outlive the scope.
class TraceContextScope {
 public:
  explicit TraceContextScope(const char16_t* context);
  ~TraceContextScope();
  TraceContextScope(const TraceContextScope&) = delete;
  TraceContextScope& operator=(const TraceContextScope&) = delete;

 private:
  const char16_t* previous_;
};

// Debugger output of an assertion failure (never into the trace file).
void ReportAssertionFailure(const char* function, const char* source_path, const char* line_text,
                            const char* message);

// A line from inside an operation that keeps a FunctionFrame named frame_:
// traced under the frame's function name at the caller's line.
#define TRACE_FRAME(level, ...)                                                          \
  do {                                                                                   \
    Tracer* trace_tracer_ = GetGlobalTracer();                                           \
    if (Tracer::IsEnabled(trace_tracer_, (level), frame_.category()))                   \
      Tracer::Trace(trace_tracer_, frame_.function(), __LINE__, (level), frame_.category(), \
                    true, __VA_ARGS__);                                                  \
  } while (0)

// A line under an explicit function name and category.
#define TRACE_LINE(function, level, category, ...)                                       \
  do {                                                                                   \
    Tracer* trace_tracer_ = GetGlobalTracer();                                           \
    if (Tracer::IsEnabled(trace_tracer_, (level), (category)))                           \
      Tracer::Trace(trace_tracer_, (function), __LINE__, (level), (category), true, __VA_ARGS__); \
  } while (0)
