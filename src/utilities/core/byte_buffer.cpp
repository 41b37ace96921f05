/*
 * Collects bytes in a heap array that grows on demand, and turns byte arrays into base64 text.
 * Appends check the size limit, make room through Reserve and only then write, so a failed append
 * leaves content and size as they were. Bytes between size and capacity are scratch until the size
 * moves over them. The two base64 functions share one encoder and differ in alphabet and character
 * width.
 */
#include "utilities/core/byte_buffer.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/task_memory.h"
#include "platform/wide_text.h"
#include "utilities/core/base64_text.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"

namespace {

constexpr uint32_t kGrowthStep = 4096;

// Picks the capacity for a request. The small case wants strictly more than asked: 100 gives 128,
// but 128 gives 256. From 4096 on, a request of 5000 with 4096 in use as capacity gives 8192.
uint32_t CapacityFor(uint32_t wanted, uint32_t current) {
  if (wanted < kGrowthStep) {
    uint32_t capacity = 128;
    while (capacity <= wanted) capacity <<= 1;
    return capacity;
  }
  // Double at least, so that a run of appends stays linear, in whole steps.
  uint64_t capacity = wanted > current * uint64_t{2} ? wanted : current * uint64_t{2};
  capacity = (capacity + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
  // Doubling and rounding can pass the limit. The cap of kLimit - 1 still covers the largest
  // request that Reserve lets through.
  if (capacity >= ByteBuffer::kLimit) capacity = ByteBuffer::kLimit - 1;
  return static_cast<uint32_t>(capacity);
}

// Base64 of RFC 4648 over the given 64-symbol alphabet, with "=" padding.
template <typename CharT>
HRESULT EncodeBase64(const BYTE* bytes, uint32_t count, const char* alphabet, CharT** out) {
  // Four characters per started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8. A count of
  // 0 gives an empty string.
  const uint64_t length = (uint64_t{count} + 2) / 3 * 4;
  if (length >= kMaxStringLength) return E_INVALIDARG;
  auto* text = static_cast<CharT*>(CoTaskMemAlloc((length + 1) * sizeof(CharT)));
  if (text == nullptr) return E_OUTOFMEMORY;
  *WriteBase64(bytes, count, alphabet, text) = 0;
  *out = text;
  return S_OK;
}

constexpr char kBase64UrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

HRESULT ByteBuffer::Reserve(uint32_t bytes) {
  if (capacity_ >= bytes) return S_OK;
  if (bytes >= kLimit) return E_UNEXPECTED;
  const uint32_t capacity = CapacityFor(bytes, capacity_);
  // The old array is released only after the new one holds its content, so running out of memory
  // leaves the buffer usable and unchanged.
  BYTE* grown = new (std::nothrow) BYTE[capacity];
  if (grown == nullptr) return E_OUTOFMEMORY;
  if (size_ > 0) std::memcpy(grown, data_, size_);
  delete[] data_;
  data_ = grown;
  capacity_ = capacity;
  return S_OK;
}

HRESULT ByteBuffer::ReserveForAppend(uint32_t count) {
  // In 32 bits this sum could wrap and pass as a small request.
  const uint64_t wanted = uint64_t{size_} + count;
  if (wanted >= kLimit) return E_UNEXPECTED;
  return Reserve(static_cast<uint32_t>(wanted));
}

// The source must not lie in this buffer, because making room can free the array before the copy.
HRESULT ByteBuffer::Append(const void* bytes, uint32_t count) {
  if (bytes == nullptr) return E_INVALIDARG;
  if (count == 0) return S_OK;
  const HRESULT hr = ReserveForAppend(count);
  if (FAILED(hr)) return hr;
  std::memcpy(data_ + size_, bytes, count);
  size_ += count;
  return S_OK;
}

HRESULT ByteBuffer::AppendUInt8(uint8_t value) { return Append(&value, 1); }

HRESULT ByteBuffer::AppendUInt16(uint16_t value) {
  // Shifts give little-endian order whatever the host's own order is: 0x1234 is stored as 34 12.
  const BYTE bytes[2] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8)};
  return Append(bytes, 2);
}

HRESULT ByteBuffer::AppendUInt32(uint32_t value) {
  const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                         static_cast<BYTE>(value >> 24)};
  return Append(bytes, 4);
}

