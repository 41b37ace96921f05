/*
 * Carries one HTTP exchange on a libcurl multi handle, from request options to finished body.
 * Start must come first, then WaitForHeaders, then ReadBody; the last two both drive Run, which
 * pumps the transfer and enforces the time limits. The callbacks run inside curl_multi_perform on
 * the same thread and leave their results in members that Run examines after each pass, so they
 * need no lock. Header and body callbacks stop a transfer by returning 0, and the reason waits in
 * body_error_.
 */
#include "vorlix/http/http_transfer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/code_page.h"
#include "platform/pieced_stream.h"
#include "utilities/usage_stats/usage_stats.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/threading/peer_wait.h"
#include "vorlix/http/http_headers.h"
#include "vorlix/http/http_url.h"

namespace {

// The longest single poll. Run wakes at least this often to recheck the deadlines and whether the
// request has gone out, even when the sockets are silent.
constexpr int kPollSliceMs = 100;

// A steady clock, so that setting the system time can neither stretch nor cut a deadline.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The status of a status line ("HTTP/1.1 200 OK"); 0 when it is none.
uint32_t ParseStatusLine(const std::string& line) {
  if (line.compare(0, 5, "HTTP/") != 0) return 0;
  const size_t space = line.find(' ');
  if (space == std::string::npos) return 0;
  uint32_t status = 0;
  // Reads at most three digits: in "HTTP/1.1 200 OK" the space is at 8, so only positions 9 to 11
  // count. No digit there gives 0, which callers treat as no status line.
  for (size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && i < space + 4; ++i) {
    status = status * 10 + static_cast<uint32_t>(line[i] - '0');
  }
  return status;
}

}  // namespace

// The easy handle must leave the multi handle before its cleanup. The header list goes last
// because libcurl uses it without copying. Each step has its own test, so a Start that failed
// halfway is released too.
HttpTransfer::~HttpTransfer() {
  if (added_) curl_multi_remove_handle(multi_, easy_);
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  if (header_list_ != nullptr) curl_slist_free_all(header_list_);
}

HRESULT HttpTransfer::HresultFromCurlCode(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return S_OK;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HR_WINHTTP_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return HR_WINHTTP_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return HR_WINHTTP_TIMEOUT;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return HR_WINHTTP_CONNECTION_ERROR;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
      return HR_WINHTTP_INVALID_SERVER_RESPONSE;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HR_WINHTTP_SECURE_FAILURE;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return HR_WINHTTP_SECURE_CHANNEL_ERROR;
    case CURLE_URL_MALFORMAT:
      return HR_WINHTTP_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HR_WINHTTP_UNRECOGNIZED_SCHEME;
    case CURLE_OUT_OF_MEMORY:
      return E_OUTOFMEMORY;
    // An abort by a callback (CURLE_WRITE_ERROR) also ends up here, which is why FailureResult
    // looks at body_error_ first.
    default:
      return E_FAIL;
  }
}

