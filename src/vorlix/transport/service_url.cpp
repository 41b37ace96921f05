/*
 * Turns host settings into base URLs and joins request paths to them. The getters read the current
 * user's registry on each call through ReadSettingText, and nothing is cached here, so a changed
 * value counts from the next call. URL settings also pass through ReadUrlSetting, which trims the
 * end so that a path starting with "/" can follow directly. Calendar and people URLs then go
 * through BuildSecureUrl, which settles the scheme of the joined URL.
 */
#include "vorlix/transport/service_url.h"

#include "platform/registry.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "vorlix/http/http_url.h"
#include "vorlix/transport/product_registry_key.h"

namespace {

// The text of a setting of the known settings' table, its default
// replaced by the given one when the table works it out on reading.
HRESULT ReadSettingText(const KnownSetting& setting, const char16_t* default_value, std::u16string* value) {
  FRAME_BEGIN("ServiceUrl::ReadUrlSetting", TRACE_CAT_NETWORK);
  if (value != nullptr) value->clear();
  FRAME_CHECK_ARG(value != nullptr && default_value != nullptr);
  std::u16string text;
  RegistryKey key;
  DWORD error = RegistryKey::Open(RegistryRoot::kCurrentUser, setting.key_path, &key);
  if (error == ERROR_SUCCESS) error = key.QueryString(setting.value_name, &text);
  // An absent setting is the normal case and goes untraced. Other errors are traced, but they too
  // end in the default and not in a failure.
  if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Setting %s unreadable (error %u); using %s.", setting.value_name,
                static_cast<unsigned>(error), default_value);
  }
  // A value that exists but is empty counts as absent, so clearing a setting brings its default
  // back.
  if (error != ERROR_SUCCESS || text.empty()) text = default_value;
  *value = std::move(text);
  FRAME_RETURN();
}

// The URL setting's text without one final "/"; the default, when given,
// replaces the table's.
HRESULT ReadUrlSetting(const KnownSetting& setting, std::u16string* url, const char16_t* default_url = nullptr) {
  const HRESULT hr = ReadSettingText(setting, default_url != nullptr ? default_url : setting.default_text, url);
  if (SUCCEEDED(hr) && url->size() > 1 && url->back() == u'/') url->pop_back();
  return hr;
}

// The base the getter reads, followed by the path (which starts with "/"),
// made secure with ForceHttpsUnlessLoopback.
HRESULT BuildSecureUrl(HRESULT (*get_base)(std::u16string*), const char16_t* path, char16_t** url) {
  // The out is cleared before the arguments are checked, so a caller that ignores the result finds
  // null and not an old pointer.
  if (url != nullptr) *url = nullptr;
  if (path == nullptr || url == nullptr || path[0] != u'/') return E_INVALIDARG;
  std::u16string base;
  const HRESULT hr = get_base(&base);
  if (FAILED(hr)) return hr;
  return ServiceUrl::ForceHttpsUnlessLoopback((base + path).c_str(), url);
}

}  // namespace

HRESULT ServiceUrl::ReadTextSetting(const KnownSetting& setting, std::u16string* value) {
  return ReadSettingText(setting, setting.default_text, value);
}

HRESULT ServiceUrl::GetApiBaseUrl(std::u16string* url) {
  return ReadUrlSetting(kApiBaseUrlSetting, url);
}

HRESULT ServiceUrl::GetOAuthTokenUrl(std::u16string* url) {
  return ReadUrlSetting(kOAuthTokenUrlSetting, url);
}

HRESULT ServiceUrl::GetHelpBaseUrl(std::u16string* url) {
  return ReadUrlSetting(kHelpBaseUrlSetting, url);
}

HRESULT ServiceUrl::GetCalendarUidDomainSuffix(std::u16string* suffix) {
  if (suffix != nullptr) suffix->clear();
  if (suffix == nullptr) return E_INVALIDARG;
  std::u16string domain;
  const HRESULT hr = ReadTextSetting(kCalendarUidDomainSetting, &domain);
  // On a failed read the suffix stays empty, without a bare "@".
  if (FAILED(hr)) return hr;
  *suffix = u"@" + domain;
  return S_OK;
}

HRESULT ServiceUrl::BuildApiUrl(const char16_t* path, std::u16string* url) {
  if (url != nullptr) url->clear();
  if (path == nullptr || url == nullptr || path[0] != u'/') return E_INVALIDARG;
  std::u16string base;
  const HRESULT hr = GetApiBaseUrl(&base);
  if (FAILED(hr)) return hr;
  *url = base + path;
  return S_OK;
}

HRESULT ServiceUrl::GetCalendarApiBaseUrl(std::u16string* url) {
  if (url != nullptr) url->clear();
  if (url == nullptr) return E_INVALIDARG;
  std::u16string api_base;
  const HRESULT hr = GetApiBaseUrl(&api_base);
  if (FAILED(hr)) return hr;
  // The API base stands in as the default, so the order is the calendar setting, then the API
  // setting, then the API default. It is read even when the calendar has its own value, and
  // api_base must outlive this call, which uses its text.
  return ReadUrlSetting(kCalendarApiBaseUrlSetting, url, api_base.c_str());
}

HRESULT ServiceUrl::BuildCalendarApiUrl(const char16_t* path, char16_t** url) {
  return BuildSecureUrl(&GetCalendarApiBaseUrl, path, url);
}

HRESULT ServiceUrl::GetPeopleApiBaseUrl(std::u16string* url) {
  return ReadUrlSetting(kPeopleApiBaseUrlSetting, url);
}

HRESULT ServiceUrl::BuildPeopleApiUrl(const char16_t* path, char16_t** url) {
  return BuildSecureUrl(&GetPeopleApiBaseUrl, path, url);
}

HRESULT ServiceUrl::GetContactsFeedBaseUrl(std::u16string* url) {
  return ReadUrlSetting(kContactsFeedBaseUrlSetting, url);
}

HRESULT ServiceUrl::ForceHttpsUnlessLoopback(const char16_t* url, char16_t** out) {
  if (out != nullptr) *out = nullptr;
  if (url == nullptr || out == nullptr) return E_INVALIDARG;
  CrackedUrl cracked;
  // All three tests must hold to keep plain http. A URL that cannot be parsed, or is already
  // secure, goes on to ForceHttps, whose result is returned.
  if (SUCCEEDED(CrackUrl(url, &cracked)) && !cracked.secure && IsLoopbackHost(cracked.host)) {
    return CoTaskMemStrDup(url, out);
  }
  return ForceHttps(url, out);
}

HRESULT ServiceUrl::AppendPathSegment(const char16_t* segment, CoTaskMemStringW* path) {
  if (segment == nullptr || path == nullptr) return E_INVALIDARG;
  const std::u16string_view view(segment);
  // Only a whole segment of one or two dots is refused; "a..b" or "..." passes.
  if (view.empty() || view == u"." || view == u"..") {
    TRACE_LINE("ServiceUrl::AppendPathSegment", TRACE_LEVEL_ERROR, TRACE_CAT_NETWORK,
               u"Refusing an empty, \".\" or \"..\" path segment");
    return E_INVALIDARG;
  }
  return path->AppendUrlEncoded(true, segment);
}
