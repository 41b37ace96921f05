/*
 * Sends authorised HTTP requests to one service and keeps the session id that the service hands
 * out by redirect. The public request methods differ in the protocol version and optional outputs
 * they pass to ExecuteHttpRequestWithRedirect, which does the work. That method signs the request
 * through the login, sends it through http_, and repeats it after a session redirect or a first
 * 401. The session id lives in the connection, so one request's redirect also serves the requests
 * after it. Initialize must have supplied the login before a request is made.
 */
#include "vorlix/transport/common_connection.h"

#include <algorithm>
#include <new>
#include <string>

#include "platform/code_page.h"
#include "platform/memory_stream.h"
#include "platform/wide_text.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/peer_text.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "vorlix/http/http_headers.h"
#include "vorlix/http/http_verbs.h"
#include "vorlix/http/overload_protection.h"

namespace {

// The highest number accepted, checked by both CreateInstance and Initialize: 14 passes and 15 is
// refused.
constexpr uint32_t kMaxServiceNumber = 14;
// The name under which the id is sent; kSessionIdName, used to find it in a redirect, must keep
// the same spelling.
constexpr char16_t kSessionIdKey[] = u"vsessionid";
constexpr std::u16string_view kSessionIdName = u"vsessionid";

// A redirect the client does not follow: 302 carries the session and is
// followed, 304 answers a conditional request and 308 a resumable upload.
bool IsUnfollowedRedirect(uint32_t status) {
  return status == 300 || status == 301 || status == 303 || status == 305 || status == 307;
}

// For example 'a' gives 0 + 10 = 10 and 'F' gives 5 + 10 = 15; -1 marks a character that is no
// hexadecimal digit.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The text with each "%XX" decoded once into its UTF-8 byte; a "%" without
// two hexadecimal digits stays as it is.
std::u16string PercentDecode(std::u16string_view text) {
  // Bytes are gathered first and converted at the end, because one character can span several
  // escapes: "%C3%A9" is two bytes but one letter.
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the "%": in "a%4" the test at index 1 is 3 < 3, so the "%" is
    // kept as text.
    const bool escape = text[i] == u'%' && i + 2 < text.size();
    const int high = escape ? HexDigit(text[i + 1]) : -1;
    const int low = escape ? HexDigit(text[i + 2]) : -1;
    if (high >= 0 && low >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, the slash. Skipping both digits means the result is not
      // decoded again, so "%2541" becomes "%41" and not "A".
      bytes.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      bytes.append(Utf16ToUtf8(text.substr(i, 1)));
    }
  }
  return Utf8ToUtf16(bytes);
}

}  // namespace

// The answer of one pass, held here until the request has succeeded, so that a failure leaves the
// caller's outputs cleared and the members release what they hold.
struct CommonConnection::Outcome {
  uint32_t http_status = 0;
  CoTaskMemStringW headers;
  RefPtr<MemoryStream> body;
  bool throttling_event = false;
};

CommonConnection::CommonConnection(uint32_t throttled_verbs, bool exponential_back_off)
    : http_(throttled_verbs, exponential_back_off) {}

CommonConnection::~CommonConnection() = default;

// Constructs and initialises in two steps, because only Initialize can report a failure; the
// unique_ptr frees a half-made connection when it does.
HRESULT CommonConnection::CreateInstance(VorlixLogin* login, uint32_t service_number, uint32_t throttled_verbs,
                                         bool exponential_back_off, bool log_request_bodies,
                                         const char16_t* user_agent, CommonConnection** out) {
  FRAME_BEGIN("CommonConnection::CreateInstance", TRACE_CAT_NETWORK);
  FRAME_CHECK_ARG(login != nullptr);
  FRAME_CHECK_ARG(service_number <= kMaxServiceNumber);
  FRAME_CHECK_ARG(out != nullptr);
  std::unique_ptr<CommonConnection> connection(new (std::nothrow)
                                                   CommonConnection(throttled_verbs, exponential_back_off));
  if (!connection) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(connection->Initialize(login, service_number, log_request_bodies, user_agent));
  // The old connection goes only once the new one is ready, so a failure leaves it with the
  // caller. On entry *out must be null or own a connection; an uninitialised pointer would be
  // deleted.
  delete *out;
  *out = connection.release();
  FRAME_RETURN();
}

HRESULT CommonConnection::Initialize(VorlixLogin* login, uint32_t service_number, bool log_request_bodies,
                                     const char16_t* user_agent) {
  FRAME_BEGIN("CommonConnection::Initialize", TRACE_CAT_NETWORK);
  FRAME_CHECK_ARG(login != nullptr);
  FRAME_CHECK_ARG(service_number <= kMaxServiceNumber);
  // A connection is bound to one login for its life; a second call fails without changing
  // anything.
  if (login_) FRAME_FAIL(E_FAIL);
  // Copied before login_ is set, so that a failed copy leaves the connection uninitialised and
  // Initialize can be called again.
  if (user_agent != nullptr) FRAME_CHECK_HR(user_agent_.Assign(user_agent));
  login_.Assign(login);
  service_number_ = service_number;
  log_request_bodies_ = log_request_bodies;
  FRAME_RETURN();
}

