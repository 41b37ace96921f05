// A point in time carried in JSON as an RFC 3339 string ("updated" of events
// and pages): read through a StringObject node into its text, then turned
// into the date-time by ParseAll.
#pragma once

#include "platform/hresult.h"
#include "utilities/core/counted_string.h"
#include "utilities/date_time.h"
#include "utilities/json_parser.h"

struct RFC3339DateTimeValue {
  DateTime value;
  CountedStringW text;

  // The text as an RFC 3339 date-time (not a date only) into the value.
  HRESULT ParseAll();
  // One SelfString node on the text.
  static const JsonParsingTable* JsonMemberTable();
};
