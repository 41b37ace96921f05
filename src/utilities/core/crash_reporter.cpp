#include "utilities/core/crash_reporter.h"

#include <new>
#include <string>

#include "platform/known_folders.h"
#include "platform/sync.h"
#include "utilities/core/faultpost.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// Read from the signal handler: plain atomic operations only.
std::atomic<CrashReporter*> g_reporter{nullptr};
std::atomic<StructuredExceptionHook> g_structured_exception_hook{nullptr};
std::atomic<UncaughtExceptionHook> g_uncaught_exception_hook{nullptr};
// Reports between taking the published reporter and leaving its handler. A
// reporter that goes away waits until none is left, so a thread that faults
// during the teardown never uses a handler that is being destroyed.
std::atomic<uint32_t> g_reports_in_flight{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "counted from signal handlers");

class ReportInFlight {
 public:
  ReportInFlight() { g_reports_in_flight.fetch_add(1); }
  ~ReportInFlight() { g_reports_in_flight.fetch_sub(1); }
  ReportInFlight(const ReportInFlight&) = delete;
  ReportInFlight& operator=(const ReportInFlight&) = delete;
};

constexpr uint32_t kReportPollMilliseconds = 1;

}  // namespace

CrashReporter::~CrashReporter() {
  // Unpublished first: a report that starts from here on finds no reporter.
  // The order of these sequentially consistent operations makes sure that a
  // report that did find this reporter is counted before the wait below.
  CrashReporter* self = this;
  g_reporter.compare_exchange_strong(self, nullptr);
  if (signals_installed_) RemoveFatalSignalHandlers();
  CrashDumpHandler* handler = handler_.exchange(nullptr);
  // A report in flight ends within the handler's request wait (the process
  // usually ends with it), so this wait is bounded by that.
  while (g_reports_in_flight.load() != 0) SleepMilliseconds(kReportPollMilliseconds);
  delete handler;
}

HRESULT CrashReporter::Install() {
  FRAME_BEGIN("CrashReporter::Install", TRACE_CAT_GENERIC);
  CriticalSectionLock lock(lock_);
  if (handler_.load() != nullptr) FRAME_RETURN();
  std::string temp_folder;
  if (FAILED(GetKnownFolderPath(KnownFolder::kTemp, &temp_folder))) FRAME_FAIL(E_FAIL);
  PrepareFaultpostLaunch();
  CrashDumpHandler* handler = nullptr;
  try {
    handler = new CrashDumpHandler(temp_folder.c_str(), CrashDumpFilter, OnCrashDumpWritten, this);
  } catch (const std::bad_alloc&) {
    FRAME_FAIL(E_OUTOFMEMORY);
  }
  const HRESULT hr = InstallFatalSignalHandlers();
  if (FAILED(hr)) {
    delete handler;
    FRAME_FAIL(hr);
  }
  signals_installed_ = true;
  handler_.store(handler);
  FRAME_RETURN();
}

void PublishCrashReporter(CrashReporter* reporter) { g_reporter.store(reporter); }
CrashReporter* GetPublishedCrashReporter() { return g_reporter.load(); }

void SetStructuredExceptionHook(StructuredExceptionHook hook) { g_structured_exception_hook.store(hook); }
void SetUncaughtExceptionHook(UncaughtExceptionHook hook) { g_uncaught_exception_hook.store(hook); }

void ReportStructuredException(ExceptionPointers* pointers) {
  const StructuredExceptionHook hook = g_structured_exception_hook.load();
  if (hook != nullptr) hook(pointers);
}

void ReportUncaughtException(const char* function, const char* source_path, int line) {
  const UncaughtExceptionHook hook = g_uncaught_exception_hook.load();
  if (hook != nullptr) hook(function, source_path, line);
}

void OnStructuredException(ExceptionPointers* pointers) {
  if (pointers != nullptr && (pointers->exception_code == kExceptionBreakpoint ||
                              pointers->exception_code == kExceptionSingleStep)) {
    return;
  }
  const ReportInFlight in_flight;
  CrashReporter* reporter = g_reporter.load();
  CrashDumpHandler* handler = reporter != nullptr ? reporter->handler() : nullptr;
  if (handler != nullptr) handler->WriteDumpForException(pointers);
}

void OnUncaughtException(const char* function, const char* /*source_path*/, int line) {
  Tracer* tracer = GetGlobalTracer();
  if (Tracer::IsEnabled(tracer, TRACE_LEVEL_FATAL, TRACE_CAT_GENERIC)) {
    Tracer::Trace(tracer, function, line, TRACE_LEVEL_FATAL, TRACE_CAT_GENERIC, false,
                  u"Uncaught C++ exception thrown.");
  }
}

void TranslateStructuredException(uint32_t code, ExceptionPointers* pointers) {
  if (pointers != nullptr) pointers->exception_code = code;
  ReportStructuredException(pointers);
}

ScopedSeTranslator::ScopedSeTranslator() : previous_(SetSeTranslator(TranslateStructuredException)) {}

ScopedSeTranslator::~ScopedSeTranslator() { SetSeTranslator(previous_); }

bool CrashDumpFilter(void* context, ExceptionPointers* /*pointers*/) { return context != nullptr; }

bool OnCrashDumpWritten(const char* dump_folder, const char* dump_id, void* context, ExceptionPointers* /*pointers*/,
                        bool written) {
  if (dump_folder == nullptr || dump_id == nullptr || context == nullptr || dump_folder[0] == '\0' ||
      dump_id[0] == '\0') {
    return false;
  }
  // Without a dump the sender would only be handed a path to nothing.
  if (!written) return false;
  LaunchFaultpost(dump_folder, dump_id);
  return true;
}