// Takes the id in decoded form, as UpdateSessionIdFromUrl stores it, since it is encoded when
// appended to a URL. Null is refused and does not clear the current id.
HRESULT CommonConnection::UpdateSessionId(const char16_t* session_id) {
  if (session_id == nullptr) return E_INVALIDARG;
  return session_id_.Assign(session_id);
}

// S_FALSE with a null result means that no session id is known yet; otherwise the caller receives
// its own copy.
HRESULT CommonConnection::TryGetSessionId(char16_t** session_id) {
  if (session_id == nullptr) return E_INVALIDARG;
  *session_id = nullptr;
  if (session_id_.IsNull()) return S_FALSE;
  return CoTaskMemStrDup(session_id_.get(), session_id);
}

// The session id is not cleared here, so a later request still carries it.
HRESULT CommonConnection::CloseConnection() { return http_.CloseHttpSession(); }

uint32_t CommonConnection::GetThrottleDelaySeconds() {
  const uint32_t throttling = http_.request_throttling() != nullptr ? http_.request_throttling()->GetSecondsRemaining() : 0;
  const uint32_t overload =
      http_.overload_protection() != nullptr ? http_.overload_protection()->GetSecondsRemaining() : 0;
  // A token endpoint that cannot be reached backs off in the authoriser's
  // own client: its wait is the connection's too.
  const uint32_t login = login_ ? login_->GetRetryDelaySeconds() : 0;
  // The waits run side by side, so the longest one covers the others: 5, 30 and 0 seconds give 30,
  // not 35. An absent source counts as 0.
  return std::max({throttling, overload, login});
}

HRESULT CommonConnection::ExecuteHttpRequest(const char16_t* verb, const char16_t* url, const char16_t* account,
                                             const char16_t* headers, MemoryStream* request_body,
                                             int32_t* login_error, VDSTATUS* status, MemoryStream** response_body,
                                             char16_t** response_headers, bool* throttling_event) {
  // With no version, neither the version header nor If-Match is added, so the force flag is false
  // and there are no extra headers.
  return ExecuteHttpRequestWithRedirect(kNoVersion, verb, url, account, headers, request_body, false, nullptr,
                                        login_error, status, nullptr, response_body, response_headers,
                                        throttling_event);
}

HRESULT CommonConnection::ExecuteHttpRequestVersion2(const char16_t* verb, const char16_t* url,
                                                     const char16_t* account, const char16_t* headers,
                                                     MemoryStream* request_body, int32_t* login_error,
                                                     VDSTATUS* status, MemoryStream** response_body,
                                                     char16_t** response_headers) {
  return ExecuteHttpRequestWithRedirect(kVersion21, verb, url, account, headers, request_body, false, nullptr,
                                        login_error, status, nullptr, response_body, response_headers, nullptr);
}

HRESULT CommonConnection::ExecuteHttpRequestVersion3WithStatus(
    const char16_t* verb, const char16_t* url, const char16_t* account, const char16_t* headers,
    MemoryStream* request_body, bool force_if_match, const char16_t* extra_headers, int32_t* login_error,
    VDSTATUS* status, uint32_t* http_status, MemoryStream** response_body, char16_t** response_headers) {
  return ExecuteHttpRequestWithRedirect(kVersion30, verb, url, account, headers, request_body, force_if_match,
                                        extra_headers, login_error, status, http_status, response_body,
                                        response_headers, nullptr);
}

HRESULT CommonConnection::ExecuteHttpRequestVersion3(const char16_t* verb, const char16_t* url,
                                                     const char16_t* account, const char16_t* headers,
                                                     MemoryStream* request_body, bool force_if_match,
                                                     const char16_t* extra_headers, int32_t* login_error,
                                                     VDSTATUS* status, MemoryStream** response_body,
                                                     char16_t** response_headers) {
  return ExecuteHttpRequestWithRedirect(kVersion30, verb, url, account, headers, request_body, force_if_match,
                                        extra_headers, login_error, status, nullptr, response_body,
                                        response_headers, nullptr);
}

