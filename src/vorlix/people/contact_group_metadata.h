// The metadata of a contact group read from a reply; not checked.
#pragma once

#include "platform/hresult.h"
#include "utilities/core/holders.h"
#include "utilities/json_parser.h"
#include "utilities/rfc3339_date_time_value.h"

namespace people {

struct ContactGroupMetadata {
  OwnedPtr<RFC3339DateTimeValue> updateTime;
  bool deleted = false;

  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
