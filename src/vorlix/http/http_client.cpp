/*
 * Carries one HTTP request over libcurl, choosing among detected network configurations and
 * refusing requests while back-off or throttling is on. ExecuteHttpRequestIStreamResponse prepares
 * the parts once, InternalExecuteHttpRequest picks configurations,
 * TryInternalExecuteHttpRequestWithConfig applies the limits and records the result, and
 * TrySendRequestWithConfig starts the transfer. S_FALSE passed up this chain means that the
 * request did not get out; the body is read last, at the top. The session and the protection
 * objects belong to the client, while configurations and test settings are shared by the whole
 * process.
 */
#include "vorlix/http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "platform/code_page.h"
#include "platform/network_alive.h"
#include "platform/pieced_stream.h"
#include "platform/task_memory.h"
#include "platform/win_format.h"
#include "utilities/usage_stats/http_stats.h"
#include "utilities/usage_stats/usage_stats.h"
#include "utilities/core/critical_section.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/peer_text.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "utilities/date_time.h"
#include "utilities/stream_helpers.h"
#include "vorlix/http/http_headers.h"
#include "vorlix/http/http_transfer.h"
#include "vorlix/http/http_url.h"
#include "vorlix/http/morva_config.h"
#include "vorlix/http/network_config.h"
#include "vorlix/http/overload_protection.h"
#include "vorlix/http/proxy_detector.h"
#include "vorlix/http/proxy_list.h"

// Everything one request needs, worked out once before the first attempt.
struct HttpRequestParts {
  CrackedUrl url;
  // Borrowed from the caller for the length of the request. The throttling takes this form, the
  // transfer the UTF-8 one below.
  const char16_t* verb = nullptr;
  std::string verb_utf8;
  std::vector<std::string> header_lines;
  // The body is sent straight from the caller's stream memory, locked for
  // the request, or from the pieces of a pieced stream, held for it.
  ScopedGlobalLock body_lock;
  RefPtr<PiecedStream> pieced_body;
  // Views into the memory that body_lock or pieced_body keeps alive, not copies. The struct must
  // therefore outlive the sending, which goes on after Start returns.
  std::vector<std::string_view> body;
  // The total over all views; it selects the send time-out.
  size_t body_size = 0;
};

