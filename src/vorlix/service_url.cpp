/*
 * Works out the base URLs of the services the program calls and joins paths to them. Each base
 * comes from a text setting in the current user's registry, with a default when there is none, and
 * loses one final slash so that a path beginning with a slash can follow. The calendar and people
 * builders also pass the joined URL through ForceHttpsUnlessLoopback. AppendPathSegment encodes
 * one segment of a path before the path is joined to a base.
 */
#include "vorlix/service_url.h"

#include "platform/registry.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "vorlix/http/http_url.h"
#include "vorlix/product_registry_key.h"

namespace {

// The URL setting's text (ServiceUrl::ReadTextSetting) without one final "/".
HRESULT ReadUrlSetting(const char16_t* value_name, const char16_t* default_url, std::u16string* url) {
  const HRESULT hr = ServiceUrl::ReadTextSetting(value_name, default_url, url);
  // The setting "base/" becomes "base", so that adding "/v" gives one slash between them; the size
  // test keeps a lone "/".
  if (SUCCEEDED(hr) && url->size() > 1 && url->back() == u'/') url->pop_back();
  return hr;
}

// The base the getter reads, followed by the path (which starts with "/"),
// made secure with ForceHttpsUnlessLoopback.
HRESULT BuildSecureUrl(HRESULT (*get_base)(std::u16string*), const char16_t* path, char16_t** url) {
  if (url != nullptr) *url = nullptr;
  if (path == nullptr || url == nullptr || path[0] != u'/') return E_INVALIDARG;
  std::u16string base;
  const HRESULT hr = get_base(&base);
  if (FAILED(hr)) return hr;
  return ServiceUrl::ForceHttpsUnlessLoopback((base + path).c_str(), url);
}

}  // namespace

HRESULT ServiceUrl::ReadTextSetting(const char16_t* value_name, const char16_t* default_value, std::u16string* value) {
  FRAME_BEGIN("ServiceUrl::ReadUrlSetting", TRACE_CAT_NETWORK);
  if (value != nullptr) value->clear();
  FRAME_CHECK_ARG(value != nullptr);
  std::u16string text;
  RegistryKey key;
  DWORD error = RegistryKey::Open(RegistryRoot::kCurrentUser, kOtherSettingsRegistryKey, &key);
  if (error == ERROR_SUCCESS) error = key.QueryString(value_name, &text);
  // A missing key or value is the normal case and passes silently; other errors are logged, and
  // the default serves either way.
  if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Setting %s unreadable (error %u); using %s.", value_name,
                static_cast<unsigned>(error), default_value);
  }
  // An empty setting counts as missing. The default is assigned as text, so it must not be null
  // when the setting cannot be used.
  if (error != ERROR_SUCCESS || text.empty()) text = default_value;
  *value = std::move(text);
  FRAME_RETURN();
}

HRESULT ServiceUrl::GetApiBaseUrl(std::u16string* url) {
  return ReadUrlSetting(kApiBaseUrlValueName, kDefaultApiBaseUrl, url);
}

HRESULT ServiceUrl::GetOAuthTokenUrl(std::u16string* url) {
  return ReadUrlSetting(kOAuthTokenUrlValueName, kDefaultOAuthTokenUrl, url);
}

HRESULT ServiceUrl::GetHelpBaseUrl(std::u16string* url) {
  return ReadUrlSetting(kHelpBaseUrlValueName, kDefaultHelpBaseUrl, url);
}

HRESULT ServiceUrl::GetCalendarUidDomainSuffix(std::u16string* suffix) {
  if (suffix != nullptr) suffix->clear();
  if (suffix == nullptr) return E_INVALIDARG;
  std::u16string domain;
  // Read as plain text and not as a URL, so a final slash would stay; the domain "d" gives the
  // suffix "@d".
  const HRESULT hr = ReadTextSetting(kCalendarUidDomainValueName, kDefaultCalendarUidDomain, &domain);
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
  // The API base is the default here, so changing that setting moves the calendar calls too,
  // unless they have a setting of their own.
  return ReadUrlSetting(kCalendarApiBaseUrlValueName, api_base.c_str(), url);
}

HRESULT ServiceUrl::BuildCalendarApiUrl(const char16_t* path, char16_t** url) {
  return BuildSecureUrl(&GetCalendarApiBaseUrl, path, url);
}

HRESULT ServiceUrl::GetPeopleApiBaseUrl(std::u16string* url) {
  return ReadUrlSetting(kPeopleApiBaseUrlValueName, kDefaultPeopleApiBaseUrl, url);
}

HRESULT ServiceUrl::BuildPeopleApiUrl(const char16_t* path, char16_t** url) {
  return BuildSecureUrl(&GetPeopleApiBaseUrl, path, url);
}

HRESULT ServiceUrl::GetContactsFeedBaseUrl(std::u16string* url) {
  return ReadUrlSetting(kContactsFeedBaseUrlValueName, kDefaultContactsFeedBaseUrl, url);
}

HRESULT ServiceUrl::ForceHttpsUnlessLoopback(const char16_t* url, char16_t** out) {
  if (out != nullptr) *out = nullptr;
  if (url == nullptr || out == nullptr) return E_INVALIDARG;
  CrackedUrl cracked;
  // Only a URL that can be split, is not secure and names a loopback host is copied unchanged; the
  // rest, also those CrackUrl refuses, go to ForceHttps.
  if (SUCCEEDED(CrackUrl(url, &cracked)) && !cracked.secure && IsLoopbackHost(cracked.host)) {
    return CoTaskMemStrDup(url, out);
  }
  return ForceHttps(url, out);
}

HRESULT ServiceUrl::AppendPathSegment(const char16_t* segment, CoTaskMemStringW* path) {
  if (segment == nullptr || path == nullptr) return E_INVALIDARG;
  const std::u16string_view view(segment);
  // Percent-encoding leaves dots as they are, and URL handling resolves "." and ".." as steps in
  // the path, so such a segment could lead to another resource.
  if (view.empty() || view == u"." || view == u"..") {
    TRACE_LINE("ServiceUrl::AppendPathSegment", TRACE_LEVEL_ERROR, TRACE_CAT_NETWORK,
               u"Refusing an empty, \".\" or \"..\" path segment");
    return E_INVALIDARG;
  }
  return path->AppendUrlEncoded(true, segment);
}
