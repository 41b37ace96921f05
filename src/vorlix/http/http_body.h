// The response body as it arrives: plain bytes go straight into the result
// stream, gzip bodies are inflated on the way in. Both the received and the
// inflated bytes are capped, and the stream grows only as bytes arrive, so a
// huge declared length is never allocated and a compressed bomb never
// inflates without end.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zlib.h>

#include "platform/hresult.h"
#include "platform/memory_stream.h"
#include "utilities/core/holders.h"

class HttpBodySink {
 public:
  // The largest body (received or inflated) a response may have.
  static constexpr uint64_t kDefaultMaxBodyBytes = 256ull * 1024 * 1024;

  HttpBodySink() = default;
  ~HttpBodySink();
  HttpBodySink(const HttpBodySink&) = delete;
  HttpBodySink& operator=(const HttpBodySink&) = delete;

  // Starts a body. A declared length over the cap fails at once with
  // 0x80072F78; otherwise room for at most 256 KB of it is made at once.
  HRESULT Begin(bool gzip, bool has_length, uint64_t declared_length, uint64_t max_bytes);
  // Takes the next received bytes; a failure ends the body (0x80072F78 when
  // a cap is passed or the gzip data is bad).
  HRESULT Write(const void* data, size_t size);
  // After the last bytes: checks the declared length of a plain body and the
  // end of a gzip stream (0x80072F78 when either is wrong), then hands out the
  // stream (cut to the body, positioned at 0).
  HRESULT Finish(MemoryStream** out);

  uint64_t received() const { return received_; }
  bool started() const { return stream_.get() != nullptr; }

 private:
  HRESULT Inflate(const BYTE* data, size_t size);

  RefPtr<MemoryStream> stream_;
  bool gzip_ = false;
  bool has_length_ = false;
  uint64_t declared_length_ = 0;
  uint64_t max_bytes_ = kDefaultMaxBodyBytes;
  uint64_t received_ = 0;
  uint64_t written_ = 0;
  z_stream zlib_{};
  bool zlib_ready_ = false;
  bool stream_end_ = false;
};
