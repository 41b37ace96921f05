// Encoding of bytes into symbols of a fixed number of bits each, most
// significant bits first, without padding.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

class AlphabetEncoder {
 public:
  virtual ~AlphabetEncoder() = default;

  // One symbol per started group of bits, as a task-memory string;
  // E_INVALIDARG for null bytes or out, or a count of 0.
  HRESULT Encode(const BYTE* bytes, uint32_t count, char** out) const;

 protected:
  // The alphabet needs mask + 1 symbols; the mask's set bits give the bits
  // per symbol.
  AlphabetEncoder(const char* alphabet, uint32_t mask);

 private:
  const char* alphabet_;
  uint32_t bits_per_symbol_;
  uint32_t mask_;
};

// RFC 4648 base32hex in lower case without "=": the calendar event ids.
class Base32HexEncoder : public AlphabetEncoder {
 public:
  Base32HexEncoder();
};
