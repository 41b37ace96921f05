/*
 * Collects a response body into a memory stream and decides whether it is complete. Begin comes
 * first, then Write for each run of bytes as it arrives, then Finish, which gives the stream away.
 * The stream pointer doubles as the started flag, so Write and Finish are refused before Begin.
 * Two counters run side by side: received_ for bytes off the wire and written_ for bytes stored,
 * which differ for gzip.
 */
#include "vorlix/http/http_body.h"

#include <algorithm>

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

constexpr uint64_t kUnknownLengthRoom = 32768;
constexpr uint64_t kInitialRoom = 256 * 1024;
constexpr size_t kInflateInputBlock = 16384;
constexpr size_t kInflateOutputBlock = 32768;

}  // namespace

HttpBodySink::~HttpBodySink() {
  if (zlib_ready_) inflateEnd(&zlib_);
}

HRESULT HttpBodySink::Begin(bool gzip, bool has_length, uint64_t declared_length, uint64_t max_bytes) {
  FRAME_BEGIN("HttpBodySink::Begin", TRACE_CAT_NETWORK);
  FRAME_CHECK_ARG(!started());
  gzip_ = gzip;
  // A declared length of 0 counts as none, so Finish makes no length comparison for it.
  has_length_ = has_length && declared_length != 0;
  declared_length_ = declared_length;
  max_bytes_ = max_bytes;
  if (has_length && declared_length > max_bytes) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Content-length %I64u is over the limit of %I64u bytes", declared_length,
                max_bytes);
    FRAME_FAIL(HR_WINHTTP_INVALID_SERVER_RESPONSE);
  }
  FRAME_CHECK_HR(MemoryStream::CreateInstance(stream_.Receive()));
  if (gzip_) {
    // 15 is zlib's largest window, and the added 16 makes it expect a gzip wrapper. zlib_ready_ is
    // set after success, so the destructor does not end a state that was not set up.
    if (inflateInit2(&zlib_, 15 + 16) != Z_OK) FRAME_FAIL(E_FAIL);
    zlib_ready_ = true;
  } else {
    // Room for a small body at once; a larger one grows (geometrically) as
    // its bytes arrive, so a declared length the peer never sends costs
    // nothing.
    const uint64_t room = has_length_ ? std::min(declared_length_ + 1, kInitialRoom) : kUnknownLengthRoom;
    // A declared 1000 bytes asks for 1001, a declared 1 MB for 262144, and no declared length for
    // 32768. The size then returns to 0, as no body byte is there yet.
    FRAME_CHECK_HR(stream_->SetSize(room));
    FRAME_CHECK_HR(stream_->SetSize(0));
  }
  FRAME_RETURN();
}

HRESULT HttpBodySink::Write(const void* data, size_t size) {
  if (!started()) return E_UNEXPECTED;
  received_ += size;
  // A total equal to the cap still passes.
  if (received_ > max_bytes_) {
    TRACE_LINE("HttpBodySink::Write", TRACE_LEVEL_ERROR, TRACE_CAT_NETWORK,
               u"Response body over the limit of %I64u bytes", max_bytes_);
    return HR_WINHTTP_INVALID_SERVER_RESPONSE;
  }
  if (gzip_) return Inflate(static_cast<const BYTE*>(data), size);
  uint32_t written = 0;
  const HRESULT hr = stream_->Write(data, static_cast<uint32_t>(size), &written);
  if (FAILED(hr)) return hr;
  written_ += written;
  return written == size ? S_OK : HR_WINHTTP_INVALID_SERVER_RESPONSE;
}

HRESULT HttpBodySink::Inflate(const BYTE* data, size_t size) {
  // Bytes after the end of the gzip stream are read and ignored.
  BYTE output[kInflateOutputBlock];
  // Feeds zlib at most 16384 bytes at a time: 40000 bytes go in as 16384, 16384 and 7232. The
  // inner loop repeats while the block has input left, since one inflate call yields at most 32768
  // bytes.
  while (size > 0 && !stream_end_) {
    const size_t block = std::min(size, kInflateInputBlock);
    zlib_.next_in = const_cast<BYTE*>(data);
    zlib_.avail_in = static_cast<uInt>(block);
    while (zlib_.avail_in > 0 && !stream_end_) {
      zlib_.next_out = output;
      zlib_.avail_out = sizeof(output);
      const int result = inflate(&zlib_, Z_SYNC_FLUSH);
      if (result != Z_OK && result != Z_STREAM_END) {
        TRACE_LINE("HttpBodySink::Inflate", TRACE_LEVEL_ERROR, TRACE_CAT_NETWORK, u"inflate failed with %d", result);
        return HR_WINHTTP_INVALID_SERVER_RESPONSE;
      }
      stream_end_ = result == Z_STREAM_END;
      const uint32_t produced = static_cast<uint32_t>(sizeof(output) - zlib_.avail_out);
      // Checked before the bytes are stored, so the stream does not pass the cap however far a
      // small input expands.
      if (written_ + produced > max_bytes_) {
        TRACE_LINE("HttpBodySink::Inflate", TRACE_LEVEL_ERROR, TRACE_CAT_NETWORK,
                   u"Inflated body over the limit of %I64u bytes", max_bytes_);
        return HR_WINHTTP_INVALID_SERVER_RESPONSE;
      }
      uint32_t written = 0;
      const HRESULT hr = stream_->Write(output, produced, &written);
      if (FAILED(hr)) return hr;
      if (written != produced) return HR_WINHTTP_INVALID_SERVER_RESPONSE;
      written_ += written;
      if (result == Z_OK && produced == 0 && zlib_.avail_in == 0) break;
    }
    data += block;
    size -= block;
  }
  return S_OK;
}

HRESULT HttpBodySink::Finish(MemoryStream** out) {
  FRAME_BEGIN("HttpBodySink::Finish", TRACE_CAT_NETWORK);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr && started());
  // Without this a cut-off gzip body would pass as a short, complete one. A gzip body with no
  // bytes at all fails here too.
  if (gzip_ && !stream_end_) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Gzip body ended early after %I64u bytes", received_);
    FRAME_FAIL(HR_WINHTTP_INVALID_SERVER_RESPONSE);
  }
  // A gzip body is not held to the declared length; reaching the end of its stream is what counts.
  if (!gzip_ && has_length_ && received_ != declared_length_) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Content-length is %d but read %I64u bytes", static_cast<int>(declared_length_),
                received_);
    FRAME_FAIL(HR_WINHTTP_INVALID_SERVER_RESPONSE);
  }
  FRAME_CHECK_HR(stream_->SetSize(written_));
  FRAME_CHECK_HR(stream_->Seek(0, STREAM_SEEK_SET, nullptr));
  *out = stream_.Detach();
  FRAME_RETURN();
}
