// The check shared by the recurrence reader and writer: an exception record's
// extended copies of its three times should equal the times themselves.
#pragma once

struct RecurrenceException;

// Traces the warning that names both sets of times when they differ (under
// the given operation's name); the caller carries on either way.
void TraceExtendedTimesMismatch(const char* function, const RecurrenceException& record);
