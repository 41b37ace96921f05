// A calendar date of the people service; any part may be 0 (a birthday
// without a year has year 0). All three numbers are always written.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "utilities/json_parser.h"

namespace people {

struct Date {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;

  // The numbers as given, unchecked.
  static HRESULT CreateInstance(int32_t year, int32_t month, int32_t day, Date** out);
  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
