// A key and value a client program keeps on a contact group.
#pragma once

#include "platform/hresult.h"
#include "utilities/core/counted_string.h"
#include "utilities/json_parser.h"

namespace people {

struct GroupClientData {
  CountedStringW key;
  CountedStringW value;

  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
