// The hosts of the cloud services and the URLs built on them. Every client
// builds its URLs here. The hosts are settings (REG_SZ "ApiBaseUrl" and
// "OAuthTokenUrl" under the product's "Other" key), read each time a client
// or a login is made; their defaults are names under the reserved ".example"
// domain, so nothing reaches a third party until an administrator sets the
// real hosts. Tests and the demo point them at the loopback fake.
#pragma once

#include <string>

#include "platform/hresult.h"
#include "utilities/core/known_settings.h"

class CoTaskMemStringW;

// The names and defaults of the host settings, from their entries in the
// table of known settings.
inline constexpr const char16_t* kApiBaseUrlValueName = kApiBaseUrlSetting.value_name;
inline constexpr const char16_t* kOAuthTokenUrlValueName = kOAuthTokenUrlSetting.value_name;
// The calendar API's base; without it the "ApiBaseUrl" value (or its default).
inline constexpr const char16_t* kCalendarApiBaseUrlValueName = kCalendarApiBaseUrlSetting.value_name;
// The people API's own host.
inline constexpr const char16_t* kPeopleApiBaseUrlValueName = kPeopleApiBaseUrlSetting.value_name;
inline constexpr const char16_t* kDefaultPeopleApiBaseUrl = kPeopleApiBaseUrlSetting.default_text;
inline constexpr const char16_t* kDefaultApiBaseUrl = kApiBaseUrlSetting.default_text;
inline constexpr const char16_t* kDefaultOAuthTokenUrl = kOAuthTokenUrlSetting.default_text;
// The older contacts feed's base (scheme and host); the feed's paths follow it.
inline constexpr const char16_t* kContactsFeedBaseUrlValueName = kContactsFeedBaseUrlSetting.value_name;
inline constexpr const char16_t* kDefaultContactsFeedBaseUrl = kContactsFeedBaseUrlSetting.default_text;
// The maker's help site, named in the usage text and by the wizard's help links.
inline constexpr const char16_t* kHelpBaseUrlValueName = kHelpBaseUrlSetting.value_name;
inline constexpr const char16_t* kDefaultHelpBaseUrl = kHelpBaseUrlSetting.default_text;
// The calendar service's domain in the UIDs it makes for events created
// without one ("<event id>@<domain>").
inline constexpr const char16_t* kCalendarUidDomainValueName = kCalendarUidDomainSetting.value_name;
inline constexpr const char16_t* kDefaultCalendarUidDomain = kCalendarUidDomainSetting.default_text;
// The connectivity probe's path on the API host.
inline constexpr char16_t kProbePath[] = u"/probe_204";

class ServiceUrl {
 public:
  // A string setting of the table of known settings: its value, or its
  // default when it is absent, empty or not a string (traced).
  static HRESULT ReadTextSetting(const KnownSetting& setting, std::u16string* value);
  // The API host's base URL without a final "/".
  static HRESULT GetApiBaseUrl(std::u16string* url);
  // The OAuth 2.0 token endpoint: where tokens are requested and the
  // audience ("aud") of the login's JWT.
  static HRESULT GetOAuthTokenUrl(std::u16string* url);
  // The help site's base URL without a final "/".
  static HRESULT GetHelpBaseUrl(std::u16string* url);
  // The API base followed by the path (which starts with "/").
  static HRESULT BuildApiUrl(const char16_t* path, std::u16string* url);
  // The calendar API's base URL without a final "/".
  static HRESULT GetCalendarApiBaseUrl(std::u16string* url);
  // The calendar API base followed by the path (which starts with "/"),
  // made secure with ForceHttpsUnlessLoopback.
  static HRESULT BuildCalendarApiUrl(const char16_t* path, char16_t** url);
  // The contacts feed's base URL without a final "/".
  static HRESULT GetContactsFeedBaseUrl(std::u16string* url);
  // "@" followed by the calendar UID domain setting.
  static HRESULT GetCalendarUidDomainSuffix(std::u16string* suffix);
  // The people API's base URL without a final "/".
  static HRESULT GetPeopleApiBaseUrl(std::u16string* url);
  // The people API base followed by the path (which starts with "/"), made
  // secure with ForceHttpsUnlessLoopback.
  static HRESULT BuildPeopleApiUrl(const char16_t* path, char16_t** url);
  // ForceHttps for a built URL, except that a URL on a loopback host keeps
  // "http://" (the loopback fake service; the transport refuses plain http
  // anywhere else). E_INVALIDARG for a URL that is not http or https.
  static HRESULT ForceHttpsUnlessLoopback(const char16_t* url, char16_t** out);
  // Appends the segment percent-encoded as one path segment (every byte but
  // A-Z a-z 0-9 - . _ ~). E_INVALIDARG for a missing or empty segment or one
  // that is "." or "..", which encoding leaves as they are and which would
  // move the request to another resource.
  static HRESULT AppendPathSegment(const char16_t* segment, CoTaskMemStringW* path);
};
