// Base64 forms of 8-bit text.
#pragma once

#include "platform/hresult.h"

// Standard base64 with padding of the text's bytes (terminator excluded), as
// a task-memory string.
HRESULT StringAToBase64(const char* text, char** out);
// A copy with "+" as "-" and "/" as "_", ending before the first "=".
HRESULT Base64ToBase64url(const char* base64, char** out);
