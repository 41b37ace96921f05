// Locale names ("en-US") and the Windows locale ids that stand for them.
#pragma once

#include "platform/hresult.h"

// The locale id of a name, compared without regard to case; 0 for a name
// the table does not know.
DWORD LocaleNameToLcid(const char16_t* name);
