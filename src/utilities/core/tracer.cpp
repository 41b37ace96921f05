#include "utilities/core/tracer.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "utilities/commandlineflags/flags.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/known_folders.h"
#include "platform/memory_stream.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/system_time.h"
#include "platform/wide_text.h"
#include "platform/win_format.h"
#include "utilities/core/known_settings.h"
#include "utilities/core/peer_text.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/trace_file_writer.h"
#include "utilities/core/trace_line.h"

DEFINE_bool(morva_break_on_level_error, false, u"Breaks in Trace when error level is LEVEL_ERROR");
DEFINE_bool(use_common_appdata_directory_for_tracing, false,
            u"If true, CSIDL_COMMON_APPDATA directory is used for tracing. Else CSIDL_LOCAL_APPDATA will be used.");

// Lifetime and locking of the process-wide tracer, all in this file:
// - g_tracer is published with a release store once the tracer is fully set
//   up; its settings never change afterwards, so IsEnabled reads them without
//   a lock.
// - DestroyGlobalTracer unpublishes it, switches it off, closes its file and
//   retires it to a list that is never freed: a worker that loaded the pointer
//   just before (detached pool workers may still run) keeps a valid object
//   that writes nothing more.
// - Lines are formatted on the caller's thread without any lock; the file
//   and its locks belong to TraceFileWriter.

namespace {

constexpr const char16_t* kSettingsKey = kTraceLevelSetting.key_path;
constexpr unsigned kDefaultLevelMask = kTraceLevelSetting.default_dword;
constexpr unsigned kDefaultCategoryMask = kTraceCategoriesSetting.default_dword;
constexpr unsigned kDefaultDaysToKeep = kTraceDaysToKeepSetting.default_dword;
constexpr unsigned kDefaultMaxFileSize = kTraceMaxFileSizeSetting.default_dword;
constexpr size_t kLineUnits = TraceLine::kUnits;
constexpr size_t kRawMessageUnits = 2044;
constexpr size_t kStreamChunk = 2047;
constexpr uint32_t kFolderMode = 0700;

constexpr const char16_t* kCategoryNames[32] = {
    u"Generic",  u"Store",      u"Transport", u"Network",    u"Auth",       u"Xml",          u"Install",
    u"Sync",     u"Calendar",   u"Parser",    u"TaskSystem", u"FreeBusy",   u"NoAssert",     u"AddressBook",
    u"Contact",  u"UI",         u"Migration", u"Continuity", u"2WayCalendar", u"Email",      u"Shutdown",
    u"UsageStats", u"Task",     u"Sql",       u"Json",       u"Groups",     u"Unknown",      u"Unknown",
    u"Unknown",  u"PasswordSync", u"MoDbg",   u"QueryInterface",
};

// Windows errors that make the settings key unreadable in a way the tracer
// cannot start with; any other failure to open it means "use the defaults".
constexpr DWORD kFatalSettingsErrors[] = {6, 8, 14, 574, 779, 1001, 1131, 1158, 1450, 1451, 1452};

bool IsSingleBit(unsigned value) { return value != 0 && (value & (value - 1)) == 0; }

const char16_t* LevelLetter(unsigned level) {
  switch (level) {
    case 0: return u"A";
    case TRACE_LEVEL_FATAL: return u"F";
    case TRACE_LEVEL_ERROR: return u"E";
    case TRACE_LEVEL_WARNING: return u"W";
    case TRACE_LEVEL_INFO: return u"I";
    case TRACE_LEVEL_VERBOSE: return u"V";
    case TRACE_LEVEL_MORE_VERBOSE: return u"MV";
    case TRACE_LEVEL_PERF: return u"P";
    case TRACE_LEVEL_SECURE: return u"SEC";
    default: return u"?";
  }
}

const char16_t* CategoryName(unsigned category) {
  return IsSingleBit(category) ? kCategoryNames[std::countr_zero(category)] : u"Invalid";
}

// A tracer process is attached when /proc/self/status shows a TracerPid.
bool DetectDebugger() {
  std::string status;
  if (ReadWholeFile("/proc/self/status", &status) != 0) return false;
  const size_t at = status.find("\nTracerPid:");
  return at != std::string::npos && std::strtol(status.c_str() + at + 11, nullptr, 10) != 0;
}

// Local time from the real-time clock. The broken-down time is worked out
// once a second per thread: localtime_r takes a process-wide lock.
class SystemTraceClock : public TraceClock {
 public:
  TraceTime Now() override {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    thread_local time_t cached_second = -1;
    thread_local TraceTime cached{};
    if (ts.tv_sec != cached_second) {
      tm local;
      localtime_r(&ts.tv_sec, &local);
      cached = TraceTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                         local.tm_sec, 0, static_cast<int>(local.tm_gmtoff / 60)};
      cached_second = ts.tv_sec;
    }
    TraceTime now = cached;
    now.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return now;
  }
};

