// Checks made before a PST is opened: that its header is a PST header, that
// the file and its folder may be written (the overlay lives beside it), and
// the password CRC.
#pragma once

#include <cstdint>
#include <string>

#include "platform/hresult.h"

// MAPI_E_CORRUPT_DATA for a file that is not a PST; HR_PST_OFFLINE_STORE for
// an offline store (the same header with the client magic "SO" in place of
// "SM"); the file's error for one that cannot be read. A file shorter than
// its header's end-of-file offset passes: what it still holds is read.
HRESULT CheckPstHeader(const std::string& path);
// E_ACCESSDENIED when the file or its folder is not writable (no write
// permission bit, or no write access for the caller).
HRESULT CheckPstWritable(const std::string& path);
// The CRC the PST format keeps of a password (the same CRC as a compressed
// RTF body's, without pre- or post-inversion), over its ANSI bytes.
uint32_t PstPasswordCrc(const std::string& ansi_password);
