/*
 * Presents separate blocks of memory as one read-only stream. Both public append calls end in
 * Append, which records a view and then grows size_, so borrowed bytes are not copied. Read and
 * CopyTo fetch through CopyFromPieces and move the shared position_ by what it returned, so each
 * goes on where the other stopped. Calls that would change or lock the bytes fail.
 */
#include "platform/pieced_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

// With pieces of 3 and 5 bytes, offset 2 and count 4, it takes 1 byte of the first piece; offset
// is then 3, the start of the second, which gives the other 3.
uint64_t CopyFromPieces(const std::vector<std::string_view>& pieces, uint64_t offset, char* out, uint64_t count) {
  uint64_t start = 0;  // where the current piece begins
  uint64_t copied = 0;
  for (const std::string_view piece : pieces) {
    if (copied == count) break;
    const uint64_t end = start + piece.size();
    if (offset < end) {
      const uint64_t from = offset - start;
      const uint64_t n = std::min<uint64_t>(count - copied, piece.size() - from);
      std::memcpy(out + copied, piece.data() + from, static_cast<size_t>(n));
      offset += n;
      copied += n;
    }
    start = end;
  }
  return copied;
}

HRESULT PiecedStream::CreateInstance(PiecedStream** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = new (std::nothrow) PiecedStream();
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT PiecedStream::Append(std::string_view piece) {
  // Subtracting from the limit, not adding to size_, avoids overflow as long as size_ stays within
  // kMaxSize.
  if (piece.size() > kMaxSize - size_) return STG_E_MEDIUMFULL;
  if (piece.empty()) return S_OK;
  try {
    pieces_.push_back(piece);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  size_ += piece.size();
  return S_OK;
}

HRESULT PiecedStream::AppendCopy(std::string bytes) {
  if (bytes.size() > kMaxSize - size_) return STG_E_MEDIUMFULL;
  if (bytes.empty()) return S_OK;
  try {
    kept_.push_back(std::move(bytes));
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  // The view must be of the kept string: a short string holds its characters inside the object, so
  // a view of the parameter would dangle. If no view was recorded, the copy is dropped again.
  const HRESULT hr = Append(kept_.back());
  if (FAILED(hr)) kept_.pop_back();
  return hr;
}

HRESULT PiecedStream::AppendBorrowed(const void* data, uint32_t size) {
  if (data == nullptr && size > 0) return STG_E_INVALIDPOINTER;
  return Append(std::string_view(static_cast<const char*>(data), size));
}

HRESULT PiecedStream::Read(void* buffer, uint32_t count, uint32_t* bytes_read) {
  if (bytes_read != nullptr) *bytes_read = 0;
  if (buffer == nullptr) return STG_E_INVALIDPOINTER;
  // At the end of the pieces n is 0, and the read still succeeds.
  const auto n = static_cast<uint32_t>(CopyFromPieces(pieces_, position_, static_cast<char*>(buffer), count));
  position_ += n;
  if (bytes_read != nullptr) *bytes_read = n;
  return S_OK;
}

HRESULT PiecedStream::CopyTo(MemoryStream* target, uint64_t count, uint64_t* bytes_read, uint64_t* bytes_written) {
  if (bytes_read != nullptr) *bytes_read = 0;
  if (bytes_written != nullptr) *bytes_written = 0;
  if (target == nullptr) return STG_E_INVALIDPOINTER;
  // Through a bounded buffer: a copy of megabytes needs no second block of
  // megabytes, and the target may be this stream (which refuses writes).
  constexpr uint64_t kChunk = 1u << 20;
  std::unique_ptr<char[]> chunk;
  uint64_t written_total = 0;
  while (count > 0) {
    if (!chunk) chunk = std::make_unique_for_overwrite<char[]>(kChunk);
    const uint64_t n = CopyFromPieces(pieces_, position_, chunk.get(), std::min(count, kChunk));
    position_ += n;
    // The pieces ran out before count did; the copy ends early with S_OK.
    if (n == 0) break;
    count -= n;
    if (bytes_read != nullptr) *bytes_read += n;
    uint32_t written = 0;
    const HRESULT hr = target->Write(chunk.get(), static_cast<uint32_t>(n), &written);
    // Counted before the result is checked, so a failed write still reports the bytes that
    // arrived.
    written_total += written;
    if (bytes_written != nullptr) *bytes_written = written_total;
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT PiecedStream::Write(const void* /*data*/, uint32_t /*count*/, uint32_t* bytes_written) {
  if (bytes_written != nullptr) *bytes_written = 0;
  return STG_E_ACCESSDENIED;
}

HRESULT PiecedStream::WriteOwned(std::string /*bytes*/) { return STG_E_ACCESSDENIED; }

HRESULT PiecedStream::SetSize(uint64_t /*size*/) { return STG_E_ACCESSDENIED; }

HRESULT PiecedStream::TakeOwned(std::string*) { return STG_E_INVALIDFUNCTION; }

HRESULT PiecedStream::LockMemory(BYTE** data, uint64_t* size) {
  if (data != nullptr) *data = nullptr;
  if (size != nullptr) *size = 0;
  return STG_E_INVALIDFUNCTION;
}
