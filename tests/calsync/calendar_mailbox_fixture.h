// The calendar mailbox fixture (tests/fixtures/calendar/mailbox.json) with
// its "@KIND:argument@" tokens replaced by generated blobs, imported into a
// local store file for the translator tests.
#pragma once

#include <string>

#include "platform/hresult.h"

namespace mapiprops {

// The folder of the calendar fixtures, with a trailing slash.
std::string CalendarFixtureFolder();
// The whole file as bytes; empty when unreadable.
std::string ReadText(const std::string& path);
// The fixture text with each "@TZDEF:zone@", "@TZDEFR:zone@" and
// "@RECUR:name@" token replaced by the base64 of the zone definition (plain
// or recurrence form) or of the named recurrence blob.
std::string ExpandCalendarFixture(std::string text);
// The expanded calendar mailbox written into a new local store file.
HRESULT ImportCalendarMailbox(const std::string& store_path, std::string* error);

}  // namespace mapiprops
