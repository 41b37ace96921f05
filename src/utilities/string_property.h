// The element of every JSON list of strings (label ids, recurrence lines,
// resource names): one owned text read from and written as "value".
#pragma once

#include "platform/hresult.h"
#include "utilities/core/counted_string.h"
#include "utilities/json_parser.h"

struct StringProperty {
  CountedStringW value;

  // A new element holding a copy of the text; E_INVALIDARG for a null text.
  static HRESULT CreateInstance(const char16_t* text, StringProperty** out);
  HRESULT ParseAll() { return S_OK; }
  // One String node "value".
  static const JsonParsingTable* JsonMemberTable();
};
