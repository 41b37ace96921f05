// The version a library file carries in its version note
// (mapi/exports/mapi_version_note.h), read from the file without loading it.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

struct FileVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint32_t revision = 0;
};

// 0x80070002 for a missing file; 0x80070716 (ERROR_RESOURCE_NAME_NOT_FOUND)
// for a file without a readable note.
HRESULT GetFileVersion(const char* path, FileVersion* version);
