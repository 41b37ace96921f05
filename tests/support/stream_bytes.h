// Memory streams from and to byte strings.
#pragma once

#include <string>

#include "platform/memory_stream.h"
#include "utilities/core/holders.h"

// A new stream holding the bytes, positioned at its start.
inline RefPtr<MemoryStream> StreamOf(const std::string& bytes) {
  RefPtr<MemoryStream> stream;
  if (FAILED(MemoryStream::CreateInstance(stream.Receive()))) return stream;
  if (!bytes.empty()) stream->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr);
  stream->Seek(0, STREAM_SEEK_SET, nullptr);
  return stream;
}

// Every byte of the stream; its position is left as it was.
inline std::string BytesOf(MemoryStream* stream) {
  const uint64_t position = stream->GetPosition();
  std::string bytes(static_cast<size_t>(stream->GetSize()), '\0');
  stream->Seek(0, STREAM_SEEK_SET, nullptr);
  uint32_t read = 0;
  stream->Read(bytes.data(), static_cast<uint32_t>(bytes.size()), &read);
  stream->Seek(static_cast<int64_t>(position), STREAM_SEEK_SET, nullptr);
  bytes.resize(read);
  return bytes;
}
