// The system's message text of a result code, when it has one.
#pragma once

#include "platform/hresult.h"

// A static English text for the HRESULT, or null when there is none.
const char* SystemErrorText(HRESULT hr);
