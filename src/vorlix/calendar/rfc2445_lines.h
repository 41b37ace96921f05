// Content lines of RFC 2445 (iCalendar) recurrence text: reading one unfolded
// line, and writing the DTSTART and DTEND lines of an event's times.
#pragma once

#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"

class DateTime;

// The next logical content line from the cursor, without its line break,
// with folded continuation lines (a CR or LF followed by one blank or tab)
// joined. CR, LF and CRLF all end a line and runs of empty lines are passed
// over. The cursor moves to the first character of the following line, or
// onto the terminating zero after the last one; callers repeat the call
// until it points at the zero.
HRESULT GetUnfoldedContentLine(const char16_t** cursor, CoTaskMemStringW* line);

// One date line with its CRLF: the name, ";VALUE=DATE" for a date or
// ";TZID=<zone>" for a zoned time, ":" and the RFC 2445 form of the value.
HRESULT GetDTXXX(const char16_t* name, const DateTime* date, CoTaskMemStringW* line);

// The DTSTART line of the start and the DTEND line of the end, each only
// when that time is given and set; S_FALSE (and no text) when neither
// is.
HRESULT TryCreateDTStrings(const DateTime* start, const DateTime* end, CoTaskMemStringW* text);
