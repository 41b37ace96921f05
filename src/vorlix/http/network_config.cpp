/*
 * Keeps the candidate list, its detectors and the last working index in one state object behind
 * g_lock. Detect rebuilds the list: it asks the detectors in the order they were added, appends
 * the two fixed candidates and has RemoveDuplicateConfigs thin the result. Readers receive heap
 * copies that they own, so no pointer into the list gets out. The index is a position in the
 * current list, which is why Detect and Clear reset it.
 */
#include "vorlix/http/network_config.h"

#include <new>
#include <vector>

#include "utilities/core/critical_section.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

namespace {

struct NetworkConfigState {
  std::vector<std::unique_ptr<ProxyDetector>> detectors;
  std::vector<std::unique_ptr<Config>> configs;
  int32_t last_working_index = -1;
  bool initialized = false;
};

// Constant-initialised, so it is usable before any dynamic initialiser runs.
CriticalSection g_lock;

// Built on first use, so it does not depend on the order of static initialisers. Callers must hold
// g_lock while they use the reference.
NetworkConfigState& State() {
  static NetworkConfigState state;
  return state;
}

// One empty and one set text differ, two empty ones match; only two set texts reach the comparison
// that ignores case.
bool EqualOrBothEmpty(const std::u16string& first, const std::u16string& second) {
  if (first.empty() || second.empty()) return first.empty() && second.empty();
  return AreStringsEqualNoCase(first.c_str(), second.c_str());
}

// Call with g_lock held. Ownership passes in either case: if the vector cannot grow, the
// configuration is freed with the parameter.
HRESULT AppendConfig(std::unique_ptr<Config> config) {
  try {
    State().configs.push_back(std::move(config));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace

// The caller owns the copy and must delete it. Assigning the strings can throw; the partly filled
// copy is then deleted and *out stays null.
HRESULT Config::CopyTo(Config** out) const {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  Config* copy = new (std::nothrow) Config();
  if (copy == nullptr) return E_OUTOFMEMORY;
  try {
    *copy = *this;
  } catch (const std::bad_alloc&) {
    delete copy;
    return E_OUTOFMEMORY;
  }
  *out = copy;
  return S_OK;
}

HRESULT Config::IsEqual(const Config* other, bool* equal) const {
  if (equal != nullptr) *equal = false;
  if (other == nullptr || equal == nullptr) return E_INVALIDARG;
  *equal = auto_detect == other->auto_detect && EqualOrBothEmpty(pac_url, other->pac_url) &&
           EqualOrBothEmpty(proxy, other->proxy) && EqualOrBothEmpty(bypass, other->bypass);
  return S_OK;
}

CriticalSection& NetworkConfig::Lock() { return g_lock; }

HRESULT NetworkConfig::Add(ProxyDetector** detector) {
  FRAME_BEGIN("NetworkConfig::Add", TRACE_CAT_NETWORK);
  FRAME_CHECK_ARG(detector != nullptr && *detector != nullptr);
  CriticalSectionLock lock(g_lock);
  // The caller's pointer is cleared only after the insertion has worked; on E_OUTOFMEMORY the
  // caller still owns the detector.
  try {
    State().detectors.emplace_back(*detector);
  } catch (const std::bad_alloc&) {
    FRAME_FAIL(E_OUTOFMEMORY);
  }
  *detector = nullptr;
  FRAME_RETURN();
}

HRESULT NetworkConfig::Detect() {
  FRAME_BEGIN("NetworkConfig::Detect", TRACE_CAT_NETWORK);
  CriticalSectionLock lock(g_lock);
  NetworkConfigState& state = State();
  state.configs.clear();
  state.last_working_index = -1;
  for (const std::unique_ptr<ProxyDetector>& detector : state.detectors) {
    Config* found = nullptr;
    // A source that fails or has nothing to offer is passed over, so it cannot stop the whole
    // detection.
    if (FAILED(detector->Detect(&found)) || found == nullptr) continue;
    FRAME_CHECK_HR(AppendConfig(std::unique_ptr<Config>(found)));
  }
  // A default Config, with no proxy, no PAC URL and no auto-detection, stands for the direct
  // connection.
  std::unique_ptr<Config> direct(new (std::nothrow) Config());
  std::unique_ptr<Config> auto_detect(new (std::nothrow) Config());
  if (direct == nullptr || auto_detect == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  auto_detect->auto_detect = true;
  FRAME_CHECK_HR(AppendConfig(std::move(direct)));
  FRAME_CHECK_HR(AppendConfig(std::move(auto_detect)));
  FRAME_CHECK_HR(RemoveDuplicateConfigs());
  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Detected %d network configurations.", static_cast<int>(state.configs.size()));
  FRAME_RETURN();
}

HRESULT NetworkConfig::RemoveDuplicateConfigs() {
  // Detect already holds g_lock when it calls this, so the lock must let the same thread enter
  // again.
  CriticalSectionLock lock(g_lock);
  std::vector<std::unique_ptr<Config>>& configs = State().configs;
  size_t first = 0;
  while (first < configs.size()) {
    bool removed = false;
    // The order after the duplicate can change: [A, B, A, C, D] becomes [A, B, D, C]. If the
    // duplicate is itself the last, it is moved onto itself and pop_back drops it.
    for (size_t later = first + 1; later < configs.size() && !removed; ++later) {
      bool equal = false;
      const HRESULT hr = configs[first]->IsEqual(configs[later].get(), &equal);
      if (FAILED(hr)) return hr;
      if (!equal) continue;
      // The later one goes; the last configuration takes its place.
      configs[later] = std::move(configs.back());
      configs.pop_back();
      removed = true;
    }
    // A removal restarts the search from the front. The loop still ends, because each removal
    // makes the list shorter.
    first = removed ? 0 : first + 1;
  }
  return S_OK;
}

HRESULT NetworkConfig::SetLastWorkingConfig(size_t index) {
  CriticalSectionLock lock(g_lock);
  if (index >= State().configs.size()) return E_INVALIDARG;
  State().last_working_index = static_cast<int32_t>(index);
  return S_OK;
}

HRESULT NetworkConfig::TryGetLastWorkingConfig(Config** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  CriticalSectionLock lock(g_lock);
  const NetworkConfigState& state = State();
  // S_FALSE counts as success for SUCCEEDED, so a caller must also check for it, or for a null
  // *out, before using the copy.
  if (state.last_working_index < 0) return S_FALSE;
  if (static_cast<size_t>(state.last_working_index) >= state.configs.size()) return E_INVALIDARG;
  return state.configs[static_cast<size_t>(state.last_working_index)]->CopyTo(out);
}

size_t NetworkConfig::GetConfigCount() {
  CriticalSectionLock lock(g_lock);
  return State().configs.size();
}

HRESULT NetworkConfig::GetConfig(size_t index, Config** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  CriticalSectionLock lock(g_lock);
  if (index >= State().configs.size()) return E_INVALIDARG;
  return State().configs[index]->CopyTo(out);
}

int32_t NetworkConfig::GetLastWorkingIndex() {
  CriticalSectionLock lock(g_lock);
  return State().last_working_index;
}

bool NetworkConfig::IsInitialized() {
  CriticalSectionLock lock(g_lock);
  return State().initialized;
}

// Detect does not touch this flag; the caller sets it once it regards the set-up as complete.
void NetworkConfig::SetInitialized(bool initialized) {
  CriticalSectionLock lock(g_lock);
  State().initialized = initialized;
}

// The detectors go too, so until Add is called again Detect yields just the two fixed candidates.
void NetworkConfig::Clear() {
  CriticalSectionLock lock(g_lock);
  NetworkConfigState& state = State();
  state.detectors.clear();
  state.configs.clear();
  state.last_working_index = -1;
  state.initialized = false;
}
