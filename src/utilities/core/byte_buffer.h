// A growable byte array with little-endian appends, owned byte-array copies,
// and base64 of byte arrays.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/holders.h"

class ByteBuffer {
 public:
  // Sizes and capacities stay below this.
  static constexpr uint32_t kLimit = 0x7FFFFFFF;

  ByteBuffer() = default;
  ~ByteBuffer() { delete[] data_; }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Makes the capacity at least bytes: below 4096 the next power of two above
  // it (at least 128); E_UNEXPECTED from kLimit on.
  HRESULT Reserve(uint32_t bytes);
  HRESULT Append(const void* bytes, uint32_t count);
  HRESULT AppendUInt8(uint8_t value);
  HRESULT AppendUInt16(uint16_t value);
  HRESULT AppendUInt32(uint32_t value);
  // The UTF-16 code units, and with the flag the two zero bytes of the terminator.
  HRESULT AppendWideString(const char16_t* text, bool with_terminator);
  // The bytes without the terminator.
  HRESULT AppendString(const char* text);
  // One byte per two hex digits; E_INVALIDARG for an odd length, E_FAIL (size
  // unchanged) at a character that is no hex digit.
  HRESULT AppendHexString(const char16_t* hex);
  // Grows the content to new_size with zero bytes (never shrinks it).
  HRESULT ZeroExtend(uint32_t new_size);
  // Replaces count bytes of the content from offset on; E_INVALIDARG for null
  // bytes or a range that reaches past the content (the buffer is unchanged).
  HRESULT OverwriteAt(uint32_t offset, const void* bytes, uint32_t count);

  uint32_t GetSize() const { return size_; }
  uint32_t GetCapacity() const { return capacity_; }
  const BYTE* GetData() const { return data_; }
  // Hands the array (free it with delete[]) and its size to the caller; the
  // buffer is empty afterwards.
  void Detach(BYTE** data, uint32_t* size);

 private:
  HRESULT ReserveForAppend(uint32_t count);

  BYTE* data_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t size_ = 0;
};

// 0-15 for a hex digit (either case), -1 for anything else.
int HexDigitValue(char16_t c);

// An array-new copy of count bytes (count 1 to 0x7FFFFFFE).
HRESULT CopyToNewArray(const BYTE* bytes, uint32_t count, ScopedArray<BYTE>* out);

// Standard base64 with padding and without line breaks, as a task-memory
// string.
HRESULT BuffersToBase64(const BYTE* bytes, uint32_t count, char** out);
// Base64 with the URL-safe alphabet (RFC 4648 section 5), with padding and
// without line breaks, as a wide task-memory string.
HRESULT BuffersToWideBase64url(const BYTE* bytes, uint32_t count, char16_t** out);
