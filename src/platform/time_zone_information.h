// A time zone described the Windows way, by one yearly rule: a bias from UTC
// and, optionally, the relative dates on which daylight time begins and ends;
// with the conversions between UTC and the zone's wall-clock time by that rule.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "platform/system_time.h"

struct TIME_ZONE_INFORMATION {
  int32_t Bias;  // minutes; UTC = local time + Bias
  char16_t StandardName[32];
  SYSTEMTIME StandardDate;  // when daylight time ends, given in daylight time
  int32_t StandardBias;     // added to Bias outside daylight time
  char16_t DaylightName[32];
  SYSTEMTIME DaylightDate;  // when daylight time begins, given in standard time; month 0: never
  int32_t DaylightBias;     // added to Bias in daylight time
};

// The day of month on which a rule date falls in a year. A relative date
// (year 0) names a weekday and a week of the month, 1 to 4 or 5 for the last;
// a date with a year keeps its month and day. 0 when the date is not a valid
// rule date.
int RuleDateDayInYear(const SYSTEMTIME& rule_date, int year);

// UTC to the zone's wall-clock time and back. The rule applies to every year.
// A wall-clock time skipped when daylight time begins maps to the instant as
// if standard time still held (it lands after the change); one repeated when
// daylight time ends maps to its first, daylight, occurrence. The HRESULT of
// ERROR_INVALID_PARAMETER for fields out of range or a rule date that is not
// valid.
HRESULT SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc,
                                        SYSTEMTIME* local);
HRESULT TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local,
                                        SYSTEMTIME* utc);
