// Dates without a time of day (a contact's birthday and anniversary) as
// Outlook keeps them: the owner's local midnight turned into UTC by the rule
// the owner's zone has now, whatever the zone's rules were in the date's
// year (Berlin's summer of 1975, without daylight time, is stored two hours
// before midnight all the same).
#pragma once

#include "platform/hresult.h"
#include "platform/system_time.h"

// The calendar day a stored date stands for: the value read back by that
// same rule, the machine's zone's rule of this year, and taken to the
// nearest midnight, so that a value written by another year's rule, an hour
// or two either way, keeps its day. Without a known zone, UTC's nearest
// midnight (traced with the field's name). The day's fields below the day
// are zero. A failure when the value is no date FILETIME can hold.
HRESULT StoredMidnightDate(const FILETIME& stored, const char16_t* field_name, SYSTEMTIME* day);

// The value Outlook stores for a local wall time (a date's midnight): the
// time turned into UTC by the machine's zone's rule of this year; without a
// known zone, the time taken as UTC (traced with the field's name).
HRESULT StoredFromLocal(const SYSTEMTIME& local, const char16_t* field_name, FILETIME* stored);
