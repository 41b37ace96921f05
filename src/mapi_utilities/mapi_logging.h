// Readable texts of property values, tags and binaries, and the trace lines
// "<tag text>=<value text>" written when the most verbose MAPI tracing
// (level MV, category Store) is on.
#pragma once

#include "mapi/objects/mapi_types.h"
#include "utilities/core/co_task_mem_string.h"

// The value's text by its type, for example PT_UNICODE("Subject") or
// PT_MV_LONG(1,2); handed out as a task-memory string.
HRESULT PropValueToString(const SPropValue* value, char16_t** text);
// "PROP_ID(0x3001)": the property id only.
HRESULT PropTagToString(ULONG tag, char16_t** text);
// "{01AB00}", or "{NULL}" for no bytes.
HRESULT AppendSBinaryToString(const SBinary* binary, CoTaskMemStringW& text);
void LogPropValue(const SPropValue* value);
void LogBinaryPropValue(ULONG tag, const SBinary* binary);