namespace {

constexpr char16_t kDefaultUserAgent[] = u"VorlixMivex/1.0.0.0";
// Automatic proxy discovery has no counterpart here: it always fails so.
constexpr HRESULT kAutoProxyDetectionFailed = MakeHresult(0x80072F94);
constexpr uint32_t kSecureFailureStatus = 0x00010000;
constexpr uint32_t kAccessTypeNoProxy = 1;

// Guards g_ca_file alone; the numbers below are atomics and need no lock.
std::mutex g_seam_mutex;
std::string g_ca_file;
std::atomic<uint64_t> g_max_body_bytes{HttpBodySink::kDefaultMaxBodyBytes};
std::atomic<int64_t> g_total_floor_ms{HttpTransferRequest::kDefaultTotalFloorMs};
std::atomic<uint64_t> g_lowest_bytes_per_second{HttpTransferRequest::kDefaultLowestBytesPerSecond};

std::string CaFile() {
  std::lock_guard<std::mutex> lock(g_seam_mutex);
  return g_ca_file;
}

// libcurl's global set-up has to come before its other calls. call_once also makes a thread that
// arrives during the first run wait for its end.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Registers the detectors and detects the configurations the first time.
HRESULT InitNetworkConfigIfNecessary() {
  FRAME_BEGIN("WinHttp::InitNetworkConfigIfNecessary", TRACE_CAT_NETWORK);
  // Held through the whole detection, so a second thread waits here and then finds the work done.
  CriticalSectionLock lock(NetworkConfig::Lock());
  if (NetworkConfig::IsInitialized()) FRAME_RETURN();
  ProxyDetector* user = new (std::nothrow) IEProxyDetector();
  ProxyDetector* machine = new (std::nothrow) DefaultProxyDetector();
  HRESULT hr = user != nullptr && machine != nullptr ? S_OK : E_OUTOFMEMORY;
  if (SUCCEEDED(hr)) hr = NetworkConfig::Add(&user);
  if (SUCCEEDED(hr)) hr = NetworkConfig::Add(&machine);
  if (SUCCEEDED(hr)) hr = NetworkConfig::Detect();
  // Frees whatever Add left in the pointers, on success and failure alike; deleting null does
  // nothing.
  delete user;
  delete machine;
  if (FAILED(hr)) {
    // Drops what was already added. The initialised flag stays unset, so the next request starts
    // the registration again from nothing.
    NetworkConfig::Clear();
    FRAME_FAIL(hr);
  }
  NetworkConfig::SetInitialized(true);
  FRAME_RETURN();
}

// Writes a trace and leaves the caller's result alone. An empty proxy reaches the format as null,
// and the level drops to information while the network is down.
void LogPotentialProxyNetworkFailure(const char16_t* operation, HRESULT hr, uint32_t access_type,
                                     const std::u16string& proxy) {
  const char16_t* proxy_name = proxy.empty() ? nullptr : proxy.c_str();
  if (!IsNetworkAlive()) {
    TRACE_LINE("LogPotentialProxyNetworkFailure", TRACE_LEVEL_INFO, TRACE_CAT_NETWORK,
               u"%s failed with 0x%.8x. %d/%s. IsNetworkActive is FALSE", operation, hr, access_type, proxy_name);
  } else {
    TRACE_LINE("LogPotentialProxyNetworkFailure", TRACE_LEVEL_WARNING, TRACE_CAT_NETWORK,
               u"%s failed with 0x%.8x. %d/%s. IsNetworkActive is %d, flags %d, IsNetworkActive GetLastError 0x%.8x",
               operation, hr, access_type, proxy_name, 1, 0, 0);
  }
}

// The traces of a request that failed before it was sent completely.
void TraceSendFailure(const HttpTransfer& transfer, HRESULT hr, uint32_t access_type, const std::string& proxy) {
  TRACE_LINE("WinHttp::TrySendRequestWithConfig", TRACE_LEVEL_ERROR, TRACE_CAT_NETWORK,
             u"Error result %d, hr = 0x%.8x. %s", static_cast<int>(transfer.curl_result()), hr,
             transfer.ErrorText().c_str());
  TRACE_LINE("WinHttp::TrySendRequestWithConfig", TRACE_LEVEL_ERROR, TRACE_CAT_NETWORK, u"%s",
             transfer.ConnectionDetails().c_str());
  // Certificate details are added for these two codes; every failure then ends in the general
  // proxy trace below.
  if (hr == HR_WINHTTP_SECURE_FAILURE || hr == HR_WINHTTP_SECURE_CHANNEL_ERROR) {
    const uint32_t flags =
        transfer.certificate_check().FailureFlags(transfer.curl_result() == CURLE_PEER_FAILED_VERIFICATION);
    TRACE_LINE("WinHttp::TrySendRequestWithConfig", TRACE_LEVEL_ERROR, TRACE_CAT_NETWORK,
               u"Secure connection failure. Status: 0x%.8x. Info 0x%.8x", kSecureFailureStatus, flags);
    TRACE_LINE("WinHttp::TrySendRequestWithConfig", TRACE_LEVEL_ERROR, TRACE_CAT_NETWORK, u"Failure details:\r\n%s",
               transfer.certificate_check().FailureDetails(flags).c_str());
  }
  LogPotentialProxyNetworkFailure(u"WinHttpSendRequest", hr, access_type, Utf8ToUtf16(proxy));
}

// A failed body read outranks the status. Otherwise 200 or 304 is verbose, 409 is information, and
// 404 or 500 is an error.
unsigned ExchangeTraceLevel(uint32_t status, bool read_failed) {
  if (read_failed) return TRACE_LEVEL_ERROR;
  if (status < 400) return TRACE_LEVEL_VERBOSE;
  return status == 409 ? TRACE_LEVEL_INFO : TRACE_LEVEL_ERROR;
}

}  // namespace

// Tells which failures feed the network back-off once an attempt has ended. The cast is there
// because HRESULT is signed and these codes have the top bit set. 0x80072F78, which HttpBodySink
// gives for a bad or oversized body, is among them; S_OK and S_FALSE are not.
bool IsNetworkError(HRESULT hr) {
  switch (static_cast<uint32_t>(hr)) {
    case 0x80070036:
    case 0x80072EE0:
    case 0x80072EE2:
    case 0x80072EE7:
    case 0x80072EEC:
    case 0x80072EF1:
    case 0x80072EFD:
    case 0x80072EFE:
    case 0x80072F78:
      return true;
    default:
      return false;
  }
}