HRESULT HttpTransfer::Start(HttpTransferRequest request) {
  FRAME_BEGIN("HttpTransfer::Start", TRACE_CAT_NETWORK);
  // A transfer serves one exchange: a second Start fails here, because the first one leaves easy_
  // set.
  FRAME_CHECK_ARG(multi_ != nullptr && easy_ == nullptr);
  // Read again while the body comes in, long after the caller has returned.
  request_ = std::move(request);
  body_size_ = 0;
  // The pieces are only viewed, and libcurl does not copy CURLOPT_POSTFIELDS either, so their
  // bytes must stay in place until the exchange ends.
  for (const std::string_view piece : request_.body) body_size_ += piece.size();
  easy_ = curl_easy_init();
  if (easy_ == nullptr) FRAME_FAIL(E_OUTOFMEMORY);

  bool has_content_type = false;
  for (const std::string& line : request_.header_lines) {
    has_content_type = has_content_type || FindHeaderValue(Utf8ToUtf16(line), u"Content-Type", nullptr);
    // On failure curl_slist_append returns null and leaves the old list intact. Assigning only a
    // good result keeps that list reachable for the destructor.
    curl_slist* grown = curl_slist_append(header_list_, line.c_str());
    if (grown == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
    header_list_ = grown;
  }
  // libcurl's own "Expect:", "Accept:" and form content type are not sent.
  for (const char* removed : {"Expect:", "Accept:", "Content-Type:"}) {
    // A name with nothing after the colon tells libcurl to omit that header. Content-Type is
    // removed only when the caller gave none, so that the caller's own type still goes out.
    if (std::string(removed) == "Content-Type:" && has_content_type) continue;
    curl_slist* grown = curl_slist_append(header_list_, removed);
    if (grown == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
    header_list_ = grown;
  }

  CURLcode code = CURLE_OK;
  // The first failing option sticks and the later ones are skipped, so the single test after the
  // last option covers them all.
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(easy_, option, value);
  };
  set(CURLOPT_URL, request_.url.url.c_str());
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_PROXY, request_.proxy.c_str());
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request_.ca_file.empty()) set(CURLOPT_CAINFO, request_.ca_file.c_str());
  set(CURLOPT_SSL_CTX_FUNCTION, &HttpTransfer::OnSslContext);
  set(CURLOPT_SSL_CTX_DATA, this);
  // The option below is raised to at least 1, because libcurl reads 0 as its default of 300
  // seconds rather than as no wait.
  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Resolve and connect timeout %dms.", request_.connect_timeout_ms);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(request_.connect_timeout_ms, 1)));
  set(CURLOPT_HTTPHEADER, header_list_);
  set(CURLOPT_HEADERFUNCTION, &HttpTransfer::OnHeader);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &HttpTransfer::OnBody);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_ERRORBUFFER, error_buffer_);
  // Decided once per transfer: raising the trace level later does not bring libcurl's lines into
  // an exchange already started.
  if (Tracer::IsEnabled(GetGlobalTracer(), TRACE_LEVEL_MORE_VERBOSE, TRACE_CAT_NETWORK)) {
    set(CURLOPT_DEBUGFUNCTION, &HttpTransfer::OnDebug);
    set(CURLOPT_DEBUGDATA, this);
    set(CURLOPT_VERBOSE, 1L);
  }
  // The branches choose how libcurl frames the message, and CURLOPT_CUSTOMREQUEST then replaces
  // just the verb word. A GET with a 10-byte body is framed like a POST but still says GET, and a
  // PUT without a body declares a length of 0. HEAD needs CURLOPT_NOBODY, or libcurl would wait
  // for a body that never comes.
  if (request_.verb == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (request_.verb == "GET" && body_size_ == 0) {
    set(CURLOPT_HTTPGET, 1L);
  } else if (request_.body.size() <= 1) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_size_));
    set(CURLOPT_POSTFIELDS, body_size_ == 0 ? "" : request_.body.front().data());
  } else {
    // libcurl copies the body into its send buffer either way: from the
    // pieces, through the callback, as it would from one block.
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_size_));
    set(CURLOPT_READFUNCTION, &HttpTransfer::OnSend);
    set(CURLOPT_READDATA, this);
    set(CURLOPT_SEEKFUNCTION, &HttpTransfer::OnSendSeek);
    set(CURLOPT_SEEKDATA, this);
  }
  set(CURLOPT_CUSTOMREQUEST, request_.verb.c_str());
  if (code != CURLE_OK) FRAME_FAIL(HresultFromCurlCode(code));
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) FRAME_FAIL(E_FAIL);
  // Set only after the add succeeded, since the destructor removes the handle from the multi
  // handle on this flag.
  added_ = true;
  // Both clocks start here, so the total deadline also covers connecting and sending.
  last_data_ms_ = NowMs();
  start_ms_ = last_data_ms_;
  FRAME_RETURN();
}

