/*
 * Copies bytes, UTF-8 text and files into memory streams and reads them back as arrays or UTF-16
 * text. The string and file loaders end in GetStreamFromBytes, and the text readers start from
 * GetBytesFromStream, so size limits and rewinding are mostly settled in those two. Text is
 * written with its zero byte, which becomes part of the stream's size. Output pointers are cleared
 * before the arguments are checked, so a rejected call leaves null in them.
 */
#include "utilities/stream_helpers.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/peer_text.h"
#include "utilities/core/task_mem_text.h"

namespace {

constexpr HRESULT kArithmeticOverflow = HRESULT_FROM_WIN32(534);  // 0x80070216
constexpr uint64_t kFourGigabytes = 0x100000000ull;

// Writes all of the bytes or fails; a short write is E_FAIL.
HRESULT WriteAll(MemoryStream* stream, const void* bytes, uint32_t count) {
  uint32_t written = 0;
  const HRESULT hr = stream->Write(bytes, count, &written);
  if (FAILED(hr)) return hr;
  return written == count ? S_OK : E_FAIL;
}

HRESULT ToUtf8(const char16_t* text, std::string* utf8) {
  size_t length = 0;
  const HRESULT hr = WideLengthBounded(text, kMaxStringLength, &length);
  if (FAILED(hr)) return hr;
  *utf8 = Utf16ToUtf8(std::u16string_view(text, length));
  // Callers pass size() + 1 as a 32-bit count to include the zero byte; this bound keeps that sum
  // from wrapping to 0.
  if (utf8->size() >= 0xFFFFFFFFu) return E_INVALIDARG;
  return S_OK;
}

}  // namespace

