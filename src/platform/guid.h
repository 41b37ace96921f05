// GUIDs as the binary 16-byte structure the message-store layer keys names
// and stores by, their braced text form, and new random ones.
#pragma once

#include <cstdint>
#include <string>

#include "platform/hresult.h"

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;

bool IsEqualGUID(const GUID& a, const GUID& b);
inline bool operator==(const GUID& a, const GUID& b) { return IsEqualGUID(a, b); }

// A new random (version 4) GUID; E_FAIL (zeroed) when no randomness is left.
HRESULT CoCreateGuid(GUID* out);

// The little-endian 16 bytes of the structure, and back.
void GuidToBytes(const GUID& guid, uint8_t bytes[16]);
GUID GuidFromBytes(const uint8_t bytes[16]);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case), and its parser, which
// takes either case with or without braces; E_INVALIDARG for anything else.
std::string GuidToText(const GUID& guid);
HRESULT GuidFromText(const std::string& text, GUID* out);
