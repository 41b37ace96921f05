// The line that tells the administrator why the message-store library could
// not be loaded: the library's name and where the program looks for it, the
// cause in words and the code. Console and wizard show the same text.
#pragma once

#include <string>

#include "platform/hresult.h"

// "Error: the store library libvxmapi.so beside mivex cannot be loaded
// (<program folder>/libvxmapi.so): <cause> (Error: <code>). Only IMAP
// migrations (-enable_imap) can run."
std::u16string StoreLibraryFailureText(HRESULT result);
