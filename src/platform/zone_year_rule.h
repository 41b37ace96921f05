// The Windows-style rule of one calendar year of an Olson zone: the zone's
// offset changes in that year reduced to a standard bias, a daylight bias and
// the two relative dates on which daylight time begins and ends.
#pragma once

#include "platform/hresult.h"
#include "platform/olson_zone.h"
#include "platform/time_zone_information.h"

// Of two offsets in force during the year the smaller is standard time and the
// larger daylight time. A year that begins in daylight time gets a daylight
// date of 1 January 00:00, one that ends in it a standard date of the last day
// of December at 23:59:59.999. A year with more than two offsets (a zone that
// moved its standard time and kept daylight time) is described by the two
// offsets of its last change. The names stay empty.
HRESULT GetZoneRuleForYear(const OlsonZone& zone, int year, TIME_ZONE_INFORMATION* rule);

// A local wall-clock time (seconds since 1970 on the local clock) as a
// relative rule date: year 0, the weekday, and the week of the month (5 for
// the month's last such weekday).
SYSTEMTIME ToRelativeRuleDate(int64_t local_seconds);
