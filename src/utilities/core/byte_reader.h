// A bounds-checked little-endian cursor over a byte array it does not own.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

class ByteReader {
 public:
  // Once per reader: E_FAIL when attached before; size 1 to 0x7FFFFFFF.
  HRESULT Attach(const BYTE* data, uint32_t size);
  // Whether the next count bytes equal the given ones (false when fewer
  // remain); the position does not move.
  HRESULT MatchesAt(const BYTE* bytes, uint32_t count, bool* matches) const;
  // E_FAIL (value 0, position unchanged) without data or when too few bytes remain.
  HRESULT ReadUInt16(uint16_t* value);
  HRESULT ReadUInt32(uint32_t* value);
  // Moves the position on by count bytes; E_FAIL (position unchanged) when
  // fewer remain.
  HRESULT Skip(uint32_t count);
  // Points bytes at the next count bytes of the data and moves past them;
  // E_FAIL (bytes null, position unchanged) when fewer remain.
  HRESULT ReadBytes(uint32_t count, const BYTE** bytes);
  // The UTF-16 text from the position up to its terminator or the end of the
  // data; the position stops on the terminator. A task-memory string.
  HRESULT ReadWideString(char16_t** text);

  uint32_t GetPosition() const { return position_; }
  uint32_t GetSize() const { return size_; }
  uint32_t GetRemaining() const { return size_ - position_; }

 private:
  HRESULT ReadLittleEndian(uint32_t bytes, uint32_t* value);

  const BYTE* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t position_ = 0;
};
