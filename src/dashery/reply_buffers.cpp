/*
 * Recycles strings last in, first out, under one lock, counting their capacity rather than their
 * length.
 */
#include "dashery/reply_buffers.h"

#include <utility>

std::unique_ptr<std::string> ReplyBuffers::Take() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!kept_.empty()) {
      std::unique_ptr<std::string> buffer = std::move(kept_.back());
      kept_.pop_back();
      // Subtracts exactly what Give added, as a kept buffer's capacity cannot change.
      kept_bytes_ -= buffer->capacity();
      buffer->clear();
      return buffer;
    }
  }
  return std::make_unique<std::string>();
}

void ReplyBuffers::Give(std::unique_ptr<std::string> buffer) {
  if (!buffer) return;
  std::lock_guard<std::mutex> guard(lock_);
  // With 60 MB kept, a 5 MB buffer is refused and freed with the parameter.
  if (kept_.size() < kMaxKept && kept_bytes_ + buffer->capacity() <= kMaxKeptBytes) {
    kept_bytes_ += buffer->capacity();
    kept_.push_back(std::move(buffer));
  }
}
