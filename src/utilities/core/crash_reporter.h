// Crash reporting: a fatal signal on a thread that runs under the translator
// is reported to the process's crash reporter, which has a dump written into
// the temporary folder and starts the crash-report sender; then the process
// ends. A signal cannot become a C++ exception, so the report is made from
// the signal handler instead of from a catch point, and nobody carries on.
// C++ exceptions that reach the entry's or a worker's catch-all are traced.
#pragma once

#include <atomic>

#include "platform/crash_dump_handler.h"
#include "platform/fatal_signals.h"
#include "platform/hresult.h"
#include "utilities/core/critical_section.h"

// One per process, owned by the program entry and published for the hooks.
class CrashReporter {
 public:
  CrashReporter() = default;
  // Unpublishes the reporter and removes the signal handling, waits until
  // no report of another thread is still using the handler, then destroys
  // the handler.
  ~CrashReporter();
  CrashReporter(const CrashReporter&) = delete;
  CrashReporter& operator=(const CrashReporter&) = delete;

  // Creates the dump handler for the temporary folder and catches the fatal
  // signals, once: later calls do nothing. E_FAIL when the temporary folder
  // is unknown, E_OUTOFMEMORY when the handler cannot be made.
  HRESULT Install();
  CrashDumpHandler* handler() const { return handler_.load(); }

 private:
  CriticalSection lock_;
  std::atomic<CrashDumpHandler*> handler_{nullptr};
  bool signals_installed_ = false;
};

// The reporter the hooks use (null: none).
void PublishCrashReporter(CrashReporter* reporter);
CrashReporter* GetPublishedCrashReporter();

using StructuredExceptionHook = void (*)(ExceptionPointers* pointers);
using UncaughtExceptionHook = void (*)(const char* function, const char* source_path, int line);
// The entry sets them to OnStructuredException and OnUncaughtException.
void SetStructuredExceptionHook(StructuredExceptionHook hook);
void SetUncaughtExceptionHook(UncaughtExceptionHook hook);

// Call the hooks when they are set.
void ReportStructuredException(ExceptionPointers* pointers);
void ReportUncaughtException(const char* function, const char* source_path, int line);

// Ignores breakpoints and single steps; otherwise has the published
// reporter's handler write a dump.
void OnStructuredException(ExceptionPointers* pointers);
// Traces "Uncaught C++ exception thrown." at the fatal level; no dump.
void OnUncaughtException(const char* function, const char* source_path, int line);

// The translator: reports the fault; the process ends when it returns.
void TranslateStructuredException(uint32_t code, ExceptionPointers* pointers);

// Puts the calling thread under the translator, with an alternate signal
// stack so that a stack overflow is reported too; the destructor restores
// the thread's previous translator and stack.
class ScopedSeTranslator {
 public:
  ScopedSeTranslator();
  ~ScopedSeTranslator();
  ScopedSeTranslator(const ScopedSeTranslator&) = delete;
  ScopedSeTranslator& operator=(const ScopedSeTranslator&) = delete;

 private:
  AlternateSignalStack stack_;
  SeTranslatorFunction previous_;
};

// The handler's callbacks; context is the reporter. The filter lets a dump
// be written only when there is a reporter; after a dump was written the
// sender is started and true answered, otherwise false and nothing started.
bool CrashDumpFilter(void* context, ExceptionPointers* pointers);
bool OnCrashDumpWritten(const char* dump_folder, const char* dump_id, void* context, ExceptionPointers* pointers,
                        bool written);