SystemTraceClock g_system_clock;
std::atomic<Tracer*> g_tracer{nullptr};
thread_local const char16_t* t_context = nullptr;

// Retired tracers, linked through Impl::next_retired; never freed.
std::mutex g_retired_lock;
Tracer* g_retired = nullptr;

// The calling thread's id, asked of the system once per thread (and again in
// a forked child, whose thread has a new id).
std::atomic<uint32_t> g_fork_generation{0};
void OnForkChild() { g_fork_generation.fetch_add(1, std::memory_order_relaxed); }

uint32_t CachedThreadId() {
  static const bool registered = pthread_atfork(nullptr, nullptr, OnForkChild) == 0;
  (void)registered;
  thread_local uint32_t id = 0;
  thread_local uint32_t generation = UINT32_MAX;
  const uint32_t current = g_fork_generation.load(std::memory_order_relaxed);
  if (generation != current) {
    id = GetCurrentThreadId();
    generation = current;
  }
  return id;
}

// Each thread builds its lines here: no heap on the trace path.
struct ThreadLineBuffers {
  TraceLine line;
  std::u16string message;
};
thread_local ThreadLineBuffers t_buffers;

}  // namespace

struct Tracer::Impl {
  // Set before the tracer is published, read without a lock.
  std::atomic<bool> enabled{false};
  unsigned level_masks[32];
  unsigned category_mask = 0;
  unsigned days_to_keep = 0;
  std::u16string program_name;
  unsigned max_file_size = kDefaultMaxFileSize;
  bool debug_break_on_assert = false;
  bool debugger_attached = false;
  std::atomic<TraceClock*> clock{&g_system_clock};
  TraceFileWriter writer;
  Tracer* next_retired = nullptr;  // guarded by g_retired_lock

  Impl() {
    for (auto& mask : level_masks) mask = kDefaultLevelMask;
  }

  HRESULT ReadSettings();
  HRESULT Initialize();
  void Retire();
  void SetDefaults() {
    enabled = true;
    for (auto& mask : level_masks) mask = kDefaultLevelMask;
    category_mask = kDefaultCategoryMask;
    days_to_keep = kDefaultDaysToKeep;
    max_file_size = kDefaultMaxFileSize;
  }
};

