// The block of facts about the program and the machine that start-up writes
// into the trace once, for support staff to read first.
#pragma once

#include "platform/hresult.h"

// The configuration text, built on the first call and kept for the life of
// the process (a failed build is tried again by the next call). The caller
// borrows the text.
HRESULT GetConfiguration(const char16_t** text);
// Traces "Configuration: <text>" as one raw line, once per process.
HRESULT LogConfiguration();

// Forgets the built text and the logged mark (tests).
void ResetConfigurationForTesting();
