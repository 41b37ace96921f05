#include "utilities/core/tracer.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "commandlineflags/flags.h"
#include "platform/code_page.h"
#include "platform/known_folders.h"
#include "platform/memory_stream.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/system_time.h"
#include "platform/wide_text.h"
#include "platform/win_format.h"
#include "utilities/core/critical_section.h"
#include "utilities/core/holders.h"
#include "utilities/core/shared_file_handle.h"
#include "utilities/core/task_mem_text.h"

DEFINE_bool(morva_break_on_level_error, false, u"Breaks in Trace when error level is LEVEL_ERROR");
DEFINE_bool(use_common_appdata_directory_for_tracing, false,
            u"If true, CSIDL_COMMON_APPDATA directory is used for tracing. Else CSIDL_LOCAL_APPDATA will be used.");

namespace {

constexpr char16_t kSettingsKey[] = u"Software\\Vorlix\\Vorlix Calvane Migration\\Tracing";
constexpr char16_t kProductKey[] = u"Software\\Vorlix\\Vorlix Calvane Migration";
constexpr unsigned kDefaultLevelMask = 7;
constexpr unsigned kDefaultCategoryMask = 0x7FFFFFFF;
constexpr unsigned kDefaultDaysToKeep = 31;
constexpr unsigned kDefaultMaxFileSize = 0x2000000;
constexpr size_t kLineUnits = 2048;
constexpr size_t kLineBytes = 3072;
constexpr size_t kRawMessageUnits = 2044;
constexpr size_t kStreamChunk = 2047;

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

int BitIndex(unsigned single_bit) {
  int index = 0;
  while ((single_bit >> index) != 1u) ++index;
  return index;
}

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
  return IsSingleBit(category) ? kCategoryNames[BitIndex(category)] : u"Invalid";
}

// A tracer process is attached when /proc/self/status shows a TracerPid.
bool DetectDebugger() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 10, "TracerPid:") == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
  }
  return false;
}

class SystemTraceClock : public TraceClock {
 public:
  TraceTime Now() override {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local;
    localtime_r(&ts.tv_sec, &local);
    return TraceTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                     local.tm_sec, static_cast<int>(ts.tv_nsec / 1000000),
                     static_cast<int>(local.tm_gmtoff / 60)};
  }
};

SystemTraceClock g_system_clock;
Tracer* g_tracer = nullptr;
thread_local const char16_t* t_context = nullptr;

void WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // write errors on the trace file are ignored
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

// The UTF-8 form of a line, cut at a character boundary so that it and its
// final "\r\n" stay within the byte limit.
std::string LineToUtf8(const std::u16string& line) {
  std::string utf8 = Utf16ToUtf8(line);
  if (utf8.size() <= kLineBytes) return utf8;
  size_t cut = kLineBytes - 2;
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  utf8.resize(cut);
  utf8 += "\r\n";
  return utf8;
}

}  // namespace

struct Tracer::Impl {
  CriticalSection lock;
  RefPtr<SharedFileHandle> current_file;
  bool enabled = false;
  unsigned level_masks[32];
  unsigned category_mask = 0;
  unsigned days_to_keep = 0;
  std::u16string current_path;
  std::u16string program_name;
  uint32_t file_date = 0;
  unsigned max_file_size = kDefaultMaxFileSize;
  bool debug_break_on_assert = false;
  bool debugger_attached = false;
  TraceClock* clock = &g_system_clock;

  Impl() {
    for (auto& mask : level_masks) mask = kDefaultLevelMask;
  }

  HRESULT ReadSettings();
  HRESULT Initialize();
  HRESULT GetLogFile(RefPtr<SharedFileHandle>* out);
  HRESULT OpenNewLogFile(const TraceTime& now);
  HRESULT DeleteOldLogFiles(const std::u16string& folder, const TraceTime& now);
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
  enabled = read(u"Enabled", 1) != 0;
  const DWORD level = read(u"Level", kDefaultLevelMask);
  for (int i = 0; i < 32; ++i) level_masks[i] = read(kCategoryNames[i], level);
  category_mask = read(u"Categories", kDefaultCategoryMask);
  if (category_mask == 0) category_mask = kDefaultCategoryMask;
  days_to_keep = read(u"LogFilesToKeepDays", kDefaultDaysToKeep);
  if (days_to_keep == 0) days_to_keep = 1;
  max_file_size = read(u"MaxLogFileSize", kDefaultMaxFileSize);
  if (max_file_size == 0) max_file_size = kDefaultMaxFileSize;
  DWORD break_on_assert = 0;
  if (SUCCEEDED(RegQueryDwordValue(key, u"DebugBreakOnAssert", &break_on_assert))) {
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
    std::string file = exe.substr(exe.rfind('/') + 1);
    file = file.substr(0, file.find('.'));
    if (!file.empty()) program_name = Utf8ToUtf16(file);
  }
  debugger_attached = DetectDebugger();
  return S_OK;
}

