/*
 * Walks a borrowed byte array from front to back with one position that never passes the end.
 * Attach must succeed before anything can be read, and the array must outlive the reader and the
 * pointers ReadBytes gives out. Reads compare their need with what is left before they touch the
 * data, and move the position only on success.
 */
#include "utilities/core/byte_reader.h"

#include <cstring>

#include "platform/task_memory.h"

HRESULT ByteReader::Attach(const BYTE* data, uint32_t size) {
  if (data_ != nullptr) return E_FAIL;
  if (data == nullptr || size == 0 || size > 0x7FFFFFFF) return E_INVALIDARG;
  data_ = data;
  size_ = size;
  position_ = 0;
  return S_OK;
}

HRESULT ByteReader::MatchesAt(const BYTE* bytes, uint32_t count, bool* matches) const {
  if (matches != nullptr) *matches = false;
  if (bytes == nullptr || count == 0 || matches == nullptr) return E_INVALIDARG;
  if (data_ == nullptr) return E_FAIL;
  // Too few bytes is an answer, not an error: the result stays false. The subtraction cannot wrap,
  // since the position is at most the size.
  if (size_ - position_ < count) return S_OK;
  *matches = std::memcmp(data_ + position_, bytes, count) == 0;
  return S_OK;
}

HRESULT ByteReader::ReadLittleEndian(uint32_t bytes, uint32_t* value) {
  if (value == nullptr) return E_INVALIDARG;
  *value = 0;
  if (data_ == nullptr || size_ - position_ < bytes) return E_FAIL;
  uint32_t result = 0;
  // The first byte is the lowest: 34 12 gives 0x34 | 0x12 << 8 = 0x1234. At most four bytes fit
  // the result.
  for (uint32_t i = 0; i < bytes; ++i) result |= uint32_t{data_[position_ + i]} << (8 * i);
  position_ += bytes;
  *value = result;
  return S_OK;
}

HRESULT ByteReader::ReadUInt16(uint16_t* value) {
  if (value == nullptr) return E_INVALIDARG;
  uint32_t wide = 0;
  const HRESULT hr = ReadLittleEndian(2, &wide);
  *value = static_cast<uint16_t>(wide);
  return hr;
}

HRESULT ByteReader::ReadUInt32(uint32_t* value) { return ReadLittleEndian(4, value); }

HRESULT ByteReader::Skip(uint32_t count) {
  // Measured against what is left, so no count can wrap the position round.
  if (data_ == nullptr || count > size_ - position_) return E_FAIL;
  position_ += count;
  return S_OK;
}

HRESULT ByteReader::ReadBytes(uint32_t count, const BYTE** bytes) {
  if (bytes == nullptr) return E_INVALIDARG;
  *bytes = nullptr;
  if (data_ == nullptr || count > size_ - position_) return E_FAIL;
  *bytes = data_ + position_;
  position_ += count;
  return S_OK;
}

HRESULT ByteReader::ReadWideString(char16_t** text) {
  if (text != nullptr) *text = nullptr;
  if (data_ == nullptr || text == nullptr || position_ >= size_) return E_FAIL;
  // At most the whole characters that remain; a lone last byte is not one.
  const uint32_t limit = (size_ - position_) / 2;
  const BYTE* start = data_ + position_;
  uint32_t length = 0;
  while (length < limit && (start[2 * length] | start[2 * length + 1]) != 0) ++length;
  auto* copy = static_cast<char16_t*>(CoTaskMemAlloc((size_t{length} + 1) * sizeof(char16_t)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  for (uint32_t i = 0; i < length; ++i) {
    copy[i] = static_cast<char16_t>(start[2 * i] | start[2 * i + 1] << 8);
  }
  copy[length] = 0;
  // The terminator is left for the caller to skip: 41 00 42 00 00 00 gives "AB" and moves the
  // position by 4.
  position_ += 2 * length;
  *text = copy;
  return S_OK;
}
