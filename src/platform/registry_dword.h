// Reads a 32-bit setting that may be stored as a DWORD or as four binary
// bytes (little-endian), the rule every numeric troubleshooting setting
// follows.
#pragma once

#include <string_view>

#include "platform/hresult.h"
#include "platform/registry.h"

// ERROR_SUCCESS with the value; ERROR_FILE_NOT_FOUND when the key or the value
// is missing; ERROR_UNSUPPORTED_TYPE for a value of any other type or size;
// other store errors as they come. *value is 0 unless the read succeeds.
DWORD RegGetDwordValue(RegistryRoot root, std::u16string_view key_path, std::u16string_view name, DWORD* value);