// Gets one header line per call and gathers them in block_ until the empty line. For "100
// Continue" followed by "200 OK", the first block ends with a status below 200 and is passed over,
// the second status line clears it, and only the 200 block is published.
size_t HttpTransfer::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<HttpTransfer*>(self);
  const size_t bytes = size * count;
  if (transfer->headers_done_) return bytes;  // trailers of a chunked body
  std::string line(data, bytes);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (ParseStatusLine(line) != 0) transfer->block_.clear();  // a new block: 1xx answers are dropped
  if (!line.empty()) {
    transfer->block_ += line + "\r\n";
    return bytes;
  }
  // The end of a block.
  const uint32_t status = ParseStatusLine(transfer->block_.substr(0, transfer->block_.find("\r\n")));
  // An empty or unreadable block gives 0 and is passed over as well. Start keeps a proxy's CONNECT
  // answer out of this callback; its 200 would otherwise be taken for the server's.
  if (status < 200) return bytes;
  transfer->block_ += "\r\n";
  transfer->status_ = status;
  transfer->headers_ = Utf8ToUtf16(transfer->block_);
  transfer->headers_done_ = true;
  // A server may answer before it has read the whole request; a final answer ends the sending step
  // either way.
  transfer->sent_ = true;
  uint64_t length = 0;
  // These answers may declare a Content-Length although no body follows, so that length must not
  // be expected of the body.
  const bool no_body = transfer->request_.verb == "HEAD" || status == 204 || status == 304;
  const bool has_length = !no_body && TryGetContentLength(transfer->headers_, &length);
  transfer->body_error_ =
      transfer->body_.Begin(IsContentGZip(transfer->headers_), has_length, length, transfer->request_.max_body_bytes);
  // Returning 0 for a non-empty line makes libcurl abort. The headers already count as done, so
  // WaitForHeaders can still succeed and ReadBody then reports the error.
  return FAILED(transfer->body_error_) ? 0 : bytes;
}

size_t HttpTransfer::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<HttpTransfer*>(self);
  const size_t bytes = size * count;
  // Each arrival restarts the read time-out in Run, so a slow body that keeps moving is limited by
  // the total deadline instead.
  transfer->last_data_ms_ = NowMs();
  if (FAILED(transfer->body_error_)) return 0;
  transfer->body_error_ = transfer->body_.Write(data, bytes);
  return FAILED(transfer->body_error_) ? 0 : bytes;
}

size_t HttpTransfer::OnSend(char* buffer, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<HttpTransfer*>(self);
  // Continues at send_offset_ across piece borders. Once all the bytes are out it copies none, and
  // a return of 0 tells libcurl that the body has ended.
  const uint64_t n = CopyFromPieces(transfer->request_.body, transfer->send_offset_, buffer, uint64_t{size} * count);
  transfer->send_offset_ += n;
  return static_cast<size_t>(n);
}

// libcurl rewinds the body when it must send the request again, for instance after a kept
// connection turned out to be closed. Without the reset offset the second attempt would start in
// the middle. An offset equal to the body size is valid and leaves nothing to send.
int HttpTransfer::OnSendSeek(void* self, curl_off_t offset, int origin) {
  auto* transfer = static_cast<HttpTransfer*>(self);
  if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > transfer->body_size_) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  transfer->send_offset_ = static_cast<uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Runs before the handshake of a new TLS connection. When the check cannot be installed the
// connection is given up, and HresultFromCurlCode turns this code into the secure-channel error.
CURLcode HttpTransfer::OnSslContext(CURL* /*easy*/, void* ssl_context, void* self) {
  auto* transfer = static_cast<HttpTransfer*>(self);
  return transfer->certificate_check_.Install(static_cast<SSL_CTX*>(ssl_context)) ? CURLE_OK
                                                                                    : CURLE_SSL_CERTPROBLEM;
}

int HttpTransfer::OnDebug(CURL* /*easy*/, curl_infotype type, char* data, size_t size, void* /*self*/) {
  // Only libcurl's own text lines: the header and data kinds carry credentials.
  if (type != CURLINFO_TEXT) return 0;
  // libcurl does not terminate this text, so the size has to bound the copy.
  std::string text(data, size);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  TRACE_LINE("HttpTransfer::OnDebug", TRACE_LEVEL_MORE_VERBOSE, TRACE_CAT_NETWORK, u"libcurl: %S", text.c_str());
  return 0;
}

void HttpTransfer::UpdateSent() {
  if (sent_) return;
  curl_off_t pretransfer = 0;
  curl_off_t uploaded = 0;
  // The pretransfer time stays 0 until the connection is ready. Without this test an empty body
  // would count as sent at once (0 >= 0), and the wait for headers would begin while still
  // connecting.
  if (curl_easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) != CURLE_OK || pretransfer <= 0) return;
  if (curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &uploaded) != CURLE_OK) return;
  sent_ = static_cast<uint64_t>(uploaded) >= body_size_;
}