HRESULT RegQueryDwordValue(const RegistryKey& key, const char16_t* name, DWORD* out) {
  if (out != nullptr) *out = 0;
  if (name == nullptr || out == nullptr) return E_INVALIDARG;
  const DWORD error = key.QueryDword(name, out);
  return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

HRESULT Tracer::Impl::ReadSettings() {
  RegistryKey key;
  const DWORD error = RegistryKey::Open(RegistryRoot::kCurrentUser, kSettingsKey, &key);
  if (error != ERROR_SUCCESS) {
    for (const DWORD fatal : kFatalSettingsErrors) {
      if (error == fatal) return HRESULT_FROM_WIN32(error);
    }
    SetDefaults();
    return S_OK;
  }
  // A value that is missing, unreadable or of another type counts as absent.
  const auto read = [&key](const char16_t* name, DWORD fallback) {
    DWORD value = 0;
    return SUCCEEDED(RegQueryDwordValue(key, name, &value)) ? value : fallback;
  };
  const auto read_setting = [&read](const KnownSetting& setting) {
    return read(setting.value_name, setting.default_dword);
  };
  enabled = read_setting(kTraceEnabledSetting) != 0;
  const DWORD level = read_setting(kTraceLevelSetting);
  for (int i = 0; i < 32; ++i) level_masks[i] = read(kCategoryNames[i], level);
  category_mask = read_setting(kTraceCategoriesSetting);
  if (category_mask == 0) category_mask = kDefaultCategoryMask;
  days_to_keep = read_setting(kTraceDaysToKeepSetting);
  if (days_to_keep == 0) days_to_keep = 1;
  max_file_size = read_setting(kTraceMaxFileSizeSetting);
  if (max_file_size == 0) max_file_size = kDefaultMaxFileSize;
  DWORD break_on_assert = 0;
  if (SUCCEEDED(RegQueryDwordValue(key, kTraceDebugBreakOnAssertSetting.value_name, &break_on_assert))) {
    debug_break_on_assert = break_on_assert != 0;
  }
  return S_OK;
}

HRESULT Tracer::Impl::Initialize() {
  const HRESULT hr = ReadSettings();
  if (FAILED(hr)) return hr;
  std::string exe;
  program_name = u"unknown";
  if (SUCCEEDED(GetProgramPath(&exe))) {
    std::string file_name = exe.substr(exe.rfind('/') + 1);
    file_name = file_name.substr(0, file_name.find('.'));
    if (!file_name.empty()) program_name = Utf8ToUtf16(file_name);
  }
  debugger_attached = DetectDebugger();
  writer.Configure(TraceFileWriter::Settings{program_name, days_to_keep, max_file_size});
  return S_OK;
}

void Tracer::Impl::Retire() {
  enabled.store(false, std::memory_order_relaxed);
  writer.Close();
}

Tracer::~Tracer() { delete impl_; }

void Tracer::SetClock(TraceClock* clock) { impl_->clock.store(clock != nullptr ? clock : &g_system_clock); }

HRESULT CreateGlobalTracer() {
  auto* impl = new (std::nothrow) Tracer::Impl;
  if (impl == nullptr) return E_OUTOFMEMORY;
  auto* tracer = new (std::nothrow) Tracer(impl);
  if (tracer == nullptr) {
    delete impl;
    return E_OUTOFMEMORY;
  }
  const HRESULT hr = impl->Initialize();
  if (FAILED(hr)) {
    delete tracer;
    return hr;
  }
  g_tracer.store(tracer, std::memory_order_release);
  return S_OK;
}

void DestroyGlobalTracer() {
  Tracer* tracer = g_tracer.exchange(nullptr, std::memory_order_acq_rel);
  if (tracer == nullptr) return;
  tracer->impl()->Retire();
  std::lock_guard<std::mutex> guard(g_retired_lock);
  tracer->impl()->next_retired = g_retired;
  g_retired = tracer;
}

Tracer* GetGlobalTracer() { return g_tracer.load(std::memory_order_acquire); }

bool Tracer::IsEnabled(const Tracer* tracer, unsigned level, unsigned category) {
  if (tracer == nullptr || !IsSingleBit(category)) return false;
  const Impl* impl = tracer->impl_;
  if (!impl->enabled.load(std::memory_order_relaxed) || (impl->category_mask & category) == 0) return false;
  return level == 0 || (level & impl->level_masks[std::countr_zero(category)]) != 0;
}

void Tracer::Trace(Tracer* tracer, const char* function, int line, unsigned level, unsigned category,
                   bool allow_break, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  TraceV(tracer, function, line, level, category, allow_break, format, args);
  va_end(args);
}

namespace {

// Writes a piece as given: to an attached debugger and to the current file.
void WriteBytes(Tracer* tracer, const char* bytes, size_t length, const TraceTime& now) {
  Tracer::Impl* impl = tracer->impl();
  if (impl->debugger_attached) WriteAllToFile(STDERR_FILENO, bytes, length);
  impl->writer.Write(bytes, length, now);
}

// Fills the prefix "%4d-%02d-%02dT%02d:%02d:%02d.%03d%+03d:%02d %4x %s:%s %s!%S @ %d (%s)> "
// with the local time, its offset from UTC in hours and minutes, the thread,
// level, category, program, function, line and the thread's context.
void AppendPrefix(TraceLine* out, const TraceTime& now, const char16_t* level, const char16_t* category,
                  const std::u16string& program, const char* function, int line) {
  const int offset_hours = now.utc_offset_minutes / 60;
  const int offset_minutes = (now.utc_offset_minutes < 0 ? -now.utc_offset_minutes : now.utc_offset_minutes) % 60;
  out->AppendNumber(now.year, 4, ' ', false, 10);
  out->AppendChar(u'-');
  out->AppendNumber(now.month, 2, '0', false, 10);
  out->AppendChar(u'-');
  out->AppendNumber(now.day, 2, '0', false, 10);
  out->AppendChar(u'T');
  out->AppendNumber(now.hour, 2, '0', false, 10);
  out->AppendChar(u':');
  out->AppendNumber(now.minute, 2, '0', false, 10);
  out->AppendChar(u':');
  out->AppendNumber(now.second, 2, '0', false, 10);
  out->AppendChar(u'.');
  out->AppendNumber(now.millisecond, 3, '0', false, 10);
  out->AppendNumber(offset_hours, 3, '0', true, 10);
  out->AppendChar(u':');
  out->AppendNumber(offset_minutes, 2, '0', false, 10);
  out->AppendChar(u' ');
  out->AppendNumber(CachedThreadId(), 4, ' ', false, 16);
  out->AppendChar(u' ');
  out->AppendText(level);
  out->AppendChar(u':');
  out->AppendText(category);
  out->AppendChar(u' ');
  out->AppendText(program);
  out->AppendChar(u'!');
  out->AppendUtf8(function);
  out->AppendText(u" @ ");
  out->AppendNumber(static_cast<uint16_t>(line), 0, ' ', false, 10);
  out->AppendText(u" (");
  out->AppendText(t_context != nullptr ? t_context : u"");
  out->AppendText(u")> ");
}

// Breaks into a debugger that is still attached now: a break with none
// attached would end the process.
void BreakIntoDebugger() {
  if (DetectDebugger()) raise(SIGTRAP);
}

}  // namespace

void Tracer::TraceV(Tracer* tracer, const char* function, int line, unsigned level, unsigned category,
                    bool allow_break, const char16_t* format, va_list args) {
  if (tracer == nullptr || function == nullptr || format == nullptr || !IsEnabled(tracer, level, category)) return;
  Impl* impl = tracer->impl_;
  const TraceTime now = impl->clock.load()->Now();
  ThreadLineBuffers& buffers = t_buffers;
  TraceLine& text = buffers.line;
  text.Clear();
  AppendPrefix(&text, now, LevelLetter(level), CategoryName(category), impl->program_name, function, line);
  if (text.overflowed() || text.size() > kLineUnits - 3) return;  // a prefix that does not fit drops the line
  buffers.message.clear();
  if (FormatWideV(&buffers.message, format, args) < 0) return;
  text.Finish(buffers.message, kLineUnits - 3);
  const std::string_view bytes = text.Utf8();
  WriteBytes(tracer, bytes.data(), bytes.size(), now);
  // A fatal line usually comes just before the process ends: it must not be
  // left in the queue of a thread that is about to die with it.
  if (level == TRACE_LEVEL_FATAL) impl->writer.Flush();
  if (allow_break && impl->debug_break_on_assert && impl->debugger_attached &&
      (level == TRACE_LEVEL_FATAL || (level == TRACE_LEVEL_ERROR && FLAGS_morva_break_on_level_error))) {
    BreakIntoDebugger();
  }
}

void Tracer::TraceRaw(Tracer* tracer, unsigned level, unsigned category, const char16_t* format, ...) {
  if (tracer == nullptr || format == nullptr || !IsEnabled(tracer, level, category)) return;
  ThreadLineBuffers& buffers = t_buffers;
  buffers.message.clear();
  va_list args;
  va_start(args, format);
  const int n = FormatWideV(&buffers.message, format, args);
  va_end(args);
  if (n < 0) return;
  buffers.line.Clear();
  buffers.line.Finish(buffers.message, kRawMessageUnits - 1);
  const std::string_view bytes = buffers.line.Utf8();
  WriteBytes(tracer, bytes.data(), bytes.size(), tracer->impl_->clock.load()->Now());
}

void Tracer::WriteLine(Tracer* tracer, const char* text) {
  if (tracer == nullptr || text == nullptr) return;
  WriteBytes(tracer, text, std::strlen(text), tracer->impl_->clock.load()->Now());
}

void Tracer::TraceStream(unsigned level, unsigned category, MemoryStream* stream) {
  Tracer* tracer = GetGlobalTracer();
  if (stream == nullptr || !IsEnabled(tracer, level, category)) return;
  if (FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr))) return;
  TraceClock* clock = tracer->impl_->clock.load();
  char chunk[kStreamChunk];
  for (;;) {
    uint32_t read = 0;
    const HRESULT hr = stream->Read(chunk, kStreamChunk, &read);
    if (FAILED(hr)) return;  // a failing read stops without the line end
    if (hr != S_OK || read == 0) break;
    WriteBytes(tracer, chunk, read, clock->Now());
  }
  WriteBytes(tracer, "\r\n", 2, clock->Now());
}

