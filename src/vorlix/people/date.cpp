/*
 * Creates a date from three plain numbers and maps them to JSON, with no calendar check at either
 * step.
 */
#include "vorlix/people/date.h"

#include "vorlix/people/people_record.h"

namespace people {

HRESULT Date::CreateInstance(int32_t year, int32_t month, int32_t day, Date** out) {
  OwnedPtr<Date> created;
  const HRESULT hr = NewRecord(out, &created);
  if (FAILED(hr)) return hr;
  // Zero is kept as a missing part: (0, 5, 17) is 17 May without a year. A month of 13 would be
  // stored too.
  created->year = year;
  created->month = month;
  created->day = day;
  *out = created.Detach();
  return S_OK;
}

const JsonParsingTable* Date::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonInt32Node("year", MAPPED_MEMBER(Date, year)),
      JsonInt32Node("month", MAPPED_MEMBER(Date, month)),
      JsonInt32Node("day", MAPPED_MEMBER(Date, day)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
