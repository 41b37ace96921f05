/*
 * Turns 16 bytes into GUID text, either the caller's or fresh ones from OpenSSL.
 * CreateRandomGuidText clears the text first, so a failed draw leaves an empty string.
 */
#include "platform/random_guid.h"

#include <openssl/rand.h>

namespace {

char HexDigit(unsigned value) { return "0123456789abcdef"[value & 0xFu]; }

}  // namespace

void FormatRandomGuidText(const uint8_t random_bytes[16], char text[kGuidTextSize]) {
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = random_bytes[i];
  // The mask keeps the low four bits: 0xFF becomes 0x4F here, and 0xBF in byte 8 below.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0Fu) | 0x40u);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3Fu) | 0x80u);  // RFC 4122 variant
  size_t out = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text[out++] = '-';
    text[out++] = HexDigit(bytes[i] >> 4);
    text[out++] = HexDigit(bytes[i]);
  }
  text[out] = '\0';
}

HRESULT CreateRandomGuidText(char text[kGuidTextSize]) {
  if (text == nullptr) return E_INVALIDARG;
  text[0] = '\0';
  uint8_t bytes[16];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) return E_FAIL;
  FormatRandomGuidText(bytes, text);
  return S_OK;
}
