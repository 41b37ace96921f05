// The message-store layer's trace lines go to a sink the host program
// installs (MAPISetTraceSink), so the library never keeps a tracer of its
// own; with no sink installed nothing is traced.
#pragma once

#include "mapi/objects/mapi_types.h"

extern "C" {
using MapiTraceSink = void (*)(const char* line);
// Installs the sink (null removes it). Safe to call from any thread.
void MAPISetTraceSink(MapiTraceSink sink);
}

void MapiTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
