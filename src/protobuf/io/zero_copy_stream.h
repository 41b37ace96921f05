// The two zero-copy stream interfaces: a source hands out whole buffers of
// readable bytes, a sink whole buffers to fill; what a user did not consume
// it gives back with BackUp.
#pragma once

#include <cstdint>

namespace vorlix::protobuf::io {

class ZeroCopyInputStream {
 public:
  ZeroCopyInputStream() = default;
  ZeroCopyInputStream(const ZeroCopyInputStream&) = delete;
  ZeroCopyInputStream& operator=(const ZeroCopyInputStream&) = delete;
  virtual ~ZeroCopyInputStream();

  // The next buffer; false at the end of the data, with nothing handed out.
  virtual bool Next(const void** data, int* size) = 0;
  // The last `count` bytes of the latest buffer are handed out again.
  virtual void BackUp(int count) = 0;
  // False when the end came first.
  virtual bool Skip(int count) = 0;
  virtual int64_t ByteCount() const = 0;
};

class ZeroCopyOutputStream {
 public:
  ZeroCopyOutputStream() = default;
  ZeroCopyOutputStream(const ZeroCopyOutputStream&) = delete;
  ZeroCopyOutputStream& operator=(const ZeroCopyOutputStream&) = delete;
  virtual ~ZeroCopyOutputStream();

  // The next writable buffer; false when no more space can be had.
  virtual bool Next(void** data, int* size) = 0;
  // The last `count` bytes of the latest buffer are not part of the output.
  virtual void BackUp(int count) = 0;
  virtual int64_t ByteCount() const = 0;
};

}  // namespace vorlix::protobuf::io