WinHttp::WinHttp(uint32_t throttled_verbs) : throttled_verbs_(throttled_verbs) {}

// Nothing is opened here: the protection objects and the session are made by the first attempt
// that needs them.
WinHttp::WinHttp(uint32_t throttled_verbs, bool exponential_back_off)
    : exponential_back_off_(exponential_back_off), exponential_event_count_(1), throttled_verbs_(throttled_verbs) {}

WinHttp::~WinHttp() { CloseHttpSession(); }

void WinHttp::SetCaFileForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_seam_mutex);
  g_ca_file = path;
}

// Process-wide and read again for each attempt, so a change also reaches clients that already
// exist. 0 brings the default back and so cannot be set as a limit.
void WinHttp::SetMaxBodyBytesForTesting(uint64_t bytes) {
  g_max_body_bytes.store(bytes == 0 ? HttpBodySink::kDefaultMaxBodyBytes : bytes);
}

// Each value is reset on its own: (0, 500) restores the default floor and sets the lowest rate to
// 500 bytes per second.
void WinHttp::SetTotalDeadlineForTesting(int64_t floor_ms, uint64_t lowest_bytes_per_second) {
  g_total_floor_ms.store(floor_ms == 0 ? HttpTransferRequest::kDefaultTotalFloorMs : floor_ms);
  g_lowest_bytes_per_second.store(lowest_bytes_per_second == 0 ? HttpTransferRequest::kDefaultLowestBytesPerSecond
                                                               : lowest_bytes_per_second);
}

// The pointer is cleared, so a second call does nothing and the next request opens a new session.
// Transfers are built on this handle and must be gone before it is closed.
HRESULT WinHttp::CloseHttpSession() {
  if (session_ != nullptr) {
    TRACE_LINE("WinHttp::CloseHttpSession", TRACE_LEVEL_VERBOSE, TRACE_CAT_NETWORK, u"Closing session %p", session_);
    curl_multi_cleanup(session_);
    session_ = nullptr;
  }
  return S_OK;
}

