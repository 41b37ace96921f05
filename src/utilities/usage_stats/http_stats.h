// The usage counter name of one HTTP response.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

// "winhttp_<verb>_<service>_<version>_..._response_<status>" from the fixed
// segments of the first known REST path template found in the path, or
// "winhttp_<verb>_unknown_url_response_<status>". The name is task memory the
// caller frees with CoTaskMemFree. E_INVALIDARG for a null path, verb or out.
HRESULT ExtractApiInfo(const char16_t* url_path, const char16_t* verb, uint32_t status, char** counter_name);
