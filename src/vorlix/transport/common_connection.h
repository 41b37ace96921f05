// The base of every REST and feed client: one HTTP client, one authoriser and
// the remote API's session id. Each request goes through one loop that asks
// the authoriser to sign every pass, adds the protocol-version header (and
// "If-Match: *" where needed), renews the session id from 302 answers,
// re-authorises once after a 401 and turns the final HTTP status into the
// remote status (VDSTATUS_*). A connection is used by one thread at a time.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"
#include "vorlix/http/http_client.h"
#include "vorlix/transport/vdata_login.h"
#include "vorlix/transport/vdata_status.h"

class MemoryStream;

// The most 302 answers one request follows; the next fails the request
// with HR_WINHTTP_REDIRECT_FAILED, as does any other redirect (300, 301,
// 303, 305, 307), which is never followed.
constexpr int kMaxSessionRedirects = 10;

class CommonConnection {
 public:
  // E_INVALIDARG for a null authoriser or out or a service number above 14.
  // A connection the out already held is deleted and replaced.
  static HRESULT CreateInstance(VorlixLogin* login, uint32_t service_number, uint32_t throttled_verbs,
                                bool exponential_back_off, bool log_request_bodies, const char16_t* user_agent,
                                CommonConnection** out);
  virtual ~CommonConnection();
  CommonConnection(const CommonConnection&) = delete;
  CommonConnection& operator=(const CommonConnection&) = delete;

  // The four request forms. URL, headers (the caller's header lines), login
  // error, status, response body and response headers are required; outs are
  // cleared on entry. A login error from the authoriser comes back with S_OK
  // and nothing sent. The remote status is no failure: each client decides.
  virtual HRESULT ExecuteHttpRequest(const char16_t* verb, const char16_t* url, const char16_t* account,
                                     const char16_t* headers, MemoryStream* request_body, int32_t* login_error,
                                     VDSTATUS* status, MemoryStream** response_body, char16_t** response_headers,
                                     bool* throttling_event);
  // With "VData-Version: 2.1".
  virtual HRESULT ExecuteHttpRequestVersion2(const char16_t* verb, const char16_t* url, const char16_t* account,
                                             const char16_t* headers, MemoryStream* request_body,
                                             int32_t* login_error, VDSTATUS* status, MemoryStream** response_body,
                                             char16_t** response_headers);
  // With "VData-Version: 3.0", "If-Match: *" also for other verbs than DELETE
  // when forced, and the extra header lines after them.
  virtual HRESULT ExecuteHttpRequestVersion3WithStatus(const char16_t* verb, const char16_t* url,
                                                       const char16_t* account, const char16_t* headers,
                                                       MemoryStream* request_body, bool force_if_match,
                                                       const char16_t* extra_headers, int32_t* login_error,
                                                       VDSTATUS* status, uint32_t* http_status,
                                                       MemoryStream** response_body, char16_t** response_headers);
  virtual HRESULT ExecuteHttpRequestVersion3(const char16_t* verb, const char16_t* url, const char16_t* account,
                                             const char16_t* headers, MemoryStream* request_body,
                                             bool force_if_match, const char16_t* extra_headers,
                                             int32_t* login_error, VDSTATUS* status, MemoryStream** response_body,
                                             char16_t** response_headers);

  // E_FAIL when an authoriser is already set.
  HRESULT Initialize(VorlixLogin* login, uint32_t service_number, bool log_request_bodies,
                     const char16_t* user_agent);
  // Replaces the stored session id (the text as the API gave it, decoded).
  HRESULT UpdateSessionId(const char16_t* session_id);
  // S_FALSE and no copy when no session id is stored.
  HRESULT TryGetSessionId(char16_t** session_id);
  HRESULT CloseConnection();
  // The longest of the seconds the request throttling and the overload
  // protection still refuse requests and the authoriser's own back-off.
  uint32_t GetThrottleDelaySeconds();

 private:
  enum VersionKind { kNoVersion = 0, kVersion21 = 1, kVersion30 = 2 };
  struct Outcome;

  CommonConnection(uint32_t throttled_verbs, bool exponential_back_off);

  HRESULT ExecuteHttpRequestWithRedirect(VersionKind version, const char16_t* verb, const char16_t* url,
                                         const char16_t* account, const char16_t* headers,
                                         MemoryStream* request_body, bool force_if_match,
                                         const char16_t* extra_headers, int32_t* login_error, VDSTATUS* status,
                                         uint32_t* http_status, MemoryStream** response_body,
                                         char16_t** response_headers, bool* throttling_event);
  // Takes the session id from a 302 answer's "Location: " header; E_FAIL
  // without that header.
  HRESULT UpdateSessionIdFromHeaders(const char16_t* response_headers);
  HRESULT UpdateSessionIdFromUrl(const char16_t* location);

  CoTaskMemStringW session_id_;
  RefPtr<VorlixLogin> login_;
  WinHttp http_;
  uint32_t service_number_ = 15;
  bool log_request_bodies_ = false;
  CoTaskMemStringW user_agent_;
};
