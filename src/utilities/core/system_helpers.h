// Helpers over the running program, open files and the settings store.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "platform/registry.h"

// The file name, without its folder, of a module loaded with dlopen, or of
// the running program for a null module, in a 260-character buffer.
HRESULT GetModuleFileNameOnly(void* module, char16_t buffer[260]);
// The size of an open file.
HRESULT GetFileSize64(int file, uint64_t* size);
// A string value of the settings store as a task-memory string. S_FALSE
// (no string) when the key cannot be opened, the value is missing or is not
// a string; E_INVALIDARG for a null or empty subkey or a null out.
HRESULT RegQueryStringValue(RegistryRoot root, const char16_t* subkey, const char16_t* value_name, char16_t** out);
