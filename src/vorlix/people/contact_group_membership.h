// The contact group a person belongs to (inside a membership; no metadata).
#pragma once

#include "platform/hresult.h"
#include "utilities/core/counted_string.h"
#include "utilities/json_parser.h"

namespace people {

struct ContactGroupMembership {
  CountedStringW contactGroupId;
  CountedStringW contactGroupResourceName;

  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
