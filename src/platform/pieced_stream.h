// A read-only stream whose bytes are pieces of memory one after another,
// some kept by the stream and some borrowed from the caller: a request body
// made of a small head and tail around a message of megabytes is sent from
// where the message already is, without a copy into one block.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory_stream.h"

// Copies up to count bytes of the pieces, taken as one run of bytes, from
// offset on; the number copied (fewer at the end).
uint64_t CopyFromPieces(const std::vector<std::string_view>& pieces, uint64_t offset, char* out, uint64_t count);

class PiecedStream : public MemoryStream {
 public:
  // A new empty stream positioned at 0.
  static HRESULT CreateInstance(PiecedStream** out);

  // Add bytes at the end: a copy kept by the stream, or bytes borrowed
  // that the caller keeps valid and unchanged as long as the stream is read.
  // The stream stays within kMaxSize bytes.
  HRESULT AppendCopy(std::string bytes);
  HRESULT AppendBorrowed(const void* data, uint32_t size);

  // The pieces in order, for a reader that sends them in place.
  const std::vector<std::string_view>& pieces() const { return pieces_; }

  HRESULT Read(void* buffer, uint32_t count, uint32_t* bytes_read) override;
  HRESULT CopyTo(MemoryStream* target, uint64_t count, uint64_t* bytes_read, uint64_t* bytes_written) override;
  // Writing, resizing and locking the bytes as one block are refused.
  HRESULT Write(const void* data, uint32_t count, uint32_t* bytes_written) override;
  HRESULT WriteOwned(std::string bytes) override;
  HRESULT SetSize(uint64_t size) override;
  HRESULT LockMemory(BYTE** data, uint64_t* size) override;
  HRESULT TakeOwned(std::string* bytes) override;

 private:
  PiecedStream() = default;
  HRESULT Append(std::string_view piece);

  std::deque<std::string> kept_;  // a deque: appending moves no kept bytes
  std::vector<std::string_view> pieces_;
};
