// The process-wide list of candidate network configurations of the HTTP
// client: what the proxy detectors found, then a direct connection and
// auto-detection, less duplicates, in trial order, and the index of the one
// that last carried a request. Every operation on the list runs under the
// network-configuration lock (NetworkConfig::Lock); the HTTP client holds it
// for its whole fallback loop so that one thread searches at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/hresult.h"

class CriticalSection;

// One candidate. An empty string is "not set".
struct Config {
  std::u16string name;  // "IE", "winhttp", or empty for the fixed candidates
  bool auto_detect = false;
  std::u16string pac_url;
  std::u16string proxy;
  std::u16string bypass;

  HRESULT CopyTo(Config** out) const;
  // Equal auto-detect flags and, for PAC URL, proxy and bypass in turn, both
  // empty or both equal ignoring case. The name is not compared.
  HRESULT IsEqual(const Config* other, bool* equal) const;
};

// Builds one candidate from one source.
class ProxyDetector {
 public:
  virtual ~ProxyDetector() = default;
  virtual HRESULT Detect(Config** out) = 0;
};

class NetworkConfig {
 public:
  static CriticalSection& Lock();

  // Takes over the detector (the caller's pointer becomes null).
  static HRESULT Add(ProxyDetector** detector);
  // Rebuilds the configurations and forgets the last working index.
  static HRESULT Detect();
  static HRESULT RemoveDuplicateConfigs();
  static HRESULT SetLastWorkingConfig(size_t index);
  // S_FALSE without a copy when no index is remembered.
  static HRESULT TryGetLastWorkingConfig(Config** out);

  static size_t GetConfigCount();
  // A copy of the configuration at the index.
  static HRESULT GetConfig(size_t index, Config** out);
  static int32_t GetLastWorkingIndex();

  static bool IsInitialized();
  static void SetInitialized(bool initialized);
  // Empties the detectors and the configurations and clears the flag and the
  // index (after a failed first detection, and between tests).
  static void Clear();
};
