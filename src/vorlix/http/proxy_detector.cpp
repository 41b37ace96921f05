#include "vorlix/http/proxy_detector.h"

#include <memory>
#include <new>

#include "platform/registry.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// Opens the proxy key; S_FALSE (and a closed key) when it does not exist.
HRESULT OpenProxyKey(RegistryRoot root, RegistryKey* key) {
  const DWORD error = RegistryKey::Open(root, kProxyServerSetting.key_path, key);
  if (error == ERROR_SUCCESS) return S_OK;
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return S_FALSE;
  return HRESULT_FROM_WIN32(error);
}

// A string value; absent leaves *value empty.
HRESULT ReadString(const RegistryKey& key, const char16_t* name, std::u16string* value) {
  value->clear();
  const DWORD error = key.QueryString(name, value);
  if (error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND) return S_OK;
  TRACE_LINE("ProxyDetector::ReadString", TRACE_LEVEL_WARNING, TRACE_CAT_NO_ASSERT,
             u"Proxy setting '%s' unreadable: 0x%.8x", name, HRESULT_FROM_WIN32(error));
  return HRESULT_FROM_WIN32(error);
}

// One candidate from the proxy key of a root: the user's Internet settings
// also know automatic detection and a configuration script; a bypass list
// belongs to a named proxy.
HRESULT DetectFromRoot(const char* function, RegistryRoot root, const char16_t* name, bool internet_settings,
                       Config** out) {
  FRAME_BEGIN(function, TRACE_CAT_NO_ASSERT);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  std::unique_ptr<Config> config(new (std::nothrow) Config());
  if (config == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  config->name = name;
  RegistryKey key;
  const HRESULT opened = OpenProxyKey(root, &key);
  FRAME_CHECK_HR_NO_ASSERT(opened);
  if (opened == S_OK) {
    if (internet_settings) {
      DWORD auto_detect = 0;
      const DWORD error = key.QueryDword(kProxyAutoDetectSetting.value_name, &auto_detect);
      if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) FRAME_FAIL_NO_ASSERT(HRESULT_FROM_WIN32(error));
      config->auto_detect = error == ERROR_SUCCESS && auto_detect != 0;
      FRAME_CHECK_HR_NO_ASSERT(ReadString(key, kProxyAutoConfigUrlSetting.value_name, &config->pac_url));
    }
    FRAME_CHECK_HR_NO_ASSERT(ReadString(key, kProxyServerSetting.value_name, &config->proxy));
    if (internet_settings || !config->proxy.empty()) {
      FRAME_CHECK_HR_NO_ASSERT(ReadString(key, kProxyBypassSetting.value_name, &config->bypass));
    }
  }
  *out = config.release();
  FRAME_RETURN();
}

}  // namespace

HRESULT IEProxyDetector::Detect(Config** out) {
  return DetectFromRoot("IEProxyDetector::Detect", RegistryRoot::kCurrentUser, u"IE", true, out);
}

HRESULT DefaultProxyDetector::Detect(Config** out) {
  return DetectFromRoot("DefaultProxyDetector::Detect", RegistryRoot::kLocalMachine, u"winhttp", false, out);
}