// S_OK means that an outcome was reached, not that the service accepted the request. The caller
// looks at *login_error first, then at *status. The body and headers it receives are its own to
// release.
HRESULT CommonConnection::ExecuteHttpRequestWithRedirect(
    VersionKind version, const char16_t* verb, const char16_t* url, const char16_t* account,
    const char16_t* headers, MemoryStream* request_body, bool force_if_match, const char16_t* extra_headers,
    int32_t* login_error, VDSTATUS* status, uint32_t* http_status, MemoryStream** response_body,
    char16_t** response_headers, bool* throttling_event) {
  FRAME_BEGIN("CommonConnection::ExecuteHttpRequestWithRedirect", TRACE_CAT_NETWORK);
  // Outputs are cleared before the arguments are checked, so even a refused call leaves no old
  // values in them. http_status and throttling_event may be null; the other outputs are required.
  if (login_error != nullptr) *login_error = kLoginErrorNone;
  if (status != nullptr) *status = VDSTATUS_OK;
  if (http_status != nullptr) *http_status = 0;
  if (response_body != nullptr) *response_body = nullptr;
  if (response_headers != nullptr) *response_headers = nullptr;
  if (throttling_event != nullptr) *throttling_event = false;
  FRAME_CHECK_ARG(url != nullptr);
  FRAME_CHECK_ARG(headers != nullptr);
  FRAME_CHECK_ARG(login_error != nullptr);
  FRAME_CHECK_ARG(status != nullptr);
  FRAME_CHECK_ARG(response_body != nullptr);
  FRAME_CHECK_ARG(response_headers != nullptr);
  if (!login_) FRAME_FAIL(HR_INVALID_STATE);

  Outcome outcome;
  int pass = 0;
  int redirects = 0;
  // Each turn sends the request once. A 302 starts over with the new session id, a first 401
  // repeats with pass kind 1, and other answers leave the loop. For example 401, 302, 401, 200
  // takes four turns with pass kinds 0, 1, 0 and 1.
  for (;;) {
    const uint32_t pass_kind = pass == 0 ? 0 : 1;
    CoTaskMemStringW pass_url;
    // Rebuilt from the caller's URL on each turn, so that an id from an earlier turn is replaced
    // and not appended a second time.
    FRAME_CHECK_HR(pass_url.Assign(url));
    if (!session_id_.IsNull()) FRAME_CHECK_HR(AppendQueryParameter(pass_url, kSessionIdKey, session_id_.get()));

    CoTaskMemStringW signed_url;
    CoTaskMemStringW signed_headers;
    int32_t error = kLoginErrorNone;
    // Signed again on each turn, after the session id is in place, because the URL handed to the
    // login may have changed.
    FRAME_CHECK_HR(login_->TryAuthorizeRequest(pass_kind, service_number_, verb, pass_url.get(), account, headers,
                                               request_body, signed_url.Receive(), signed_headers.Receive(),
                                               &error));
    // A login error is a result and not a failure: the call succeeds, nothing was sent on this
    // turn, *status stays VDSTATUS_OK and the body stays null.
    if (error != kLoginErrorNone) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"The request was not authorised: login error %d.", error);
      *login_error = error;
      FRAME_RETURN();
    }
    if (signed_url.IsNull()) FRAME_FAIL(E_UNEXPECTED);

    CoTaskMemStringW header_block;
    // Further lines are appended directly, so the signed headers must be empty or end with a line
    // break; otherwise the next header would run into the last one.
    FRAME_CHECK_HR(header_block.Assign(signed_headers.IsNull() ? u"" : signed_headers.get()));
    if (version != kNoVersion) {
      FRAME_CHECK_HR(header_block.Append(version == kVersion21 ? u"VData-Version: 2.1\r\n" : u"VData-Version: 3.0\r\n"));
      // "If-Match: *" matches whatever version of the resource exists, so the caller needs no
      // etag. A versioned DELETE gets it even without the force flag.
      if (force_if_match || HttpVerbIs(verb, kHttpVerbDelete)) FRAME_CHECK_HR(header_block.Append(u"If-Match: *\r\n"));
    }
    if (extra_headers != nullptr && extra_headers[0] != u'\0') FRAME_CHECK_HR(header_block.Append(extra_headers));

    // Each pass replaces the previous pass's answer.
    outcome = Outcome();
    FRAME_CHECK_HR(http_.ExecuteHttpRequestIStreamResponse(
        signed_url.get(), verb, header_block.get(), request_body, log_request_bodies_, true, user_agent_.get(),
        &outcome.http_status, outcome.headers.Receive(), outcome.body.Receive(), &outcome.throttling_event));

    if (outcome.http_status == 302) {
      // Counted over the whole request, as pass starts again at 0 with each redirect and could not
      // end the loop. With a limit of 3, the fourth 302 would fail.
      if (++redirects > kMaxSessionRedirects) {
        TRACE_FRAME(TRACE_LEVEL_ERROR, u"Giving up after %d redirects in a row for %s", kMaxSessionRedirects, url);
        FRAME_FAIL(HR_WINHTTP_REDIRECT_FAILED);
      }
      // Only the session id is taken from the Location. The next turn goes to the caller's URL
      // again, not to the address in the redirect.
      FRAME_CHECK_HR(UpdateSessionIdFromHeaders(outcome.headers.get()));
      pass = 0;
      continue;
    }
    if (outcome.http_status == 401) {
      TRACE_LINE("CommonConnection::ExecuteHttpRequestWithRedirect", TRACE_LEVEL_WARNING, TRACE_CAT_AUTH,
                 u"Auth token expired or bad password.");
      // The first 401 raises pass to 1 and repeats the request; the second raises it to 2 and
      // leaves the loop, so that the 401 reaches the caller through *status.
      if (++pass < 2) continue;
    }
    break;
  }

  if (IsUnfollowedRedirect(outcome.http_status)) {
    // Only the session redirect is followed: any other sends the request
    // elsewhere, with its credentials. It fails as what it is, never
    // retried as if the service were overloaded.
    std::u16string location;
    if (outcome.headers.IsNull() || !FindHeaderValue(outcome.headers.get(), u"Location", &location)) location.clear();
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"The service answered %u, a redirect to '%s', which is not followed, for %s",
                static_cast<unsigned>(outcome.http_status), RedactPeerText(std::u16string_view(location)).c_str(), url);
    FRAME_FAIL_NO_ASSERT(HR_WINHTTP_REDIRECT_FAILED);
  }

  VDSTATUS remote = VDSTATUS_OK;
  // Mapped into a local first, so that *status keeps VDSTATUS_OK if the mapping itself fails. An
  // HTTP error status does not by itself fail the call.
  FRAME_CHECK_HR(VDataStatusHelper::HttpStatusToVDataStatus(outcome.http_status, &remote));
  *status = remote;
  if (http_status != nullptr) *http_status = outcome.http_status;
  *response_body = outcome.body.Detach();
  *response_headers = outcome.headers.Detach();
  // Nothing can fail from the mapping on, so the body and headers are detached to the caller
  // without the risk of being lost.
  if (throttling_event != nullptr) *throttling_event = outcome.throttling_event;
  FRAME_RETURN();
}

