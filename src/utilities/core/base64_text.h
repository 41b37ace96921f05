// Base64 forms of 8-bit text.
#pragma once

#include <cstddef>

#include "platform/hresult.h"

// The standard base64 alphabet.
inline constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Writes the base64 of `count` bytes in `alphabet`, padded, at `out`, with
// no terminator or line breaks; returns the end of what it wrote.
template <typename CharT>
CharT* WriteBase64(const unsigned char* bytes, size_t count, const char* alphabet, CharT* out) {
  for (size_t i = 0; i < count; i += 3) {
    const size_t left = count - i;
    const unsigned group = unsigned{bytes[i]} << 16 | (left > 1 ? unsigned{bytes[i + 1]} << 8 : 0u) |
                           (left > 2 ? unsigned{bytes[i + 2]} : 0u);
    *out++ = static_cast<CharT>(alphabet[(group >> 18) & 63]);
    *out++ = static_cast<CharT>(alphabet[(group >> 12) & 63]);
    *out++ = static_cast<CharT>(left > 1 ? alphabet[(group >> 6) & 63] : '=');
    *out++ = static_cast<CharT>(left > 2 ? alphabet[group & 63] : '=');
  }
  return out;
}

// Standard base64 with padding of the text's bytes (terminator excluded), as
// a task-memory string.
HRESULT StringAToBase64(const char* text, char** out);
// A copy with "+" as "-" and "/" as "_", ending before the first "=".
HRESULT Base64ToBase64url(const char* base64, char** out);