void Tracer::TracePeerStream(unsigned level, unsigned category, MemoryStream* stream) {
  Tracer* tracer = GetGlobalTracer();
  if (stream == nullptr || !IsEnabled(tracer, level, category)) return;
  if (FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr))) return;
  // One byte more than is kept, so that the cut is noted.
  const uint64_t size = stream->GetSize();
  std::string text(static_cast<size_t>(std::min<uint64_t>(size, kPeerBodyMaxBytes + 1)), '\0');
  uint32_t read = 0;
  if (FAILED(stream->Read(text.data(), static_cast<uint32_t>(text.size()), &read))) return;
  text.resize(read);
  std::string traced = RedactPeerText(text, kPeerBodyMaxBytes);
  if (size > text.size()) traced += " (" + std::to_string(size) + " bytes in all)";
  traced += "\r\n";
  WriteBytes(tracer, traced.data(), traced.size(), tracer->impl_->clock.load()->Now());
}

HRESULT GetTraceFilePath(char16_t** out) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr) return E_INVALIDARG;
  Tracer* tracer = GetGlobalTracer();
  if (tracer == nullptr) return E_FAIL;
  return tracer->impl()->writer.CopyPath(out);
}

HRESULT GetLogFolder(char16_t path[260]) {
  if (path == nullptr) return E_INVALIDARG;
  path[0] = 0;
  std::u16string folder;
  RegistryKey key;
  if (RegistryKey::Open(RegistryRoot::kCurrentUser, kLogFolderSetting.key_path, &key) == ERROR_SUCCESS) {
    key.QueryString(kLogFolderSetting.value_name, &folder);
  }
  if (folder.empty()) {
    std::string base;
    const HRESULT hr = GetKnownFolderPath(FLAGS_use_common_appdata_directory_for_tracing
                                              ? KnownFolder::kCommonAppData
                                              : KnownFolder::kLocalAppData,
                                          &base);
    if (FAILED(hr)) return hr;
    const std::u16string wide_base = Utf8ToUtf16(base);
    CreateDirectoryRecursive(wide_base.c_str());
    folder = JoinPath(wide_base, u"Vorlix/Vorlix Calvane Migration/Tracing");
  }
  while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
  if (folder.size() >= 260) return E_FAIL;
  std::memcpy(path, folder.c_str(), (folder.size() + 1) * sizeof(char16_t));
  return S_OK;
}

