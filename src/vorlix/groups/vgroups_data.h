// The directory API's groups list as the groups client reads it: one group
// (id, name, address) and the answer page holding them.
#pragma once

#include "platform/hresult.h"
#include "utilities/core/counted_string.h"
#include "utilities/core/holders.h"
#include "utilities/json_parser.h"

struct VGroupDetail {
  CountedStringW id;
  CountedStringW name;
  CountedStringW email;

  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};

struct VGroupDetailsFeed {
  CountedStringW kind;
  OwnedPtrArray<VGroupDetail> groups;

  // Every group must be there (E_FAIL for a null element) and check out.
  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};