// The time-outs and the throttling switch are read once per session, so a changed setting takes
// effect after CloseHttpSession and the next opening. session_ is set after them: a failed read
// leaves the client closed and a later attempt can try again. An open session is refused, since
// overwriting the pointer would leak it.
HRESULT WinHttp::Open() {
  FRAME_BEGIN("WinHttp::Open", TRACE_CAT_NETWORK);
  if (session_ != nullptr) FRAME_FAIL(HR_INVALID_STATE);
  InitCurlOnce();
  FRAME_CHECK_HR(MorvaConfig::GetWinHttpTimeouts(&resolve_timeout_ms_, &connect_timeout_ms_, &send_timeout_ms_,
                                                 &small_send_timeout_ms_, &small_send_size_, &receive_timeout_ms_,
                                                 &receive_headers_timeout_ms_));
  FRAME_CHECK_HR(MorvaConfig::GetHttpThrottlingEnabled(&throttling_enabled_));
  session_ = curl_multi_init();
  if (session_ == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Opened session %p for %p.", session_, this);
  FRAME_RETURN();
}

// Makes the two objects on the first attempt and keeps them, because their counts have to last
// from one request to the next. After a failed allocation the next call makes just the missing
// one.
HRESULT WinHttp::InitNetworkThrottlingIfNecessary() {
  if (overload_protection_ == nullptr) {
    if (exponential_back_off_) {
      overload_protection_.reset(new (std::nothrow)
                                     ExponentialOverloadProtectionEntry(static_cast<uint32_t>(exponential_event_count_)));
    } else {
      overload_protection_.reset(new (std::nothrow) OverloadProtectionEntry());
    }
  }
  if (request_throttling_ == nullptr) {
    request_throttling_.reset(new (std::nothrow) NetworkRequestThrottling(throttled_verbs_));
  }
  return overload_protection_ != nullptr && request_throttling_ != nullptr ? S_OK : HR_INVALID_STATE;
}

HRESULT WinHttp::GetServerDateHeader(const char16_t* response_headers, DateTime* date) {
  FRAME_BEGIN("WinHttp::GetServerDateHeader", TRACE_CAT_NETWORK);
  FRAME_CHECK_ARG(response_headers != nullptr && date != nullptr);
  std::u16string value;
  // An answer without the header is an ordinary case for callers, so it fails without an
  // assertion.
  if (!FindHeaderValue(response_headers, u"Date", &value)) FRAME_FAIL_NO_ASSERT(HR_NOT_FOUND);
  FRAME_CHECK_HR(date->SetRFC850(value.c_str()));
  FRAME_RETURN();
}

// Prepares the request, has it sent, then reads and traces the answer. An HTTP error status is not
// a failure by itself: a 404 whose body reads well still gives S_OK with *status at 404. On
// success the caller owns the stream and the header text, which is task memory and stays null when
// the answer had no headers.
HRESULT WinHttp::ExecuteHttpRequestIStreamResponse(const char16_t* url, const char16_t* verb,
                                                   const char16_t* headers, MemoryStream* request_body,
                                                   bool log_request_body, bool trace_response_body,
                                                   const char16_t* user_agent, uint32_t* status,
                                                   char16_t** response_headers, MemoryStream** response_body,
                                                   bool* throttling_event) {
  FRAME_BEGIN("WinHttp::ExecuteHttpRequestIStreamResponse", TRACE_CAT_NETWORK);
  // Cleared before any check, so every failure leaves the caller with empty outputs and a false
  // throttling_event.
  if (status != nullptr) *status = 0;
  if (response_headers != nullptr) *response_headers = nullptr;
  if (response_body != nullptr) *response_body = nullptr;
  if (throttling_event != nullptr) *throttling_event = false;
  FRAME_CHECK_ARG(url != nullptr && verb != nullptr && status != nullptr && response_headers != nullptr &&
                  response_body != nullptr);

  HttpRequestParts request;
  FRAME_CHECK_HR(CrackUrl(url, &request.url));
  if (!request.url.secure) {
    // Plain http carries tokens and mail in the clear: only this machine may
    // be spoken to that way. Refused before any name is resolved.
    if (!IsLoopbackHost(request.url.host)) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Refusing non https url %s for a host other than this machine", url);
      FRAME_FAIL(HR_WINHTTP_UNRECOGNIZED_SCHEME);
    }
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Using non https url %s", url);
  }
  FRAME_CHECK_HR(InitNetworkConfigIfNecessary());

  // dynamic_cast of a null body gives null, so a request without a body takes neither branch and
  // goes out with size 0.
  if (auto* pieced = dynamic_cast<PiecedStream*>(request_body)) {
    request.pieced_body.Assign(pieced);
    request.body = pieced->pieces();
    request.body_size = pieced->GetSize();
  } else if (request_body != nullptr) {
    uint32_t size = 0;
    FRAME_CHECK_HR(LockHGlobalStream(request_body, &request.body_lock, &size));
    request.body.emplace_back(reinterpret_cast<const char*>(request.body_lock.get()), size);
    request.body_size = size;
  }

  const char16_t* agent = user_agent != nullptr && user_agent[0] != u'\0' ? user_agent : kDefaultUserAgent;
  std::u16string generated;
  if (gzip_enabled_) {
    FormatWide(&generated, u"Accept-encoding: gzip\r\nUser-Agent: %s (gzip)\r\n", agent);
  } else {
    FormatWide(&generated, u"User-Agent: %s\r\n", agent);
  }
  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Appending headers: %s", generated.c_str());
  // Plain concatenation: a non-empty headers text must end in CRLF, or its last line would run
  // into the first generated one.
  const std::u16string header_block = std::u16string(headers != nullptr ? headers : u"") + generated;
  request.header_lines = SplitRequestHeaderLines(header_block);
  request.verb = verb;
  request.verb_utf8 = Utf16ToUtf8(verb);

  std::unique_ptr<HttpTransfer> transfer;
  bool event = false;
  const HRESULT sent = InternalExecuteHttpRequest(request, &transfer, &event);
  // Busy is the answer of the back-off or the throttling, an expected state rather than a fault,
  // hence no assertion.
  if (sent == HR_NETWORK_BUSY) FRAME_FAIL_NO_ASSERT(sent);
  FRAME_CHECK_HR(sent);

  RefPtr<MemoryStream> body;
  // The configuration lock was released when InternalExecuteHttpRequest returned, so a slow
  // download does not hold up other requests. The result is checked after the traces below, so
  // that a failed read is traced too.
  const HRESULT read = transfer->ReadBody(body.Receive());
  const uint32_t answer_status = transfer->status();
  const unsigned level = ExchangeTraceLevel(answer_status, FAILED(read));
  // The answer's headers and body are the peer's text: whatever of the
  // request it echoes is left out of the trace.
  TRACE_FRAME(level, u"HttpRequest output.\r\n%s %s HTTP/1.1\r\n%s", verb, url,
              RedactPeerText(transfer->headers(), kPeerBodyMaxBytes).c_str());
  TRACE_FRAME(TRACE_LEVEL_SECURE, u"HttpRequest header.\r\n%s", HideBearerCredentials(header_block).c_str());
  if (log_request_body && request_body != nullptr) {
    TRACE_FRAME(level, u"Request:");
    Tracer::TraceStream(level, TRACE_CAT_NETWORK, request_body);
  }
  // After a failed read there may be no stream to trace.
  if (trace_response_body && body) {
    TRACE_FRAME(level, u"Response:");
    Tracer::TracePeerStream(level, TRACE_CAT_NETWORK, body.get());
  }
  FRAME_CHECK_HR(read);

  char16_t* header_copy = nullptr;
  if (!transfer->headers().empty()) FRAME_CHECK_HR(CoTaskMemStrDup(transfer->headers().c_str(), &header_copy));
  // Tracing may have moved the position; the caller gets the stream at its first byte.
  FRAME_CHECK_HR(body->Seek(0, STREAM_SEEK_SET, nullptr));
  *status = answer_status;
  *response_headers = header_copy;
  *response_body = body.Detach();
  if (throttling_event != nullptr) *throttling_event = event;
  FRAME_RETURN();
}

