/*
 * Keeps a stream's bytes in one string whose length is the reserved room, while size_ marks where
 * the content ends and position_ where the next read or write starts. Bytes between size_ and the
 * end of the room may be stale, so Write and SetSize zero the part they expose. Growth can move
 * the block, so it is refused while a lock is out. ScopedGlobalLock pairs its lock with a
 * reference on the stream and undoes both together.
 */
#include "platform/memory_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

HRESULT MemoryStream::CreateInstance(MemoryStream** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = new (std::nothrow) MemoryStream();
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// A room of 100 bytes asked to hold 101 becomes 200, asked to hold 500 becomes 500. size_ is left
// to the caller.
HRESULT MemoryStream::EnsureSize(uint64_t size) {
  if (size > kMaxSize) return STG_E_MEDIUMFULL;
  if (size > memory_.size()) {
    if (lock_count_ > 0) return STG_E_ACCESSDENIED;
    // Grow geometrically so that a run of small writes stays linear.
    const uint64_t room = std::min<uint64_t>(kMaxSize, std::max<uint64_t>(size, memory_.size() * 2));
    try {
      memory_.resize(static_cast<size_t>(room));
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
  }
  return S_OK;
}

// Grows to exactly the size asked for, without doubling, and never shrinks.
HRESULT MemoryStream::Reserve(uint64_t size) {
  if (size > kMaxSize) return STG_E_MEDIUMFULL;
  if (size <= memory_.size()) return S_OK;
  if (lock_count_ > 0) return STG_E_ACCESSDENIED;
  try {
    memory_.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  return S_OK;
}

HRESULT MemoryStream::Read(void* buffer, uint32_t count, uint32_t* bytes_read) {
  if (bytes_read != nullptr) *bytes_read = 0;
  if (buffer == nullptr) return STG_E_INVALIDPOINTER;
  // Past the end the subtraction would wrap, so nothing counts as available there and the read
  // gives S_OK with 0 bytes.
  const uint64_t available = position_ < size_ ? size_ - position_ : 0;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, available));
  if (n > 0) std::memcpy(buffer, memory_.data() + position_, n);
  position_ += n;
  if (bytes_read != nullptr) *bytes_read = n;
  return S_OK;
}

HRESULT MemoryStream::Write(const void* data, uint32_t count, uint32_t* bytes_written) {
  if (bytes_written != nullptr) *bytes_written = 0;
  if (data == nullptr) return STG_E_INVALIDPOINTER;
  // Returns before the gap is filled: an empty write past the end does not extend the stream.
  if (count == 0) return S_OK;
  // With size 10 and position 15, writing 5 bytes zeroes bytes 10 to 14 and leaves both size and
  // position at 20.
  const uint64_t end = position_ + count;
  const HRESULT hr = EnsureSize(end);
  if (FAILED(hr)) return hr;
  // Bytes between the old end and a position set past it must read as zeros;
  // the room may hold bytes of a stream that was cut shorter.
  if (position_ > size_) std::memset(memory_.data() + size_, 0, static_cast<size_t>(position_ - size_));
  std::memmove(memory_.data() + position_, data, count);
  position_ = end;
  size_ = std::max(size_, end);
  if (bytes_written != nullptr) *bytes_written = count;
  return S_OK;
}

HRESULT MemoryStream::WriteOwned(std::string bytes) {
  if (size_ == 0 && position_ == 0 && lock_count_ == 0 && bytes.size() <= kMaxSize) {
    memory_ = std::move(bytes);
    size_ = position_ = memory_.size();
    return S_OK;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    // Write takes a 32-bit count, so long texts go in pieces of at most 1 GiB. A failure leaves
    // the earlier pieces written.
    const auto chunk = static_cast<uint32_t>(std::min<size_t>(bytes.size() - done, uint32_t{1} << 30));
    uint32_t written = 0;
    const HRESULT hr = Write(bytes.data() + done, chunk, &written);
    if (FAILED(hr)) return hr;
    if (written == 0) return STG_E_MEDIUMFULL;
    done += written;
  }
  return S_OK;
}

HRESULT MemoryStream::TakeOwned(std::string* bytes) {
  if (position_ != 0 || lock_count_ != 0 || memory_.size() < size_) return STG_E_INVALIDFUNCTION;
  // Cuts off the spare room, so that the string handed over holds the content alone.
  memory_.resize(static_cast<size_t>(size_));
  *bytes = std::move(memory_);
  memory_.clear();
  size_ = 0;
  return S_OK;
}

HRESULT MemoryStream::Seek(int64_t move, uint32_t origin, uint64_t* new_position) {
  uint64_t base = 0;
  switch (origin) {
    case STREAM_SEEK_SET:
      break;
    case STREAM_SEEK_CUR:
      base = position_;
      break;
    case STREAM_SEEK_END:
      base = size_;
      break;
    default:
      return STG_E_INVALIDFUNCTION;
  }
  int64_t target = 0;
  // The base must fit a signed value before the cast. With size 100, a move of -30 from the end
  // gives 70; a refused move leaves the position as it was.
  if (base > static_cast<uint64_t>(INT64_MAX) || __builtin_add_overflow(static_cast<int64_t>(base), move, &target) ||
      target < 0) {
    return STG_E_INVALIDFUNCTION;
  }
  position_ = static_cast<uint64_t>(target);
  if (new_position != nullptr) *new_position = position_;
  return S_OK;
}

HRESULT MemoryStream::Stat(StreamStat* stat, uint32_t flags) {
  if (stat == nullptr) return STG_E_INVALIDPOINTER;
  if (flags != STATFLAG_DEFAULT && flags != STATFLAG_NONAME) return STG_E_INVALIDFLAG;
  stat->type = STGTY_STREAM;
  stat->size = size_;
  return S_OK;
}

HRESULT MemoryStream::SetSize(uint64_t size) {
  const HRESULT hr = EnsureSize(size);
  if (FAILED(hr)) return hr;
  // A stream cut from 100 to 40 bytes keeps its room, so extending it to 60 must clear the old
  // bytes 40 to 59.
  if (size > size_) std::memset(memory_.data() + size_, 0, static_cast<size_t>(size - size_));
  size_ = size;
  return S_OK;
}

HRESULT MemoryStream::CopyTo(MemoryStream* target, uint64_t count, uint64_t* bytes_read,
                             uint64_t* bytes_written) {
  if (bytes_read != nullptr) *bytes_read = 0;
  if (bytes_written != nullptr) *bytes_written = 0;
  if (target == nullptr) return STG_E_INVALIDPOINTER;
  const uint64_t available = position_ < size_ ? size_ - position_ : 0;
  const uint64_t n = std::min(count, available);
  if (n == 0) return S_OK;
  // A copy protects against the target being this stream.
  const std::string piece(memory_, static_cast<size_t>(position_), static_cast<size_t>(n));
  // Moved before the write, so a copy onto the same stream lands after the bytes read. It stays
  // moved even when the write fails.
  position_ += n;
  if (bytes_read != nullptr) *bytes_read = n;
  uint32_t written = 0;
  const HRESULT hr = target->Write(piece.data(), static_cast<uint32_t>(n), &written);
  if (bytes_written != nullptr) *bytes_written = written;
  return hr;
}

HRESULT MemoryStream::LockMemory(BYTE** data, uint64_t* size) {
  if (data == nullptr || size == nullptr) return E_INVALIDARG;
  // Locks nest: growth stays refused until each one is undone.
  ++lock_count_;
  *data = reinterpret_cast<BYTE*>(memory_.data());
  *size = size_;
  return S_OK;
}

void MemoryStream::UnlockMemory() {
  if (lock_count_ > 0) --lock_count_;
}

HRESULT ScopedGlobalLock::Lock(MemoryStream* stream, uint64_t* size) {
  Unlock();
  if (stream == nullptr || size == nullptr) return E_INVALIDARG;
  const HRESULT hr = stream->LockMemory(&data_, size);
  if (FAILED(hr)) return hr;
  stream->AddRef();
  stream_ = stream;
  return S_OK;
}

void ScopedGlobalLock::Unlock() {
  if (stream_ == nullptr) return;
  MemoryStream* stream = stream_;
  // The fields are cleared and the memory is unlocked before Release, which may free the stream.
  stream_ = nullptr;
  data_ = nullptr;
  stream->UnlockMemory();
  stream->Release();
}
