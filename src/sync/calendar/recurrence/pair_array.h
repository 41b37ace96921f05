// The BYDAY list of a recurrence rule: {ordinal, weekday} pairs in the
// program's growable array (32 more pairs a time, the new ones zeroed).
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/dynamic_array.h"

struct OrdinalWeekday {
  int32_t ordinal;  // 0: every such weekday of the period
  int32_t weekday;  // 0 Sunday .. 6 Saturday
};

class PairArray : public DynamicArray<OrdinalWeekday> {
 public:
  using DynamicArray<OrdinalWeekday>::Append;
  HRESULT Append(int32_t ordinal, int32_t weekday) { return Append(OrdinalWeekday{ordinal, weekday}); }
};