HRESULT HttpTransfer::FailureResult() const {
  // When a callback stopped the transfer, libcurl knows only that writing failed; body_error_
  // holds the actual cause.
  if (FAILED(body_error_)) return body_error_;
  return HresultFromCurlCode(curl_result_);
}

// The latest time the whole exchange may last to: start, plus floor, plus the time its bytes need
// at the lowest rate. With a rate of 400 and 1,000 bytes that is 2 * 1000 + 200 * 1000 / 400 =
// 2,500 ms; a floor of 30,000 ms puts the deadline 32,500 ms after the start. The rate is raised
// to at least 1 to avoid dividing by zero.
int64_t HttpTransfer::TotalDeadlineMs() const {
  const uint64_t rate = std::max<uint64_t>(request_.lowest_bytes_per_second, 1);
  // What the answer declares is the peer's word: only what has come of it
  // moves the deadline, so a drip under a huge declared length ends early.
  const uint64_t bytes = body_size_ + body_.received();
  // Whole seconds per rate, then the rest: no overflow for any size the
  // body cap allows.
  const uint64_t transfer_ms = bytes / rate * 1000 + bytes % rate * 1000 / rate;
  // Capping the transfer time at a quarter of INT64_MAX leaves room to add the start and the floor
  // without overflow.
  return start_ms_ + std::max<int64_t>(request_.total_floor_ms, 0) +
         static_cast<int64_t>(std::min<uint64_t>(transfer_ms, INT64_MAX / 4));
}

// Pumps the transfer until the headers are in (until_done false) or until it has ended. The first
// use has two steps, sending and then waiting for the answer, each with its own time-out.
HRESULT HttpTransfer::Run(bool until_done) {
  const char* step = until_done ? "WinHttpReadData" : "WinHttpSendRequest";
  int32_t timeout_ms = until_done ? request_.receive_timeout_ms : request_.send_timeout_ms;
  int64_t step_start = NowMs();
  bool waiting_headers = false;
  TRACE_LINE("HttpTransfer::Run", TRACE_LEVEL_VERBOSE, TRACE_CAT_NETWORK, u"%S waiting, timeout %dms.", step,
             timeout_ms);
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) return E_FAIL;
    int queued = 0;
    // The message dies with the next libcurl call on the handle, so its result is copied out.
    // done_ stays set: when a short answer finishes during WaitForHeaders, the Run of ReadBody
    // returns without waiting.
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
        done_ = true;
        curl_result_ = message->data.result;
      }
    }
    UpdateSent();
    // In the header phase complete headers are enough. An error that came after them stays in
    // curl_result_ or body_error_ for ReadBody to report.
    if (done_ || (!until_done && headers_done_)) {
      // A body cut short (fewer bytes than its length, a chunked body without
      // its last chunk) is CURLE_PARTIAL_FILE: a failure like any other.
      if (!headers_done_ || (until_done && curl_result_ != CURLE_OK)) {
        // libcurl may report success without a final header block having arrived; that must not
        // pass as S_OK, since there is no status to return.
        if (SUCCEEDED(FailureResult()) && !headers_done_) return HR_WINHTTP_INVALID_SERVER_RESPONSE;
        return FailureResult();
      }
      if (until_done && FAILED(body_error_)) return body_error_;
      TRACE_LINE("HttpTransfer::Run", TRACE_LEVEL_VERBOSE, TRACE_CAT_NETWORK, u"%S succeeded.", step);
      return S_OK;
    }
    // The request is out, so the clock restarts with the time-out for headers. waiting_headers
    // lets this happen once; otherwise each pass would push the deadline on.
    if (!until_done && sent_ && !waiting_headers) {
      TRACE_LINE("HttpTransfer::Run", TRACE_LEVEL_VERBOSE, TRACE_CAT_NETWORK, u"%S succeeded.", step);
      step = "WinHttpReceiveResponse";
      timeout_ms = request_.receive_headers_timeout_ms;
      step_start = NowMs();
      waiting_headers = true;
      PeerWaitBegins();
      TRACE_LINE("HttpTransfer::Run", TRACE_LEVEL_VERBOSE, TRACE_CAT_NETWORK, u"%S waiting, timeout %dms.", step,
                 timeout_ms);
    }
    // A body read waits from the last bytes received.
    const int64_t step_deadline = (until_done ? last_data_ms_ : step_start) + std::max(timeout_ms, 0);
    // Computed anew on each pass, because received bytes move it.
    const int64_t total_deadline = TotalDeadlineMs();
    const int64_t deadline = std::min(step_deadline, total_deadline);
    const int64_t now = NowMs();
    // Tested before the step's own limit, so that when both have passed the trace names the total
    // deadline. Data that arrived by now was already taken in by the perform above.
    if (now >= total_deadline) {
      TRACE_LINE("HttpTransfer::Run", TRACE_LEVEL_WARNING, TRACE_CAT_NETWORK,
                 u"%S: the exchange passed its total deadline (%I64dms) after %I64u bytes of the answer.", step,
                 total_deadline - start_ms_, body_.received());
      AddToCounterStat("winhttp_request_timeout");
      return HR_WINHTTP_TIMEOUT;
    }
    if (now >= deadline) {
      TRACE_LINE("HttpTransfer::Run", TRACE_LEVEL_WARNING, TRACE_CAT_NETWORK, u"%S timeout (%dms) expired.", step,
                 timeout_ms);
      AddToCounterStat("winhttp_request_timeout");
      return HR_WINHTTP_TIMEOUT;
    }
    // The deadline lies ahead here, so the slice is at least 1 ms: with 40 ms left it polls for
    // 40, with 5,000 left for 100. Socket activity ends the poll sooner.
    const int slice = static_cast<int>(std::min<int64_t>(deadline - now, kPollSliceMs));
    if (curl_multi_poll(multi_, nullptr, 0, slice, nullptr) != CURLM_OK) return E_FAIL;
  }
}