// Tries the configuration that worked last, then the detected candidates in order. S_OK means that
// *transfer holds an exchange whose headers have arrived. Busy or any other failure ends the
// search at once; just S_FALSE with try_another set moves it on.
HRESULT WinHttp::InternalExecuteHttpRequest(const HttpRequestParts& request, std::unique_ptr<HttpTransfer>* transfer,
                                            bool* throttling_event) {
  FRAME_BEGIN("WinHttp::InternalExecuteHttpRequest", TRACE_CAT_NETWORK);
  std::unique_ptr<Config> remembered;
  {
    // Held just long enough to take a private copy. Requests over a remembered configuration
    // therefore run side by side, and another thread may detect anew meanwhile without touching
    // this copy.
    CriticalSectionLock lock(NetworkConfig::Lock());
    if (!NetworkConfig::IsInitialized()) FRAME_FAIL(E_FAIL);
    Config* copy = nullptr;
    FRAME_CHECK_HR(NetworkConfig::TryGetLastWorkingConfig(&copy));
    remembered.reset(copy);
  }
  bool try_another = false;
  if (remembered != nullptr) {
    const HRESULT hr = TryInternalExecuteHttpRequestWithConfig(*remembered, request, transfer, throttling_event,
                                                               &try_another);
    // Compared with S_OK itself, because S_FALSE also counts as success but means that nothing was
    // sent.
    if (hr == S_OK) FRAME_RETURN();
    if (hr == HR_NETWORK_BUSY) FRAME_FAIL_NO_ASSERT(hr);
    FRAME_CHECK_HR(hr);
    if (!try_another) {
      RecordUncarriedRequest();
      FRAME_FAIL(HR_WINHTTP_NO_CONFIGURATION);
    }
    CriticalSectionLock lock(NetworkConfig::Lock());
    // The remembered configuration no longer carries requests, so the candidates are detected
    // afresh before the search.
    FRAME_CHECK_HR(NetworkConfig::Detect());
  }
  // One thread at a time searches the candidates; the others wait here.
  CriticalSectionLock lock(NetworkConfig::Lock());
  // Valid for the whole loop, since the lock is held while the candidates are tried and the list
  // cannot be replaced under the index.
  const size_t count = NetworkConfig::GetConfigCount();
  for (size_t index = 0; index < count; ++index) {
    Config* copy = nullptr;
    FRAME_CHECK_HR(NetworkConfig::GetConfig(index, &copy));
    std::unique_ptr<Config> config(copy);
    try_another = false;
    const HRESULT hr = TryInternalExecuteHttpRequestWithConfig(*config, request, transfer, throttling_event,
                                                               &try_another);
    if (hr == S_OK) {
      // Later requests start with this configuration and skip the search.
      FRAME_CHECK_HR(NetworkConfig::SetLastWorkingConfig(index));
      FRAME_RETURN();
    }
    if (hr == HR_NETWORK_BUSY) FRAME_FAIL_NO_ASSERT(hr);
    FRAME_CHECK_HR(hr);
    if (!try_another) break;
  }
  // Also reached when there are no candidates at all.
  RecordUncarriedRequest();
  FRAME_FAIL_NO_ASSERT(HR_WINHTTP_NO_CONFIGURATION);
}

