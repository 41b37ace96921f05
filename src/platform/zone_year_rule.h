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
// Each date is written in the relative form that also names the zone's changes
// in most of the neighbouring years, so that the rule carries on correctly past
// the year: a change at midnight after the last Thursday becomes the last
// Thursday at 23:59:59.999 rather than the last Friday at 00:00, one on the
// Sunday on or after the 2nd the first Saturday at 23:59:59.999.
HRESULT GetZoneRuleForYear(const OlsonZone& zone, int year, TIME_ZONE_INFORMATION* rule);

// Whether a one-year rule, applied as the conversions apply it, gives the
// zone's offsets throughout a (UTC) calendar year: at its start and middle and
// on both sides of each change, the zone's and the rule's.
bool ZoneRuleKeepsYear(const OlsonZone& zone, const TIME_ZONE_INFORMATION& rule, int year);
// The number of offset changes of the zone in a (UTC) calendar year; a year
// with more than two cannot be described by one rule.
int ZoneChangeCountInYear(const OlsonZone& zone, int year);

// A local wall-clock time (seconds since 1970 on the local clock) as a
// relative rule date: year 0, the weekday, and the week of the month (5 for
// the month's last such weekday).
SYSTEMTIME ToRelativeRuleDate(int64_t local_seconds);
