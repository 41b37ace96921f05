// One HTTP exchange as a libcurl easy handle on the session's multi handle
// (whose connection cache keeps connections open between requests), driven
// on the caller's thread. The exchange runs in two stages as the client
// needs them: until the final answer's headers are in, then until the body is
// read. Each stage waits with its own deadline: sending (resolve and connect
// are limited by libcurl's connect time-out), the headers, and each read of
// the body; a passed deadline is 0x80072EE2. Over them all lies the
// exchange's total deadline (HttpTransferRequest::total_floor_ms).
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hresult.h"
#include "platform/memory_stream.h"
#include "vorlix/http/http_body.h"
#include "vorlix/http/http_secure_failure.h"
#include "vorlix/http/http_url.h"

// What one exchange sends and how long it waits. The transfer keeps its own
// copy: the body is read long after the caller that set the request up has
// returned. Only the body bytes are borrowed, and they must stay valid as
// long as the transfer lives.
struct HttpTransferRequest {
  CrackedUrl url;
  std::string verb;
  std::vector<std::string> header_lines;  // sent in this order
  // The body: its pieces sent one after another, each from where it is.
  std::vector<std::string_view> body;
  std::string proxy;    // libcurl proxy URL, empty for a direct connection
  std::string ca_file;  // empty for the system's CA store
  uint64_t max_body_bytes = HttpBodySink::kDefaultMaxBodyBytes;
  int32_t connect_timeout_ms = 0;
  int32_t send_timeout_ms = 0;
  int32_t receive_headers_timeout_ms = 0;
  int32_t receive_timeout_ms = 0;
  // The whole exchange, from Start to the body's last byte, ends by a total
  // deadline: this floor plus the time the request's and the answer's bytes
  // take at the lowest rate (what has come of the answer, never what its
  // headers declare). A peer that drips its answer is cut there however
  // often it sends a byte.
  int64_t total_floor_ms = kDefaultTotalFloorMs;
  uint64_t lowest_bytes_per_second = kDefaultLowestBytesPerSecond;

  static constexpr int64_t kDefaultTotalFloorMs = 120 * 1000;
  static constexpr uint64_t kDefaultLowestBytesPerSecond = 16 * 1024;
};

class HttpTransfer {
 public:
  explicit HttpTransfer(CURLM* multi) : multi_(multi) {}
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Sets the request up (a copy of it is kept) and adds it to the multi
  // handle; nothing is sent yet.
  HRESULT Start(HttpTransferRequest request);
  // Sends the request and waits for the final answer's headers. A failure
  // says with sent_fully() whether the request had been sent completely.
  HRESULT WaitForHeaders();
  // Reads the body to its end (gzip inflated) into a new stream.
  HRESULT ReadBody(MemoryStream** out);

  bool sent_fully() const { return sent_; }
  uint32_t status() const { return status_; }
  // The final answer's status line and header lines, each ended by "\r\n",
  // and the empty line that ends the block.
  const std::u16string& headers() const { return headers_; }
  CURLcode curl_result() const { return curl_result_; }
  const PeerCertificateCheck& certificate_check() const { return certificate_check_; }
  // The failure's text from libcurl and the remote end of the connection.
  std::u16string ErrorText() const;
  std::u16string ConnectionDetails() const;

  // The HRESULT of a libcurl result code.
  static HRESULT HresultFromCurlCode(CURLcode code);

 private:
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  // Give libcurl the request body's bytes from the pieces, and move back to
  // a point of it when libcurl sends the request again on a new connection.
  static size_t OnSend(char* buffer, size_t size, size_t count, void* self);
  static int OnSendSeek(void* self, curl_off_t offset, int origin);
  static CURLcode OnSslContext(CURL* easy, void* ssl_context, void* self);
  static int OnDebug(CURL* easy, curl_infotype type, char* data, size_t size, void* self);

  // Drives the multi handle until the headers are in (or the body read, when
  // until_done) or the exchange ends; the step deadlines apply.
  HRESULT Run(bool until_done);
  void UpdateSent();
  HRESULT FailureResult() const;
  // When the exchange must be over (milliseconds of the steady clock).
  int64_t TotalDeadlineMs() const;

  CURLM* multi_;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  bool added_ = false;
  HttpTransferRequest request_;
  uint64_t body_size_ = 0;   // of the request
  uint64_t send_offset_ = 0;  // how much of the request body libcurl has taken

  bool sent_ = false;
  bool done_ = false;
  bool headers_done_ = false;
  CURLcode curl_result_ = CURLE_OK;
  HRESULT body_error_ = S_OK;
  uint32_t status_ = 0;
  std::u16string headers_;
  std::string block_;  // the header block being received
  HttpBodySink body_;
  PeerCertificateCheck certificate_check_;
  int64_t last_data_ms_ = 0;
  int64_t start_ms_ = 0;
  char error_buffer_[CURL_ERROR_SIZE] = {};
};
