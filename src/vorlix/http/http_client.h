// The one HTTP client of the system. Every request to a cloud service is one
// WinHttp::ExecuteHttpRequestIStreamResponse call: it picks a network
// configuration (network_config.h), applies the overload protection and the
// request throttling (overload_protection.h), sends the request over libcurl
// and returns the status, the raw response headers and the body (gzip
// inflated). A WinHttp serves one request at a time; its session is a libcurl
// multi handle whose connection cache keeps connections open between its
// requests, and each request runs on the caller's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/hresult.h"
#include "platform/memory_stream.h"

struct Config;
class DateTime;
class NetworkRequestThrottling;
class OverloadProtectionEntry;
struct CrackedUrl;
struct HttpRequestParts;
class HttpTransfer;
typedef void CURLM;

// True exactly for the failures that retrying callers treat as network
// failures: busy (0x80070036), no configuration worked, time-out, name not
// resolved, shut down, cancelled, cannot connect, connection error and an
// invalid server response.
bool IsNetworkError(HRESULT hr);

class WinHttp {
 public:
  explicit WinHttp(uint32_t throttled_verbs);
  WinHttp(uint32_t throttled_verbs, bool exponential_back_off);
  ~WinHttp();
  WinHttp(const WinHttp&) = delete;
  WinHttp& operator=(const WinHttp&) = delete;

  // Closes the session and its cached connections; the next request opens a
  // new one. The overload history is kept.
  HRESULT CloseHttpSession();

  // Sends one request. The URL's path and query are sent unchanged; headers
  // are lines ended by "\r\n" (or "\n"); the body stream is read whole from
  // its start. A status of 400 or more is returned, not failed. Outs are
  // cleared on entry and set only on success.
  HRESULT ExecuteHttpRequestIStreamResponse(const char16_t* url, const char16_t* verb, const char16_t* headers,
                                            MemoryStream* request_body, bool log_request_body,
                                            bool trace_response_body, const char16_t* user_agent, uint32_t* status,
                                            char16_t** response_headers, MemoryStream** response_body,
                                            bool* throttling_event);

  // The "Date:" header of a response block as a date.
  static HRESULT GetServerDateHeader(const char16_t* response_headers, DateTime* date);

  bool IsOpen() const { return session_ != nullptr; }
  OverloadProtectionEntry* overload_protection() const { return overload_protection_.get(); }
  NetworkRequestThrottling* request_throttling() const { return request_throttling_.get(); }

  // Test seams: a CA file trusted in place of the system's store, a lower
  // cap for response bodies, and the total deadline's floor and lowest rate
  // (HttpTransferRequest). Empty and 0 restore the defaults.
  static void SetCaFileForTesting(const std::string& path);
  static void SetMaxBodyBytesForTesting(uint64_t bytes);
  static void SetTotalDeadlineForTesting(int64_t floor_ms, uint64_t lowest_bytes_per_second);

 private:
  HRESULT Open();
  HRESULT InitNetworkThrottlingIfNecessary();
  HRESULT InternalExecuteHttpRequest(const HttpRequestParts& request, std::unique_ptr<HttpTransfer>* transfer,
                                     bool* throttling_event);
  // S_OK, S_FALSE (*try_another set when another configuration may work) or
  // a failure.
  HRESULT TryInternalExecuteHttpRequestWithConfig(const Config& config, const HttpRequestParts& request,
                                                  std::unique_ptr<HttpTransfer>* transfer, bool* throttling_event,
                                                  bool* try_another);
  // Records a request no configuration could carry as a network failure.
  void RecordUncarriedRequest();
    HRESULT TrySendRequestWithConfig(const Config& config, const HttpRequestParts& request, HttpTransfer* transfer,
                                   bool* try_another);

  CURLM* session_ = nullptr;
  bool throttling_enabled_ = true;
  bool gzip_enabled_ = true;
  int32_t resolve_timeout_ms_ = 0;
  int32_t connect_timeout_ms_ = 0;
  int32_t send_timeout_ms_ = 0;
  int32_t small_send_timeout_ms_ = 0;
  int32_t receive_timeout_ms_ = 0;
  int32_t receive_headers_timeout_ms_ = 0;
  int32_t small_send_size_ = 0;
  bool exponential_back_off_ = false;
  int32_t exponential_event_count_ = 0;
  uint32_t throttled_verbs_ = 0;
  std::unique_ptr<OverloadProtectionEntry> overload_protection_;
  std::unique_ptr<NetworkRequestThrottling> request_throttling_;
};