HRESULT Tracer::Impl::DeleteOldLogFiles(const std::u16string& folder, const TraceTime& now) {
  const int64_t today = DaysFromCivil(now.year, static_cast<unsigned>(now.month), static_cast<unsigned>(now.day));
  int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(today - static_cast<int64_t>(days_to_keep), &year, &month, &day);
  std::string limit;
  FormatNarrow(&limit, "Trace-%4d-%02d-%02d-24", static_cast<int>(year), static_cast<int>(month),
               static_cast<int>(day));
  const std::string folder_utf8 = Utf16ToUtf8(folder);
  DIR* dir = opendir(folder_utf8.c_str());
  if (dir == nullptr) return errno == ENOENT || errno == ENOTDIR ? S_OK : HresultFromLastErrno();
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (fnmatch("Trace-\?\?\?\?-\?\?-\?\?-*.log", name, FNM_CASEFOLD) != 0) continue;
    const std::string path = JoinPath(folder_utf8, name);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (strcasecmp(name, limit.c_str()) <= 0) unlink(path.c_str());
  }
  closedir(dir);
  return S_OK;
}

HRESULT Tracer::Impl::OpenNewLogFile(const TraceTime& now) {
  char16_t base[260];
  HRESULT hr = GetLogFolder(base);
  if (FAILED(hr)) return hr;
  const std::u16string folder = JoinPath(base, program_name);
  hr = CreateDirectoryRecursive(folder.c_str());
  if (FAILED(hr)) return hr;
  DeleteOldLogFiles(folder, now);
  std::u16string name;
  FormatWide(&name, u"Trace-%4d-%02d-%02d-%02d-%02d-%02d-p%d.log", now.year, now.month, now.day, now.hour,
             now.minute, now.second, static_cast<int>(GetCurrentProcessId()));
  const std::u16string path = JoinPath(folder, name);
  ScopedFileHandle file(open(Utf16ToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600));
  if (!file.IsValid()) return HresultFromLastErrno();
  static const char kBom[] = "\xEF\xBB\xBF";
  if (write(file.get(), kBom, 3) != 3) return E_FAIL;
  RefPtr<SharedFileHandle> shared;
  hr = SharedFileHandle::CreateInstance(&file, shared.Receive());
  if (FAILED(hr)) return hr;
  current_path = path;
  current_file = std::move(shared);
  file_date = static_cast<uint32_t>(now.year * 65536 + now.month * 256 + now.day);
  return S_OK;
}

HRESULT Tracer::Impl::GetLogFile(RefPtr<SharedFileHandle>* out) {
  CriticalSectionLock guard(lock);
  const TraceTime now = clock->Now();
  const uint32_t today = static_cast<uint32_t>(now.year * 65536 + now.month * 256 + now.day);
  bool keep = false;
  if (current_file && today <= file_date) {
    struct stat st;
    if (fstat(current_file->get(), &st) != 0) return HresultFromLastErrno();
    keep = static_cast<uint64_t>(st.st_size) <= max_file_size;
  }
  if (!keep) {
    const HRESULT hr = OpenNewLogFile(now);
    if (FAILED(hr)) return hr;
  }
  if (!current_file) return E_FAIL;
  out->Assign(current_file.get());
  return S_OK;
}

Tracer::~Tracer() { delete impl_; }

void Tracer::SetClock(TraceClock* clock) { impl_->clock = clock != nullptr ? clock : &g_system_clock; }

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
  g_tracer = tracer;
  return S_OK;
}

void DestroyGlobalTracer() {
  Tracer* tracer = g_tracer;
  g_tracer = nullptr;
  delete tracer;
}

Tracer* GetGlobalTracer() { return g_tracer; }

bool Tracer::IsEnabled(const Tracer* tracer, unsigned level, unsigned category) {
  if (tracer == nullptr || !tracer->impl_->enabled || !IsSingleBit(category)) return false;
  if ((tracer->impl_->category_mask & category) == 0) return false;
  return level == 0 || (level & tracer->impl_->level_masks[BitIndex(category)]) != 0;
}

void Tracer::Trace(Tracer* tracer, const char* function, int line, unsigned level, unsigned category,
                   bool allow_break, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  TraceV(tracer, function, line, level, category, allow_break, format, args);
  va_end(args);
}