// Called once per request, not per configuration: three configurations that all fail to send count
// as one network failure. With an empty list no attempt has made overload_protection_ yet, hence
// the null test.
void WinHttp::RecordUncarriedRequest() {
  // No configuration got the request out (refused or reset connections,
  // refused certificates): a network failure like one after sending, so the
  // back-off makes the callers wait before they try again.
  if (overload_protection_ != nullptr) overload_protection_->RecordNetworkFailure();
}

// One attempt over one configuration. Both limits are asked before the session is touched, so a
// refused request causes no traffic. Only an attempt that got its headers is handed to the caller;
// any other is destroyed on return.
HRESULT WinHttp::TryInternalExecuteHttpRequestWithConfig(const Config& config, const HttpRequestParts& request,
                                                         std::unique_ptr<HttpTransfer>* transfer,
                                                         bool* throttling_event, bool* try_another) {
  FRAME_BEGIN("WinHttp::TryInternalExecuteHttpRequestWithConfig", TRACE_CAT_NETWORK);
  *try_another = false;
  // Counts attempts, not requests: one that needs two configurations adds 2, and a refused one is
  // counted as well.
  AddToCounterStat("winhttp_requests");
  FRAME_CHECK_HR(InitNetworkThrottlingIfNecessary());
  // The back-off applies whatever the configuration says; throttling_enabled_ switches just the
  // verb limit below.
  if (overload_protection_->ProtectionIsOn()) {
    AddToCounterStat("winhttp_busy_overloaded");
    FRAME_FAIL_NO_ASSERT(HR_NETWORK_BUSY);
  }
  if (throttling_enabled_ && request_throttling_->ProtectionIsOn(request.verb)) {
    AddToCounterStat("winhttp_busy_throttled");
    FRAME_FAIL_NO_ASSERT(HR_NETWORK_BUSY);
  }
  // Recorded after both checks, so a refused request does not use up the allowance. Events are
  // recorded even while throttling is switched off.
  if (request_throttling_->IsThrottledVerb(request.verb)) FRAME_CHECK_HR(request_throttling_->RecordEvent());

  // The session stays open between requests, which lets libcurl reuse its connections.
  if (session_ == nullptr) FRAME_CHECK_HR(Open());
  auto attempt = std::make_unique<HttpTransfer>(session_);
  const HRESULT sent = TrySendRequestWithConfig(config, request, attempt.get(), try_another);
  if (sent == S_OK) {
    const uint32_t status = attempt->status();
    TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Received headers, size %d.",
                static_cast<int>(attempt->headers().size() * sizeof(char16_t)));
    // The headers are examined for a 502 alone; for any other status the flag is false.
    const bool from_front_end = status == 502 && IsTavikHeader(attempt->headers());
    // Every status is reported, good ones included, and throttling_event is passed on here to be
    // filled in for the caller.
    FRAME_CHECK_HR(overload_protection_->RecordHTTP(status, from_front_end, throttling_event));
    // A 404 adds to "winhttp_response_404".
    std::string counter = "winhttp_response_" + std::to_string(status);
    AddToCounterStat(counter.c_str());
    char* api_counter = nullptr;
    const std::u16string path = Utf8ToUtf16(request.url.path);
    // Statistics only: a path that yields no API name is skipped without failing the request.
    if (SUCCEEDED(ExtractApiInfo(path.c_str(), request.verb, status, &api_counter))) {
      AddToCounterStat(api_counter);
      CoTaskMemFree(api_counter);
    }
    *transfer = std::move(attempt);
  } else if (IsNetworkError(sent)) {
    // S_FALSE does not get here, as it is no network error. Such unsent requests are counted by
    // RecordUncarriedRequest once the search is over.
    overload_protection_->RecordNetworkFailure();
  }
  // Put into the frame by hand: FRAME_CHECK_HR lets S_FALSE through as a success, and the caller
  // must be able to tell it from S_OK.
  if (sent == S_FALSE) {
    frame_.SetSucceeded(S_FALSE, __LINE__);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(sent);
  FRAME_RETURN();
}