// A missing Location fails the request, while one without an id succeeds and keeps the old id; the
// caller's redirect limit then ends a repeating 302.
HRESULT CommonConnection::UpdateSessionIdFromHeaders(const char16_t* response_headers) {
  FRAME_BEGIN("CommonConnection::UpdateSessionIdFromHeaders", TRACE_CAT_NETWORK);
  // Only the Location line itself, its name in any case ("Content-Location"
  // is another header).
  std::u16string location;
  if (response_headers == nullptr || !FindHeaderValue(response_headers, u"Location", &location)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"A 302 answer without a Location header.");
    FRAME_FAIL(E_FAIL);
  }
  FRAME_CHECK_HR(UpdateSessionIdFromUrl(location.c_str()));
  FRAME_RETURN();
}

// For "/p?a=1&vsessionid=x%3D#f" the query is "a=1&vsessionid=x%3D", the value "x%3D" and the
// stored id "x=".
HRESULT CommonConnection::UpdateSessionIdFromUrl(const char16_t* location) {
  FRAME_BEGIN("CommonConnection::UpdateSessionIdFromUrl", TRACE_CAT_NETWORK);
  FRAME_CHECK_ARG(location != nullptr);
  // The "vsessionid" parameter of the query (not a longer name ending so,
  // nor text in the path).
  const std::u16string_view text(location);
  const size_t question = text.find(u'?');
  if (question == std::u16string_view::npos) FRAME_RETURN();  // the request is repeated unchanged
  std::u16string_view query = text.substr(question + 1);
  // The fragment is no part of the query; without a "#", find gives npos and the whole text stays.
  query = query.substr(0, query.find(u'#'));
  bool found = false;
  std::u16string_view value;
  // Takes one parameter per turn and stops at the first match, so a later duplicate is ignored. A
  // parameter without "=" is passed over.
  while (!found && !query.empty()) {
    const size_t amp = query.find(u'&');
    const std::u16string_view parameter = query.substr(0, amp);
    // After the last parameter the query becomes empty, which ends the loop.
    query = amp == std::u16string_view::npos ? std::u16string_view() : query.substr(amp + 1);
    const size_t equals = parameter.find(u'=');
    // The whole name must match, in the same case. Only the first "=" separates, so a value may
    // contain others.
    if (equals != std::u16string_view::npos && parameter.substr(0, equals) == kSessionIdName) {
      found = true;
      value = parameter.substr(equals + 1);
    }
  }
  if (!found) FRAME_RETURN();  // the request is repeated unchanged
  // The id arrives percent-encoded in the Location and is encoded again when
  // appended: it is kept decoded so that it goes out exactly as it came.
  const std::u16string id = PercentDecode(value);
  FRAME_CHECK_HR(session_id_.Assign(id.c_str()));
  FRAME_RETURN();
}
