// MD5 and CRC-32 digests of text.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

// Readies MD5 once per process; later calls change nothing.
HRESULT InitMd5();
// The 16 MD5 bytes of the text (terminator excluded) in a new[] array the
// caller frees with delete[]; E_FAIL until InitMd5 succeeded. The wide form
// digests the text's ANSI (Windows-1252) bytes.
HRESULT CalculateMd5Digest(const char* text, BYTE** digest);
HRESULT CalculateMd5Digest(const char16_t* text, BYTE** digest);

// CRC-32 of IEEE 802.3 (the zlib and PNG checksum); E_INVALIDARG for no bytes.
HRESULT Crc32(const BYTE* bytes, unsigned length, uint32_t* crc);
// Crc32 of the text's ANSI bytes; an empty text is E_INVALIDARG.
HRESULT CalculateCrc32Digest(const char16_t* text, uint32_t* crc);