HRESULT ByteBuffer::AppendWideString(const char16_t* text, bool with_terminator) {
  if (text == nullptr) return E_INVALIDARG;
  size_t length = 0;
  HRESULT hr = WideLengthBounded(text, kMaxStringLength, &length);
  if (FAILED(hr)) return hr;
  // Counting the terminator as one more unit makes the loop below copy the source's own zero.
  if (with_terminator) ++length;
  hr = ReserveForAppend(static_cast<uint32_t>(length * 2));
  if (FAILED(hr)) return hr;
  for (size_t i = 0; i < length; ++i) {
    data_[size_++] = static_cast<BYTE>(text[i]);
    data_[size_++] = static_cast<BYTE>(text[i] >> 8);
  }
  return S_OK;
}

HRESULT ByteBuffer::AppendString(const char* text) {
  if (text == nullptr) return E_INVALIDARG;
  const size_t length = strnlen(text, kLimit);
  if (length >= kLimit) return E_UNEXPECTED;
  return Append(text, static_cast<uint32_t>(length));
}

HRESULT ByteBuffer::AppendHexString(const char16_t* hex) {
  if (hex == nullptr) return E_INVALIDARG;
  size_t length = 0;
  HRESULT hr = WideLengthBounded(hex, kMaxStringLength, &length);
  if (FAILED(hr) || length % 2 != 0) return E_INVALIDARG;
  if (length == 0) return S_OK;
  hr = ReserveForAppend(static_cast<uint32_t>(length / 2));
  if (FAILED(hr)) return hr;
  // Bytes go past the size first; the size moves only when every pair was good.
  BYTE* out = data_ + size_;
  for (size_t i = 0; i < length; i += 2) {
    const int high = HexDigitValue(hex[i]);
    const int low = HexDigitValue(hex[i + 1]);
    // The -1 for a bad digit has to be caught before the two halves are merged; "1f" gives 1 and
    // 15, stored as 0x1F.
    if (high < 0 || low < 0) return E_FAIL;
    *out++ = static_cast<BYTE>(high << 4 | low);
  }
  size_ += static_cast<uint32_t>(length / 2);
  return S_OK;
}

HRESULT ByteBuffer::ZeroExtend(uint32_t new_size) {
  if (new_size < size_) return E_INVALIDARG;
  if (new_size == size_) return S_OK;
  const HRESULT hr = ReserveForAppend(new_size - size_);
  if (FAILED(hr)) return hr;
  // Spare capacity is not zero by itself: it is uninitialised or holds bytes left by a failed
  // AppendHexString.
  std::memset(data_ + size_, 0, new_size - size_);
  size_ = new_size;
  return S_OK;
}

HRESULT ByteBuffer::OverwriteAt(uint32_t offset, const void* bytes, uint32_t count) {
  if (bytes == nullptr) return E_INVALIDARG;
  // Summed in 64 bits, so an offset near the top cannot wrap into range.
  if (uint64_t{offset} + count > size_) return E_INVALIDARG;
  // The source may overlap the content, hence memmove. Nothing is reallocated here, so a pointer
  // into this buffer stays good.
  if (count > 0) std::memmove(data_ + offset, bytes, count);
  return S_OK;
}

void ByteBuffer::Detach(BYTE** data, uint32_t* size) {
  if (data != nullptr) *data = data_;
  if (size != nullptr) *size = size_;
  // A caller that passes no data pointer takes no ownership, so the array is freed here instead of
  // leaking.
  if (data == nullptr) delete[] data_;
  data_ = nullptr;
  capacity_ = 0;
  size_ = 0;
}

int HexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

HRESULT CopyToNewArray(const BYTE* bytes, uint32_t count, ScopedArray<BYTE>* out) {
  if (out != nullptr) out->Free();
  if (bytes == nullptr || out == nullptr || count == 0 || count >= ByteBuffer::kLimit) return E_INVALIDARG;
  BYTE* copy = new (std::nothrow) BYTE[count];
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, bytes, count);
  out->Reset(copy);
  return S_OK;
}

HRESULT BuffersToBase64(const BYTE* bytes, uint32_t count, char** out) {
  FRAME_BEGIN("BuffersToBase64", TRACE_CAT_GENERIC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(bytes != nullptr && out != nullptr);
  FRAME_CHECK_HR(EncodeBase64(bytes, count, kBase64Alphabet, out));
  FRAME_RETURN();
}

HRESULT BuffersToWideBase64url(const BYTE* bytes, uint32_t count, char16_t** out) {
  FRAME_BEGIN("BuffersToWideBase64url", TRACE_CAT_GENERIC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(bytes != nullptr && out != nullptr);
  FRAME_CHECK_HR(EncodeBase64(bytes, count, kBase64UrlAlphabet, out));
  FRAME_RETURN();
}
