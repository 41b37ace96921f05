// The proxy detectors: each turns one stored proxy setting into a candidate
// configuration. Both read the key "...\Vorlix Calvane Migration\Proxy": the
// user's Internet settings from the user root ("AutoDetect" DWORD,
// "AutoConfigURL", "ProxyServer", "ProxyBypass"), the machine-wide default
// from the machine root ("ProxyServer", "ProxyBypass"). Nothing stored gives
// a candidate with nothing set; an unreadable store or a value of the wrong
// type fails the detector. The key and its values are entries of the table
// of known settings (kProxyRegistryKey, kProxyServerSetting, ...).
#pragma once

#include "utilities/core/known_settings.h"
#include "vorlix/http/network_config.h"


// The current user's Internet settings; the candidate is named "IE".
class IEProxyDetector : public ProxyDetector {
 public:
  HRESULT Detect(Config** out) override;
};

// The machine's default proxy; the candidate is named "winhttp".
class DefaultProxyDetector : public ProxyDetector {
 public:
  HRESULT Detect(Config** out) override;
};
