// Where Outlook keeps the autodiscover response of a mailbox: the local
// application-data folder, "/Microsoft/Outlook/<major version>/" and
// "AutoD.<SMTP address>.xml".
#pragma once

#include <cstdint>

#include "platform/hresult.h"

class CoTaskMemStringW;

// The file of the address. An address that could name a file anywhere else
// (one holding "/", "\" or a control character, or one that is "." or "..")
// gives no path: E_INVALIDARG, as for a null address or out pointer.
HRESULT BuildAutodiscoverPath(const char16_t* smtp_address, uint32_t outlook_major_version, CoTaskMemStringW* path);
