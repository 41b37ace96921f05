// The installed mail client's user-interface language.
#pragma once

#include "platform/hresult.h"

class ResourceStrings {
 public:
  // The language as a Windows locale id, read under the user root at
  // office_base + "Common\\LanguageResources" (office_base ends with "\\",
  // e.g. "SOFTWARE\\Microsoft\\Office\\16.0\\"): the DWORD "UILanguage" when
  // not 0, else the DWORD "InstallLanguage" when not 0, else the locale name
  // "UILanguageTag". E_FAIL when none gives a language; 0 on entry.
  static HRESULT GetOutlookLanguage(const char16_t* office_base, DWORD* language);
};