HRESULT HttpTransfer::WaitForHeaders() {
  if (easy_ == nullptr) return E_UNEXPECTED;
  return Run(false);
}

HRESULT HttpTransfer::ReadBody(MemoryStream** out) {
  FRAME_BEGIN("HttpTransfer::ReadBody", TRACE_CAT_NETWORK);
  if (out != nullptr) *out = nullptr;
  // headers_done_ proves that OnHeader has already called Begin on the body, which Write and
  // Finish build on. *out is cleared before this test, so a refused call leaves null in it.
  FRAME_CHECK_ARG(out != nullptr && headers_done_);
  const HRESULT run = Run(true);
  if (FAILED(run)) {
    if (curl_result_ == CURLE_PARTIAL_FILE) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"The body was cut short after %I64u bytes: %s", body_.received(),
                  ErrorText().c_str());
    }
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Failed after reading %I64u bytes", body_.received());
    FRAME_FAIL(run);
  }
  // Reached only after a complete transfer, so a partial body is never handed out.
  FRAME_CHECK_HR(body_.Finish(out));
  FRAME_RETURN();
}

std::u16string HttpTransfer::ErrorText() const {
  // The buffer holds libcurl's specific message when there is one; the general text for the result
  // code stands in when it is empty.
  std::u16string text = Utf8ToUtf16(error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(curl_result_));
  return text;
}

// Names the address of the latest connection and the host from the URL. Through a proxy the
// address is the proxy's, so the two need not belong together.
std::u16string HttpTransfer::ConnectionDetails() const {
  char* ip = nullptr;
  long port = 0;
  if (easy_ == nullptr || curl_easy_getinfo(easy_, CURLINFO_PRIMARY_IP, &ip) != CURLE_OK || ip == nullptr ||
      ip[0] == '\0' || curl_easy_getinfo(easy_, CURLINFO_PRIMARY_PORT, &port) != CURLE_OK) {
    return u"Couldn't get details of the failed connection.";
  }
  const std::u16string address = Utf8ToUtf16(ip);
  // A colon marks an IPv6 address, which needs brackets to set it apart from the port: "::1" with
  // port 443 becomes "[::1]:443".
  std::u16string text = address.find(u':') != std::u16string::npos ? u"Network connection destination details: ["
                                                                   : u"Network connection destination details: ";
  text += address;
  text += address.find(u':') != std::u16string::npos ? u"]:" : u":";
  text += Utf8ToUtf16(std::to_string(port));
  text += u" (" + Utf8ToUtf16(request_.url.host) + u")";
  return text;
}