HRESULT CreateDirectoryRecursive(const char16_t* path) {
  if (path == nullptr) return E_INVALIDARG;
  std::string p = Utf16ToUtf8(path);
  if (p.size() > 1040) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return E_INVALIDARG;
  // An existing path must be a folder: a file of that name is an error now
  // rather than a failure later, when something is created inside it.
  const int error = CreateDirectories(p, kFolderMode);
  if (error == ENOTDIR) return HRESULT_FROM_WIN32(ERROR_DIRECTORY);
  return error == 0 ? S_OK : HresultFromErrno(error);
}

HRESULT CheckDirectoryExists(const char16_t* path) {
  if (path == nullptr) return E_INVALIDARG;
  FileInfo info;
  const int error = GetFileSystem()->Stat(Utf16ToUtf8(path), true, &info);
  if (error == ENOTDIR || (error == 0 && info.kind == FileKind::kMissing)) return S_FALSE;
  return error == 0 ? S_OK : HresultFromErrno(error);
}

const char16_t* CurrentTraceContext() { return t_context; }

TraceContextScope::TraceContextScope(const char16_t* context) : previous_(t_context) { t_context = context; }
TraceContextScope::~TraceContextScope() { t_context = previous_; }

void ReportAssertionFailure(const char* function, const char* source_path, const char* line_text,
                            const char* message) {
  Tracer* tracer = GetGlobalTracer();
  const bool attached = tracer != nullptr ? tracer->impl()->debugger_attached : DetectDebugger();
  if (!attached) return;
  std::string text = "Assertion failure in: ";
  text += function != nullptr ? function : "";
  text += " [";
  text += source_path != nullptr ? source_path : "";
  text += " @ ";
  text += line_text != nullptr ? line_text : "";
  text += "]: ";
  text += message != nullptr ? message : "";
  text += "\n";
  WriteAllToFile(STDERR_FILENO, text.data(), text.size());
  if (tracer != nullptr && tracer->impl()->debug_break_on_assert) BreakIntoDebugger();
}
