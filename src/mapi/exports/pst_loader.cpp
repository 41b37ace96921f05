// Opening a PST: the provider module is loaded from this library's own
// folder the first time and kept loaded (its stores live in it).
#include <dlfcn.h>

#include <mutex>
#include <string>

#include "mapi/exports/mapi_export.h"
#include "mapi/exports/mapi_trace.h"
#include "mapi/exports/mapi_trace_line.h"
#include "mapi/pst/pst_provider.h"

namespace {

// The provider module outlives this library (it is never unloaded): its
// sink, which points into this library, is taken back when this library
// goes.
struct ProviderSink {
  PSTSetTraceSinkFn set = nullptr;
  ~ProviderSink() {
    if (set != nullptr) set(nullptr);
  }
};
ProviderSink g_provider_sink;

HRESULT LoadProvider(MSProviderInitFn* init) {
  static std::mutex lock;
  static MSProviderInitFn loaded = nullptr;
  std::lock_guard<std::mutex> guard(lock);
  if (loaded == nullptr) {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&LoadProvider), &self) == 0 || self.dli_fname == nullptr) return E_FAIL;
    std::string folder = self.dli_fname;
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
    const std::string module = folder + "/" + kPstProviderModule;
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      MapiTrace("The PST provider %s could not be loaded: %s", module.c_str(), dlerror());
      return MAPI_E_NOT_FOUND;
    }
    loaded = reinterpret_cast<MSProviderInitFn>(dlsym(handle, "MSProviderInit"));
    if (loaded == nullptr || dlsym(handle, "PSTServiceEntry") == nullptr) {
      MapiTrace("The PST provider %s lacks its entry points", module.c_str());
      loaded = nullptr;
      return MAPI_E_NOT_FOUND;
    }
    // The provider keeps a sink of its own: its lines (damaged parts of a
    // file among them) go on through this library's sink to the host.
    g_provider_sink.set = reinterpret_cast<PSTSetTraceSinkFn>(dlsym(handle, "PSTSetTraceSink"));
    if (g_provider_sink.set != nullptr) g_provider_sink.set(&MapiTraceLine);
  }
  *init = loaded;
  return S_OK;
}

}  // namespace

extern "C" VX_EXPORT HRESULT OpenPstMsgStore(ULONG count, const SPropValue* section, ULONG flags,
                                             IMsgStore** store) {
  if (store == nullptr) return MAPI_E_INVALID_PARAMETER;
  *store = nullptr;
  MSProviderInitFn init = nullptr;
  HRESULT hr = LoadProvider(&init);
  if (FAILED(hr)) return hr;
  IMSProvider* provider = nullptr;
  if (FAILED(hr = init(kPstProviderVersion, &provider))) return hr;
  hr = provider->Logon(count, section, flags, store);
  provider->Release();
  return hr;
}