void Tracer::TraceV(Tracer* tracer, const char* function, int line, unsigned level, unsigned category,
                    bool allow_break, const char16_t* format, va_list args) {
  if (tracer == nullptr || function == nullptr || format == nullptr || !IsEnabled(tracer, level, category)) return;
  Impl* impl = tracer->impl_;
  const TraceTime now = impl->clock->Now();
  const int offset_hours = now.utc_offset_minutes / 60;
  const int offset_minutes = (now.utc_offset_minutes < 0 ? -now.utc_offset_minutes : now.utc_offset_minutes) % 60;
  std::u16string text;
  text.reserve(256);
  const int prefix = FormatWide(&text, u"%4d-%02d-%02dT%02d:%02d:%02d.%03d%+03d:%02d %4x %s:%s %s!%S @ %d (%s)> ",
                                now.year, now.month, now.day, now.hour, now.minute, now.second, now.millisecond,
                                offset_hours, offset_minutes, GetCurrentThreadId(), LevelLetter(level),
                                CategoryName(category), impl->program_name.c_str(), function,
                                static_cast<int>(static_cast<uint16_t>(line)), t_context != nullptr ? t_context : u"");
  if (prefix < 0 || text.size() > kLineUnits - 3) return;  // a prefix that does not fit drops the line
  if (FormatWideV(&text, format, args) < 0) return;
  if (text.size() > kLineUnits - 3) text.resize(kLineUnits - 3);
  text += u"\r\n";
  WriteLine(tracer, LineToUtf8(text).c_str());
  if (allow_break && impl->debug_break_on_assert && impl->debugger_attached &&
      (level == TRACE_LEVEL_FATAL || (level == TRACE_LEVEL_ERROR && FLAGS_morva_break_on_level_error))) {
    raise(SIGTRAP);
  }
}

void Tracer::TraceRaw(Tracer* tracer, unsigned level, unsigned category, const char16_t* format, ...) {
  if (tracer == nullptr || format == nullptr || !IsEnabled(tracer, level, category)) return;
  std::u16string text;
  va_list args;
  va_start(args, format);
  const int n = FormatWideV(&text, format, args);
  va_end(args);
  if (n < 0) return;
  if (text.size() > kRawMessageUnits - 1) text.resize(kRawMessageUnits - 1);
  text += u"\r\n";
  WriteLine(tracer, LineToUtf8(text).c_str());
}

namespace {

// Writes bytes as given: to an attached debugger and to the current file.
void WriteBytes(Tracer* tracer, const char* bytes, size_t length) {
  RefPtr<SharedFileHandle> file;
  if (FAILED(tracer->impl()->GetLogFile(&file))) return;
  if (tracer->impl()->debugger_attached) WriteAll(STDERR_FILENO, bytes, length);
  WriteAll(file->get(), bytes, length);
}

}  // namespace

void Tracer::WriteLine(Tracer* tracer, const char* text) {
  if (tracer == nullptr || text == nullptr) return;
  WriteBytes(tracer, text, std::strlen(text));
}

void Tracer::TraceStream(unsigned level, unsigned category, MemoryStream* stream) {
  Tracer* tracer = g_tracer;
  if (stream == nullptr || !IsEnabled(tracer, level, category)) return;
  if (FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr))) return;
  char chunk[kStreamChunk];
  for (;;) {
    uint32_t read = 0;
    const HRESULT hr = stream->Read(chunk, kStreamChunk, &read);
    if (FAILED(hr)) return;  // a failing read stops without the line end
    if (hr != S_OK || read == 0) break;
    WriteBytes(tracer, chunk, read);
  }
  WriteBytes(tracer, "\r\n", 2);
}

HRESULT GetTraceFilePath(char16_t** out) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr) return E_INVALIDARG;
  Tracer* tracer = g_tracer;
  if (tracer == nullptr) return E_FAIL;
  CriticalSectionLock guard(tracer->impl()->lock);
  return CoTaskMemStrDup(tracer->impl()->current_path.c_str(), out);
}

HRESULT GetLogFolder(char16_t path[260]) {
  if (path == nullptr) return E_INVALIDARG;
  path[0] = 0;
  std::u16string folder;
  RegistryKey key;
  if (RegistryKey::Open(RegistryRoot::kCurrentUser, kProductKey, &key) == ERROR_SUCCESS) {
    key.QueryString(u"LogFolder", &folder);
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
  struct stat st;
  if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return S_OK;
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i != p.size() && p[i] != '/') continue;
    if (mkdir(p.substr(0, i).c_str(), 0700) != 0 && errno != EEXIST) return HresultFromLastErrno();
  }
  return S_OK;
}

HRESULT CheckDirectoryExists(const char16_t* path) {
  if (path == nullptr) return E_INVALIDARG;
  struct stat st;
  if (stat(Utf16ToUtf8(path).c_str(), &st) == 0) return S_OK;
  if (errno == ENOENT || errno == ENOTDIR) return S_FALSE;
  return HresultFromLastErrno();
}

TraceContextScope::TraceContextScope(const char16_t* context) : previous_(t_context) { t_context = context; }
TraceContextScope::~TraceContextScope() { t_context = previous_; }

void ReportAssertionFailure(const char* function, const char* source_path, const char* line_text,
                            const char* message) {
  Tracer* tracer = g_tracer;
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
  WriteAll(STDERR_FILENO, text.data(), text.size());
  if (tracer != nullptr && tracer->impl()->debug_break_on_assert) raise(SIGTRAP);
}
