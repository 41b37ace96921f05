// Property values as a PST stores them: the bytes of one record-set entry
// of a given type become a stored value. Strings of an ANSI file are
// Windows-1252; Unicode ones UTF-16LE; multi-valued entries are a packed
// array (fixed sizes) or a count, offsets and the items (strings, binaries).
#pragma once

#include <string>

#include "mapi/prop_value.h"

// False when the type is not one a store keeps (objects, errors) or the
// bytes do not fit the type.
bool PstValueFromBytes(ULONG type, const std::string& bytes, PropVal* out);
