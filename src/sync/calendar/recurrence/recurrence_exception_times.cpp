/*
 * Compares a record's three times with their extended copies and, if any pair differs, traces one
 * warning with all six values.
 */
#include "sync/calendar/recurrence/recurrence_exception_times.h"

#include "sync/calendar/recurrence/outlook_recurrence_pattern.h"
#include "utilities/core/tracer.h"

void TraceExtendedTimesMismatch(const char* function, const RecurrenceException& record) {
  if (record.start == record.extended_start && record.end == record.extended_end &&
      record.original_start == record.extended_original_start) {
    return;
  }
  // The format prints with %d, hence the casts; a minute count above 0x7FFFFFFF would show as
  // negative.
  TRACE_LINE(function, TRACE_LEVEL_WARNING, TRACE_CAT_CALENDAR,
             u"Recurrence pattern mismatch. Start(%d), Extended Start(%d), End(%d), Extended End(%d), "
             u"Original(%d), Extended original(%d).",
             static_cast<int>(record.start), static_cast<int>(record.extended_start), static_cast<int>(record.end),
             static_cast<int>(record.extended_end), static_cast<int>(record.original_start),
             static_cast<int>(record.extended_original_start));
}
