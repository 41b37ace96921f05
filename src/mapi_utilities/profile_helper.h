// Small operations over the profile administration: delete a profile, list
// the profile names, and read the server version a profile recorded when it
// last connected. Names go to the store library as Windows-1252 text. Every
// operation but the version text answers 0x8007139F while the library is not
// bound.
#pragma once

#include "mapi/objects/mapi_types.h"
#include "utilities/core/dynamic_array.h"

class CoTaskMemStringW;

class ProfileHelper {
 public:
  // S_OK also when no such profile exists.
  static HRESULT DeleteProfile(const char16_t* profile_name);
  // Appends an array-new copy of each profile name, in table order; the list
  // owns what it holds.
  static HRESULT GetProfileNames(DynamicArray<char*>* names);
  // The full version (8 bytes: major, minor, build, minor build, 16 bits
  // each, little-endian) or else the legacy version; zero when missing.
  static HRESULT GetExchangeServerVersion(const char16_t* profile_name, BYTE full_version[8], ULONG* legacy_version);
  // "Full = 15.1.2507.6", "Legacy = <hex>" or "Unknown"; always S_OK.
  static HRESULT GetExchangeServerVersionString(const char16_t* profile_name, CoTaskMemStringW* text);
};