HRESULT GetStreamFromBytes(const BYTE* bytes, uint32_t count, MemoryStream** out) {
  FRAME_BEGIN("GetStreamFromBytes", TRACE_CAT_GENERIC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(bytes != nullptr && out != nullptr && count < 0x7FFFFFFF);
  RefPtr<MemoryStream> stream;
  FRAME_CHECK_HR(MemoryStream::CreateInstance(stream.Receive()));
  FRAME_CHECK_HR(WriteAll(stream.get(), bytes, count));
  // Writing left the position behind the last byte; without the rewind a reader of the new stream
  // would find nothing.
  FRAME_CHECK_HR(stream->Seek(0, STREAM_SEEK_SET, nullptr));
  *out = stream.Detach();
  FRAME_RETURN();
}

HRESULT GetBytesFromStream(MemoryStream* stream, uint32_t max_bytes, bool add_wide_terminator, BYTE** bytes,
                           uint32_t* size, bool* truncated) {
  FRAME_BEGIN("GetBytesFromStream", TRACE_CAT_GENERIC);
  if (bytes != nullptr) *bytes = nullptr;
  if (size != nullptr) *size = 0;
  if (truncated != nullptr) *truncated = false;
  const uint32_t terminator = add_wide_terminator ? 2 : 0;
  // A cap smaller than the terminator would make length - terminator wrap below zero in the read
  // further down.
  FRAME_CHECK_ARG(stream != nullptr && bytes != nullptr && max_bytes <= 0x7FFFFFFE &&
                  (max_bytes == 0 || max_bytes >= terminator));
  uint64_t stream_size = 0;
  // Seeking to the end yields the size, and the second seek returns to the start. The caller's own
  // position is lost: afterwards the stream stands behind the last byte read.
  FRAME_CHECK_HR(stream->Seek(0, STREAM_SEEK_END, &stream_size));
  FRAME_CHECK_HR(stream->Seek(0, STREAM_SEEK_SET, nullptr));
  // Checked in 64 bits before the narrowing, with the terminator counted in, so length cannot
  // wrap.
  if (stream_size + terminator >= kFourGigabytes) FRAME_FAIL(E_FAIL);
  uint32_t length = static_cast<uint32_t>(stream_size) + terminator;
  bool cut = false;
  // The cap covers the terminator too. With 10 bytes of data, a terminator and a cap of 7, length
  // falls from 12 to 7: 5 data bytes are read and 2 zeros follow.
  if (max_bytes != 0 && max_bytes < length) {
    length = max_bytes;
    cut = true;
  }
  // An empty stream without a terminator still gets a one-byte array, so success hands back a
  // non-null pointer with size 0.
  ScopedArray<BYTE> array(new (std::nothrow) BYTE[length == 0 ? 1 : length]);
  if (!array) FRAME_FAIL(E_OUTOFMEMORY);
  uint32_t read = 0;
  FRAME_CHECK_HR(stream->Read(array.get(), length - terminator, &read));
  // Whatever was not read, the terminator included, is zero.
  std::memset(array.get() + read, 0, length - read);
  *bytes = array.Detach();
  if (size != nullptr) *size = length;
  if (truncated != nullptr) *truncated = cut;
  FRAME_RETURN();
}

HRESULT LockHGlobalStream(MemoryStream* stream, ScopedGlobalLock* lock, uint32_t* size) {
  FRAME_BEGIN("LockHGlobalStream", TRACE_CAT_GENERIC);
  if (size != nullptr) *size = 0;
  FRAME_CHECK_ARG(stream != nullptr && lock != nullptr && size != nullptr);
  uint64_t locked_size = 0;
  // The lock is taken before the size is checked and belongs to the caller's holder, which is why
  // the overflow return below leaves the memory locked.
  FRAME_CHECK_HR(lock->Lock(stream, &locked_size));
  StreamStat stat{};
  FRAME_CHECK_HR(stream->Stat(&stat, STATFLAG_NONAME));
  if (stat.size >= kFourGigabytes) {
    *size = 0xFFFFFFFFu;
    FRAME_FAIL(kArithmeticOverflow);
  }
  *size = static_cast<uint32_t>(stat.size);
  FRAME_RETURN();
}

HRESULT GetStringFromEncodedStream(MemoryStream* stream, unsigned code_page, char16_t** out) {
  FRAME_BEGIN("GetStringFromEncodedStream", TRACE_CAT_GENERIC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(stream != nullptr && out != nullptr);
  ScopedArray<BYTE> bytes;
  uint32_t size = 0;
  bool truncated = false;
  // No cap is given, so the text is never cut here. The conversion below receives no length and
  // depends on the zeros added after the data.
  FRAME_CHECK_HR(GetBytesFromStream(stream, 0, true, bytes.Receive(), &size, &truncated));
  FRAME_CHECK_HR(MultiByteToWide(code_page, reinterpret_cast<const char*>(bytes.get()), out));
  FRAME_RETURN();
}

HRESULT GetStringFromStream(MemoryStream* stream, char16_t** out) {
  FRAME_BEGIN("GetStringFromStream", TRACE_CAT_GENERIC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_HR(GetStringFromEncodedStream(stream, CP_UTF8, out));
  FRAME_RETURN();
}

HRESULT GetPeerTextFromStream(MemoryStream* stream, char16_t** out) {
  FRAME_BEGIN("GetPeerTextFromStream", TRACE_CAT_GENERIC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  std::u16string kept;
  if (stream != nullptr) {
    // Four bytes per character at most, and one more so that a cut is seen.
    constexpr uint32_t kReadBytes = kPeerStoredMaxChars * 4 + 1;
    BYTE* bytes = nullptr;
    uint32_t size = 0;
    bool truncated = false;
    FRAME_CHECK_HR(GetBytesFromStream(stream, kReadBytes, false, &bytes, &size, &truncated));
    // Takes over the array only after the call succeeded; on failure bytes is still null and there
    // is nothing to free.
    ScopedArray<BYTE> owned(bytes);
    std::string_view text(reinterpret_cast<const char*>(bytes), size);
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    // The zero bytes at the end are stripped first, so a terminator sent along with the text does
    // not count as characters.
    kept = RedactPeerText(std::u16string_view(Utf8ToUtf16(text)), kPeerStoredMaxChars);
    // Added after the cut, so the note comes on top of the character limit. GetSize gives the
    // whole stream's size, not the number of bytes read.
    if (truncated) kept += Utf8ToUtf16(" (" + std::to_string(stream->GetSize()) + " bytes in all)");
  }
  FRAME_CHECK_HR(CoTaskMemStrDup(kept.c_str(), out));
  FRAME_RETURN();
}

HRESULT GetStreamFromString(const char16_t* text, MemoryStream** out) {
  FRAME_BEGIN("GetStreamFromString", TRACE_CAT_GENERIC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(text != nullptr && out != nullptr);
  std::string utf8;
  FRAME_CHECK_HR(ToUtf8(text, &utf8));
  // c_str() guarantees a zero behind the text, so size() + 1 bytes can be read; an empty text
  // gives a stream of one zero byte.
  FRAME_CHECK_HR(GetStreamFromBytes(reinterpret_cast<const BYTE*>(utf8.c_str()),
                                    static_cast<uint32_t>(utf8.size() + 1), out));
  FRAME_RETURN();
}

HRESULT AppendStringToStream(const char16_t* text, MemoryStream* stream) {
  FRAME_BEGIN("AppendStringToStream", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(text != nullptr && stream != nullptr);
  std::string utf8;
  FRAME_CHECK_HR(ToUtf8(text, &utf8));
  // There is no seek before or after: repeated calls lay down zero-separated strings one behind
  // the other, and the caller must rewind before reading.
  FRAME_CHECK_HR(WriteAll(stream, utf8.c_str(), static_cast<uint32_t>(utf8.size() + 1)));
  FRAME_RETURN();
}

HRESULT LoadFileToIStream(const char16_t* path, MemoryStream** out) {
  FRAME_BEGIN("LoadFileToIStream", TRACE_CAT_GENERIC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(path != nullptr && out != nullptr);
  const std::string native = Utf16ToUtf8(std::u16string_view(path, WideLength(path)));
  FileSystem* fs = GetFileSystem();
  int fd = -1;
  const int open_error = fs->Open(native, kOpenRead, 0, &fd);
  if (open_error != 0) FRAME_FAIL(HresultFromErrno(open_error));
  ScopedFileHandle file(fd);
  FileInfo info;
  // The open handle is examined, not the path, so the kind and size belong to the very file that
  // is read.
  if (fs->StatOpen(file.get(), &info) != 0 || info.kind != FileKind::kRegular) FRAME_FAIL(E_FAIL);
  const uint64_t file_size = info.size;
  // Leaves room for the added zero byte: length + 1 must still fit in 32 bits.
  if (file_size >= kFourGigabytes - 1) FRAME_FAIL(E_FAIL);
  const uint32_t length = static_cast<uint32_t>(file_size);
  ScopedArray<BYTE> content(new (std::nothrow) BYTE[size_t{length} + 1]);
  if (!content) FRAME_FAIL(E_OUTOFMEMORY);
  uint32_t done = 0;
  // One read may return fewer bytes than asked, so the loop goes on from done. Getting 0 bytes
  // before length is reached means the file became shorter since its size was taken, and the load
  // fails.
  while (done < length) {
    size_t n = 0;
    if (fs->Read(file.get(), content.get() + done, length - done, &n) != 0 || n == 0) {
      FRAME_FAIL(E_FAIL);  // a failing or short read
    }
    done += static_cast<uint32_t>(n);
  }
  content[length] = 0;
  FRAME_CHECK_HR(GetStreamFromBytes(content.get(), length + 1, out));
  FRAME_RETURN();
}
