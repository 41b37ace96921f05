// Random (version 4) GUIDs in their lower-case text form
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/hresult.h"

// Characters of a GUID's text including the terminating NUL.
constexpr size_t kGuidTextSize = 37;

// Turns 16 random bytes into a version-4 GUID's text. The version and variant
// bits are always set, so the result is never the all-zero GUID. Uses no
// allocation and no library state: safe inside a crash handler.
void FormatRandomGuidText(const uint8_t random_bytes[16], char text[kGuidTextSize]);

// A new GUID from OpenSSL's random generator; E_FAIL (text cleared) when the
// generator has no randomness to give.
HRESULT CreateRandomGuidText(char text[kGuidTextSize]);
