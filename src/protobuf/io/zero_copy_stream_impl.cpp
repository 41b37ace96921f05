/*
 * Serves memory as zero-copy buffers. The array streams pass their calls to a shared cursor, which
 * moves a position through a fixed block and remembers the size of the last buffer so that BackUp
 * can be checked against it. The string stream keeps no position: the target's size plays that
 * part, so Next grows the string and BackUp shrinks it.
 */
#include "protobuf/io/zero_copy_stream_impl.h"

#include <algorithm>

#include "protobuf/stubs/common.h"

namespace vorlix::protobuf::io {

ZeroCopyInputStream::~ZeroCopyInputStream() = default;
ZeroCopyOutputStream::~ZeroCopyOutputStream() = default;
ArrayInputStream::~ArrayInputStream() = default;
ArrayOutputStream::~ArrayOutputStream() = default;
StringOutputStream::~StringOutputStream() = default;

namespace internal {

bool ArrayStreamCursor::Next(void** data, int* size) {
  if (position_ < size_) {
    last_returned_size_ = std::min(block_size_, size_ - position_);
    *data = data_ + position_;
    *size = last_returned_size_;
    position_ += last_returned_size_;
    return true;
  }
  last_returned_size_ = 0;
  return false;
}

void ArrayStreamCursor::BackUp(int count) {
  VX_PB_CHECK_GT(last_returned_size_, 0) << "BackUp() can only be called after a successful Next().";
  VX_PB_CHECK_LE(count, last_returned_size_);
  VX_PB_CHECK_GE(count, 0);
  position_ -= count;
  // Allows one BackUp per Next. After a 10-byte buffer, BackUp(4) leaves position_ at 6, where the
  // next buffer starts.
  last_returned_size_ = 0;
}

bool ArrayStreamCursor::Skip(int count) {
  VX_PB_CHECK_GE(count, 0);
  last_returned_size_ = 0;
  // Comparing with the remaining bytes avoids the overflow that position_ + count could cause.
  if (count > size_ - position_) {
    position_ = size_;
    return false;
  }
  position_ += count;
  return true;
}

}  // namespace internal

bool ArrayInputStream::Next(const void** data, int* size) {
  void* buffer = nullptr;
  if (!cursor_.Next(&buffer, size)) return false;
  *data = buffer;
  return true;
}

bool StringOutputStream::Next(void** data, int* size) {
  size_t old_size = target_->size();
  if (old_size < target_->capacity()) {
    target_->resize(target_->capacity());  // spare capacity: no allocation
  } else {
    target_->resize(std::max(old_size * 2, static_cast<size_t>(kMinimumSize)));
  }
  *data = target_->data() + old_size;
  *size = static_cast<int>(target_->size() - old_size);
  return true;
}

void StringOutputStream::BackUp(int count) {
  VX_PB_CHECK_GE(count, 0);
  VX_PB_CHECK_LE(count, target_->size());
  target_->resize(target_->size() - static_cast<size_t>(count));
}

}  // namespace vorlix::protobuf::io
