// The calendar mailbox fixture (tests/fixtures/calendar/mailbox.json) as a
// mailbox document ready for import: its "@KIND:argument@" tokens replaced
// by generated values (TZDEF and TZDEFR: the zone's Outlook definition;
// RECUR: a named recurrence blob made by the blob writer).
#pragma once

#include <string>

// The fixture folder, ending in "/".
std::string CalendarFixtureFolder();
// The fixture's text with every token expanded.
std::string CalendarFixtureDocument();
// The text with every token expanded.
std::string ExpandCalendarFixture(std::string text);
