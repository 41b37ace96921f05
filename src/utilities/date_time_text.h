// The text forms of DateTime taken apart into calendar fields: RFC 3339,
// RFC 2445 (iCalendar DATE and DATE-TIME) and the HTTP date of a Date header.
// Fields are checked only for form here; the calendar check comes with the
// conversion to ticks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/hresult.h"
#include "platform/system_time.h"

namespace date_time_text {

struct CalendarFields {
  int64_t year = 0;
  int64_t month = 0;
  int64_t day = 0;
  int64_t hour = 0;
  int64_t minute = 0;
  int64_t second = 0;
};

// Ticks of the fields (milliseconds 0); E_INVALIDARG when they are outside
// the calendar (see SystemTimeToFileTime).
HRESULT CalendarFieldsToTicks(const CalendarFields& fields, uint64_t* ticks);

// A decimal integer from at most width characters: leading blanks skipped, a
// sign allowed, reading stops at the first other character (none: 0); the
// result saturates at the 32-bit range.
int32_t ReadDecimal(const char16_t* text, size_t width);

struct Rfc3339Fields {
  CalendarFields date;
  // The year as written, before years below 1601 are moved into the calendar.
  int64_t original_year = 0;
  // False for a date, and for any text read as a date only.
  bool has_time = false;
  // Local time minus UTC.
  int64_t offset_minutes = 0;
  // The seconds' fraction to 100 ns; further digits are dropped.
  uint64_t fraction_ticks = 0;
};

// "YYYY-MM-DD" or "YYYY-MM-DDThh:mm:ss[.f...](Z|+hh:mm|-hh:mm)". Years 0 to
// 99 become 2000 to 2099 and 100 to 1600 become 1601. Apart from the
// fraction's digits the text may hold at most 30 characters
// (HR_INSUFFICIENT_BUFFER); a malformed text gives E_FAIL.
HRESULT ParseRfc3339Text(const char16_t* text, bool date_only, Rfc3339Fields* fields);

enum class Rfc2445Form { kDate, kUtcTime, kLocalTime };

// "YYYYMMDD", "YYYYMMDDThhmmssZ" or "YYYYMMDDThhmmss" (also when length goes
// past 15), reading no further than length characters; E_FAIL otherwise.
HRESULT ParseRfc2445Text(const char16_t* text, size_t length, CalendarFields* fields, Rfc2445Form* form);

// "Sun, 06 Nov 2016 08:49:37 GMT" (the day name is not checked, the year must
// be 2001 to 2999); false for any other form.
bool ParseHttpDateText(const char16_t* text, SYSTEMTIME* fields);

}  // namespace date_time_text
