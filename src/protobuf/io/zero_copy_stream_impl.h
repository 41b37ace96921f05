// Zero-copy streams over memory: a reader over a byte array, a writer into a
// byte array of fixed size, and a writer that appends to a std::string.
#pragma once

#include <string>

#include "protobuf/io/zero_copy_stream.h"

namespace vorlix::protobuf::io {

namespace internal {

// The position bookkeeping that both array streams share.
class ArrayStreamCursor {
 public:
  ArrayStreamCursor(void* data, int size) : data_(static_cast<uint8_t*>(data)), size_(size), block_size_(size) {}

  bool Next(void** data, int* size);
  void BackUp(int count);
  bool Skip(int count);
  int64_t ByteCount() const { return position_; }

 private:
  uint8_t* const data_;
  const int size_;
  const int block_size_;
  int position_ = 0;
  int last_returned_size_ = 0;  // 0 when BackUp is not allowed
};

}  // namespace internal

class ArrayInputStream : public ZeroCopyInputStream {
 public:
  ArrayInputStream(const void* data, int size) : cursor_(const_cast<void*>(data), size) {}
  ~ArrayInputStream() override;

  bool Next(const void** data, int* size) override;
  void BackUp(int count) override { cursor_.BackUp(count); }
  bool Skip(int count) override { return cursor_.Skip(count); }
  int64_t ByteCount() const override { return cursor_.ByteCount(); }

 private:
  internal::ArrayStreamCursor cursor_;
};

class ArrayOutputStream : public ZeroCopyOutputStream {
 public:
  ArrayOutputStream(void* data, int size) : cursor_(data, size) {}
  ~ArrayOutputStream() override;

  bool Next(void** data, int* size) override { return cursor_.Next(data, size); }
  void BackUp(int count) override { cursor_.BackUp(count); }
  int64_t ByteCount() const override { return cursor_.ByteCount(); }

 private:
  internal::ArrayStreamCursor cursor_;
};

// Appends to *target. Bytes handed out are part of the string until BackUp
// removes them, so a writer that stops early must back up first.
class StringOutputStream : public ZeroCopyOutputStream {
 public:
  explicit StringOutputStream(std::string* target) : target_(target) {}
  ~StringOutputStream() override;

  bool Next(void** data, int* size) override;
  void BackUp(int count) override;
  int64_t ByteCount() const override { return static_cast<int64_t>(target_->size()); }

 private:
  static constexpr int kMinimumSize = 16;
  std::string* target_;
};

}  // namespace vorlix::protobuf::io
