#include "utilities/core/tracer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/code_page.h"
#include "platform/known_folders.h"
#include "platform/wide_text.h"
#include "utilities/core/task_mem_text.h"

namespace {
Tracer* g_tracer = nullptr;
thread_local const char16_t* t_context = nullptr;
}  // namespace

HRESULT CreateGlobalTracer() { return E_NOTIMPL; }
void DestroyGlobalTracer() {}
Tracer* GetGlobalTracer() { return g_tracer; }
Tracer::~Tracer() = default;
void Tracer::SetClock(TraceClock*) {}

bool Tracer::IsEnabled(const Tracer* tracer, unsigned, unsigned) { return tracer != nullptr; }
void Tracer::Trace(Tracer*, const char*, int, unsigned, unsigned, bool, const char16_t*, ...) {}
void Tracer::TraceV(Tracer*, const char*, int, unsigned, unsigned, bool, const char16_t*, va_list) {}
void Tracer::TraceRaw(Tracer*, unsigned, unsigned, const char16_t*, ...) {}
void Tracer::TraceStream(unsigned, unsigned, MemoryStream*) {}
void Tracer::WriteLine(Tracer*, const char*) {}
HRESULT GetTraceFilePath(char16_t** out) {
  if (out != nullptr) *out = nullptr;
  return E_FAIL;
}

HRESULT GetLogFolder(char16_t path[260]) {
  if (path == nullptr) return E_INVALIDARG;
  path[0] = 0;
  std::string base;
  HRESULT hr = GetKnownFolderPath(KnownFolder::kLocalAppData, &base);
  if (FAILED(hr)) return hr;
  const std::u16string full = JoinPath(Utf8ToUtf16(base), u"Vorlix/Vorlix Calvane Migration/Tracing");
  if (full.size() >= 260) return E_FAIL;
  std::memcpy(path, full.c_str(), (full.size() + 1) * sizeof(char16_t));
  return S_OK;
}

HRESULT CreateDirectoryRecursive(const char16_t* path) {
  if (path == nullptr) return E_INVALIDARG;
  std::string p = Utf16ToUtf8(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return E_INVALIDARG;
  struct stat st;
  if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return S_OK;
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i != p.size() && p[i] != '/') continue;
    const std::string level = p.substr(0, i);
    if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return HresultFromLastErrno();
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

void ReportAssertionFailure(const char*, const char*, const char*, const char*) {}
