// The maker's sibling client-side migration program, which the start-up
// report names when it is installed. It is a program of another system and
// is never installed on this one: there is no program-files folder here.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

// MAPI_E_NOT_FOUND: the folder the sibling program would be in does not exist.
constexpr HRESULT kZantoFolderNotFound = static_cast<HRESULT>(0x8004010Fu);

class ZantoMorvaIntegration {
 public:
  // Where the program is or would be: kZantoFolderNotFound on this system.
  static HRESULT GetZantoPath(char16_t** path);
  // Whether the program is present and its version; the failure of
  // GetZantoPath is passed on.
  static HRESULT GetZantoVersion(bool* present, uint16_t version[4]);
};
