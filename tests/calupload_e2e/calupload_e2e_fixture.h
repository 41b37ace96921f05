// The calendar upload end to end: the real mivex program over a lab Exchange
// organisation of the test's own whose users' mailboxes are the calendar
// mailbox fixture (a room mailbox beside them), with an id-mapping file,
// against the fake cloud of the test's process with its calendar API. Runs
// move calendars only.
#pragma once

#include <json/json.h>

#include <map>
#include <string>
#include <vector>

#include "endtoend/endtoend_fixture.h"
#include "fakes/cloud/fake_cloud_calendar.h"

namespace calupload_e2e {

// The destination of the id-mapped attendee of the fixture.
inline constexpr char kMappedAttendee[] = "erin.new@e2e.example";
// The resource calendar the room's line fills.
inline constexpr char kRoomCalendar[] = "room-b@resource.calendar.tessaly.example";

// One stored event of the fake, parsed.
struct CloudEvent {
  std::string calendar_id;
  std::string id;
  Json::Value json;
};

class CalendarRunTest : public endtoend::EndToEndTest {
 protected:
  void SetUp() override;

  // Writes the organisation "EX01": admin, the users (each a copy of the
  // calendar fixture's store, `fixture_text` when given) and "room" (the
  // room fixture, `room_text` when given); the fake knows every user.
  void WriteOrganization(const std::vector<std::string>& users, const std::string& fixture_text = "",
                         const std::string& room_text = "");
  // The flags of a calendar-only run of the users (the id-mapping file set).
  std::vector<std::string> CalendarArgs(const std::string& users) const;
  // The flags of a run of the user list file's lines.
  std::vector<std::string> ListArgs(const std::string& list_file) const;

  // Requests to the calendar API so far, and those that change something.
  size_t CalendarRequests() const;
  size_t CalendarWrites() const;
  // Every live (not cancelled) event of the user's calendars, by iCalUID.
  std::map<std::string, std::vector<CloudEvent>> EventsOf(const std::string& address) const;
  // The summaries of the user's calendars other than the primary one.
  std::vector<std::string> SecondaryCalendars(const std::string& address) const;
  // The series' occurrences as the fake hands them out.
  std::vector<Json::Value> Occurrences(const CloudEvent& series) const;

  // The iCalUID of each fixture item, by the item's key.
  static const std::map<std::string, std::string>& FixtureUids();

  fake_cloud::CalendarService calendar_{&cloud_};
};

Json::Value ParseJson(const std::string& text);

}  // namespace calupload_e2e