// Gives S_OK once the headers are in, S_FALSE with *try_another set when this configuration could
// not carry the request, and a failure when another one must not be tried.
HRESULT WinHttp::TrySendRequestWithConfig(const Config& config, const HttpRequestParts& request,
                                          HttpTransfer* transfer, bool* try_another) {
  FRAME_BEGIN("WinHttp::TrySendRequestWithConfig", TRACE_CAT_NETWORK);
  bool discovery_failed = false;
  if (config.auto_detect) {
    LogPotentialProxyNetworkFailure(u"This can be ignored if not using a proxy: WinHttpGetProxyForUrl auto-detect",
                                    kAutoProxyDetectionFailed, kAccessTypeNoProxy, std::u16string());
    discovery_failed = true;
  }
  if (!config.pac_url.empty()) {
    LogPotentialProxyNetworkFailure(u"WinHttpGetProxyForUrl for config URL", kAutoProxyDetectionFailed,
                                    kAccessTypeNoProxy, config.pac_url);
    discovery_failed = true;
  }
  // A configuration that relies on discovery alone is passed over instead of being tried without a
  // proxy. With a named proxy as well, the attempt goes on through that proxy; with neither
  // discovery nor proxy it also goes on.
  if (discovery_failed && config.proxy.empty()) {
    *try_another = true;
    frame_.SetSucceeded(S_FALSE, __LINE__);
    FRAME_RETURN();
  }

  HttpTransferRequest setup;
  setup.url = request.url;
  setup.verb = request.verb_utf8;
  setup.header_lines = request.header_lines;
  setup.body = request.body;
  // The proxy text can hold choices by scheme, and the bypass list is matched against the host, so
  // the choice is made anew for each URL.
  setup.proxy = config.proxy.empty()
                    ? std::string()
                    : ChooseProxyForUrl(config.proxy, config.bypass, request.url.scheme, request.url.host);
  setup.ca_file = CaFile();
  setup.max_body_bytes = g_max_body_bytes.load();
  setup.total_floor_ms = g_total_floor_ms.load();
  setup.lowest_bytes_per_second = g_lowest_bytes_per_second.load();
  // Resolving and connecting share libcurl's one connect time-out. Each may
  // be near the largest 32-bit value: the sum is capped there, not wrapped.
  const int64_t connect_ms = int64_t{resolve_timeout_ms_} + int64_t{connect_timeout_ms_};
  // For example, 2000000000 and 2000000000 add up to 4000000000 in 64 bits and become 2147483647.
  setup.connect_timeout_ms = static_cast<int32_t>(std::min<int64_t>(connect_ms, INT32_MAX));
  // With a small_send_size_ of 2048, a body of 2048 bytes still gets the small time-out and one of
  // 2049 the other. A request without a body gets the small one.
  setup.send_timeout_ms =
      request.body_size > static_cast<size_t>(small_send_size_) ? send_timeout_ms_ : small_send_timeout_ms_;
  setup.receive_headers_timeout_ms = receive_headers_timeout_ms_;
  setup.receive_timeout_ms = receive_timeout_ms_;
  FRAME_CHECK_HR(transfer->Start(setup));  // copied: the body is read after this returns

  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Sending %d bytes.", static_cast<int>(request.body_size));
  // Returns with the headers; the body is left for ReadBody.
  const HRESULT hr = transfer->WaitForHeaders();
  if (SUCCEEDED(hr)) FRAME_RETURN();
  // Retrying is limited to requests that were not sent completely. Once the whole request is out,
  // the server may have acted on it, and a second sending could post the same message twice.
  if (transfer->curl_result() != CURLE_OK && !transfer->sent_fully()) {
    // The request never left completely: another configuration may carry it.
    TraceSendFailure(*transfer, hr, setup.proxy.empty() ? kAccessTypeNoProxy : 3, setup.proxy);
    *try_another = true;
    frame_.SetSucceeded(S_FALSE, __LINE__);
    FRAME_RETURN();
  }
  // Here the request was sent and libcurl itself failed, so its own error text is traced. A
  // failure with CURLE_OK did not come from libcurl and has no such text to add.
  if (transfer->curl_result() != CURLE_OK) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Error result %d, hr = 0x%.8x. %s", static_cast<int>(transfer->curl_result()), hr,
                transfer->ErrorText().c_str());
  }
  FRAME_FAIL(hr);
}
