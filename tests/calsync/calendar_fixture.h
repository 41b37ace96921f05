// The calendar mailbox fixtures of tests/fixtures/calendar/ with their
// "@KIND:argument@" tokens replaced by generated blobs: "TZDEF" and "TZDEFR"
// give the zone definition of an Olson zone (the second the recurrence form),
// "RECUR" the recurrence blob of a named series written by the blob writer.
#pragma once

#include <string>

// The folder of the fixtures, with its trailing "/".
std::string CalendarFixtureFolder();
// The fixture file's text with every token replaced.
std::string ExpandedCalendarFixture(const std::string& file_name);
// The text with every token replaced.
std::string ExpandCalendarTokens(std::string text);
