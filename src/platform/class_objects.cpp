/*
 * Keeps a process-wide list of loaded libraries with their DllGetClassObject functions and creates
 * objects through them. CoCreateInstance asks the libraries in the order they were registered,
 * gets a class factory from the first that knows the class, and lets it make the object. The
 * registry's lock guards the list only and is not held while library code runs.
 */
#include "platform/class_objects.h"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

struct Registry {
  std::mutex lock;
  std::vector<std::pair<void*, DllGetClassObjectFunction>> libraries;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();  // outlives every static destructor
  return *registry;
}

}  // namespace

HRESULT CoRegisterClassLibrary(void* library) {
  if (library == nullptr) return E_INVALIDARG;
  auto function = reinterpret_cast<DllGetClassObjectFunction>(::dlsym(library, "DllGetClassObject"));
  if (function == nullptr) return E_INVALIDARG;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  // One handle has one entry however often it is registered, so a single revoke removes it.
  for (const auto& entry : registry.libraries) {
    if (entry.first == library) return S_OK;
  }
  registry.libraries.emplace_back(library, function);
  return S_OK;
}

HRESULT CoRevokeClassLibrary(void* library) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto found = std::find_if(registry.libraries.begin(), registry.libraries.end(),
                            [library](const auto& entry) { return entry.first == library; });
  if (found == registry.libraries.end()) return S_FALSE;
  registry.libraries.erase(found);
  return S_OK;
}

HRESULT CoCreateInstance(REFCLSID clsid, void* outer, uint32_t context, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if ((context & CLSCTX_INPROC_SERVER) == 0) return E_INVALIDARG;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  // The functions are copied so that they are called without the lock; a library that itself calls
  // CoCreateInstance would otherwise block on the mutex its own thread holds.
  std::vector<DllGetClassObjectFunction> functions;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (const auto& entry : registry.libraries) functions.push_back(entry.second);
  }
  for (const DllGetClassObjectFunction function : functions) {
    void* object = nullptr;
    const HRESULT hr = function(&clsid, &IID_IClassFactory, &object);
    // Only this code passes the search on to the next library. Any other failure is returned at
    // once, even if a later library offers the class.
    if (hr == CLASS_E_CLASSNOTAVAILABLE) continue;
    if (FAILED(hr)) return hr;
    auto* factory = static_cast<IClassFactory*>(object);
    const HRESULT created = factory->CreateInstance(nullptr, iid, out);
    factory->Release();
    return created;
  }
  return REGDB_E_CLASSNOTREG;
}
