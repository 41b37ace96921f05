// The trace lines of property reads: "<tag text>=<value text>" at the most
// verbose level of the Store category, written only when that level is on.
#pragma once

#include "mapi/mapi_types.h"

class CoTaskMemStringW;

// Tag text "PROP_ID(0x3001)", value text by type ("PT_UNICODE(\"...\")",
// "PT_MV_LONG(1,2)", ...). Nothing for a null value or a text that cannot be
// built.
void LogPropValue(const SPropValue* value);
// The same with the binary text "{01AB00}" ("{NULL}" for no bytes).
void LogBinaryPropValue(ULONG tag, const SBinary* value);
// Appends "{01AB00}" ("{NULL}" for no bytes) to the text.
HRESULT AppendSBinaryToString(const SBinary* value, CoTaskMemStringW* text);
