// Property values as a PST stores them: the bytes of one record-set entry
// of a given type become a stored value. 8-bit strings are in the code page
// of the object they belong to; Unicode ones UTF-16LE; multi-valued entries are a packed
// array (fixed sizes) or a count, offsets and the items (strings, binaries).
#pragma once

#include <string>

#include "mapi/objects/prop_value.h"

// False when the type is not one a store keeps (objects, errors) or the
// bytes do not fit the type. 8-bit strings are decoded from code_page, or
// from Windows-1252 when no converter knows it.
bool PstValueFromBytes(ULONG type, const std::string& bytes, PropVal* out, unsigned code_page = 1252);
// The same, taking the bytes of a binary over rather than copying them (an
// attachment's data).
bool PstValueFromBytes(ULONG type, std::string&& bytes, PropVal* out, unsigned code_page = 1252);
