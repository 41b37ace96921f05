/*
 * Turns bytes into text through a bit reservoir that is filled at the low end and drained from the
 * high end, one symbol per group of bits. The constructor derives the group width from the mask,
 * and Encode uses both to cut each group before it hands out the text.
 */
#include "utilities/core/alphabet_encoder.h"

#include <bit>
#include <string>

#include "utilities/core/task_mem_text.h"

AlphabetEncoder::AlphabetEncoder(const char* alphabet, uint32_t mask)
    : alphabet_(alphabet), bits_per_symbol_(static_cast<uint32_t>(std::popcount(mask))), mask_(mask) {}

HRESULT AlphabetEncoder::Encode(const BYTE* bytes, uint32_t count, char** out) const {
  if (out != nullptr) *out = nullptr;
  if (bytes == nullptr || out == nullptr || count == 0) return E_INVALIDARG;
  const uint32_t b = bits_per_symbol_;
  std::string symbols;
  symbols.reserve((uint64_t{count} * 8 + b - 1) / b);
  // The reservoir holds fewer than b + 8 bits at any time.
  uint32_t reservoir = bytes[0];
  uint32_t bits = 8;
  uint32_t next = 1;
  while (bits > 0 || next < count) {
    if (bits < b) {
      if (next < count) {
        reservoir = (reservoir << 8) | bytes[next++];
        bits += 8;
      } else {
        reservoir <<= (b - bits);  // zero bits fill the last group
        bits = b;
      }
    }
    symbols.push_back(alphabet_[(reservoir >> (bits - b)) & mask_]);
    bits -= b;
    // Keeps just the bits not yet written. With b = 5 the single byte 0xFF gives 31, leaves 111,
    // and is filled up to 11100 = 28: "vs".
    reservoir &= (1u << bits) - 1;
  }
  return CoTaskMemStrDupA(symbols.c_str(), out);
}

Base32HexEncoder::Base32HexEncoder() : AlphabetEncoder("0123456789abcdefghijklmnopqrstuv", 31) {}
