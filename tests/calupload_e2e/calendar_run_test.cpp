// A user's calendars migrated by the real program: every fixture item's
// event in the fake with its times, recurrence and occurrences, attendees,
// organizer and reminders; the subfolder in its own calendar; a resource
// line that fills the room's calendar; a rerun that sends nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "calsync/calendar_fixture.h"
#include "calupload_e2e/calupload_e2e_fixture.h"

namespace calupload_e2e {
namespace {

// The fixture's mailbox owner; the lab's user stands in her place.
constexpr char kFixtureOwner[] = "ann@example.test";

// The members of an event the comparison keeps: times, recurrence,
// attendees (address, optional, resource, response), organizer, reminders.
// The mailbox owner's own line is left out (the fixture's owner and the
// lab's user differ).
Json::Value Essentials(const Json::Value& event, const std::string& owner) {
  Json::Value kept(Json::objectValue);
  for (const char* member : {"start", "end", "recurrence", "reminders", "summary"}) {
    if (event.isMember(member)) kept[member] = event[member];
  }
  if (event.isMember("organizer")) kept["organizer"] = event["organizer"]["email"];
  for (const Json::Value& attendee : event["attendees"]) {
    const std::string email = attendee["email"].asString();
    if (email == kFixtureOwner || email == owner) continue;
    Json::Value one;
    for (const char* member : {"email", "optional", "resource", "responseStatus"}) one[member] = attendee[member];
    kept["attendees"].append(one);
  }
  return kept;
}

std::string Text(const Json::Value& value) { return Json::writeString(Json::StreamWriterBuilder(), value); }

// The start of each occurrence ("dateTime", else "date") and its summary.
std::vector<std::string> Starts(const std::vector<Json::Value>& occurrences) {
  std::vector<std::string> starts;
  for (const Json::Value& occurrence : occurrences) {
    const Json::Value& start = occurrence["start"];
    starts.push_back((start.isMember("dateTime") ? start["dateTime"] : start["date"]).asString() + " " +
                     occurrence["summary"].asString());
  }
  return starts;
}

class CalendarEndToEndTest : public CalendarRunTest {};

TEST_F(CalendarEndToEndTest, EveryItemArrivesOnceAsItsTranslationAndARerunSendsNothing) {
  WriteOrganization({"u1"});
  const endtoend::ProgramRun first = Mivex(CalendarArgs("u1"));
  ASSERT_EQ(0, first.exit_code) << first.output;
  EXPECT_NE(std::string::npos, first.output.find("Success: Migrated user=u1")) << first.output;
  const auto events = EventsOf(Address("u1"));

  // Each fixture item has exactly one event (by its identity).
  const auto& uids = FixtureUids();
  ASSERT_EQ(13u, uids.size());
  for (const auto& [key, uid] : uids) {
    const auto found = events.find(uid);
    ASSERT_NE(events.end(), found) << key << " among " << events.size() << " events\n" << first.output;
    EXPECT_EQ(1u, found->second.size()) << key;
  }
  EXPECT_EQ(uids.size(), events.size());

  // The items of the translation's golden files: their essentials as there.
  for (const char* key : {"timed", "bare", "allday", "twozones", "twozones_allday", "weekly", "allday_weekly",
                          "received", "two_organizers"}) {
    SCOPED_TRACE(key);
    const Json::Value golden =
        ParseJson(endtoend::FileText(CalendarFixtureFolder() + "events/" + key + ".json"))["event"];
    const CloudEvent& stored = events.at(uids.at(key)).front();
    EXPECT_EQ(Text(Essentials(golden, "")), Text(Essentials(stored.json, Address("u1"))));
    // The owner's response is the user's.
    for (const Json::Value& attendee : golden["attendees"]) {
      if (!attendee["self"].asBool()) continue;
      bool found = false;
      for (const Json::Value& line : stored.json["attendees"]) {
        if (line["email"].asString() != Address("u1")) continue;
        found = true;
        EXPECT_EQ(attendee["responseStatus"], line["responseStatus"]);
      }
      EXPECT_TRUE(found) << Text(stored.json);
    }
  }

  // The series expand as the rules say, deleted dates left out and the
  // changed occurrences applied.
  const struct {
    const char* key;
    const char* recurrence;
    std::vector<std::string> starts;
  } series[] = {
      {"weekly", "RRULE:FREQ=WEEKLY;INTERVAL=1;COUNT=6;BYDAY=TU",
       {"2024-03-05T09:00:00.000Z Weekly sync", "2024-03-12T13:00:00.000Z Weekly sync",
        "2024-03-19T09:00:00.000Z Moved", "2024-04-09T08:00:00.000Z Weekly sync"}},
      {"daily_count", "RRULE:FREQ=DAILY;INTERVAL=1;COUNT=5",
       {"2024-04-01T06:00:00.000Z Daily check", "2024-04-02T06:00:00.000Z Daily check",
        "2024-04-03T06:00:00.000Z Daily check", "2024-04-04T06:00:00.000Z Daily check",
        "2024-04-05T06:00:00.000Z Daily check"}},
      {"monthly_nth", "RRULE:FREQ=MONTHLY;INTERVAL=1;COUNT=4;BYDAY=2WE",
       {"2024-04-10T12:00:00.000Z Monthly review", "2024-05-08T12:00:00.000Z Monthly review",
        "2024-06-12T12:00:00.000Z Monthly review", "2024-07-10T12:00:00.000Z Monthly review"}},
  };
  for (const auto& s : series) {
    SCOPED_TRACE(s.key);
    const CloudEvent& stored = events.at(uids.at(s.key)).front();
    ASSERT_EQ(1u, stored.json["recurrence"].size()) << Text(stored.json);
    EXPECT_EQ(s.recurrence, stored.json["recurrence"][0].asString());
    EXPECT_EQ("Europe/Berlin", stored.json["start"]["timeZone"].asString());
    EXPECT_EQ(s.starts, Starts(Occurrences(stored)));
  }

  // The mapped attendee carries the address of the mapping file; the room
  // stays a resource; the organizer is the sender.
  const Json::Value& meeting = events.at(uids.at("mapped_attendee")).front().json;
  std::map<std::string, std::string> attendees;
  for (const Json::Value& attendee : meeting["attendees"]) {
    attendees[attendee["email"].asString()] = attendee["responseStatus"].asString() +
                                              (attendee["optional"].asBool() ? " optional" : "") +
                                              (attendee["resource"].asBool() ? " resource" : "");
  }
  EXPECT_EQ(1u, attendees.count(kMappedAttendee)) << Text(meeting);
  EXPECT_EQ(0u, attendees.count("erin@example.test")) << Text(meeting);
  EXPECT_EQ("accepted resource", attendees["room-b@example.test"]);
  EXPECT_EQ("bob@example.test", meeting["organizer"]["email"].asString());

  // The subfolder has a calendar of its own (named by the store and its
  // path), holding its item only.
  EXPECT_EQ(std::vector<std::string>{"Mailbox - Ann Lee/Team"}, SecondaryCalendars(Address("u1")));
  const CloudEvent& standup = events.at(uids.at("team_standup")).front();
  EXPECT_NE(Address("u1"), standup.calendar_id);
  EXPECT_EQ(1u, calendar_.EventIds(standup.calendar_id).size());

  // A rerun finds every item stamped and sends no calendar request.
  const size_t before = CalendarRequests();
  const endtoend::ProgramRun second = Mivex(CalendarArgs("u1"));
  ASSERT_EQ(0, second.exit_code) << second.output;
  EXPECT_EQ(before, CalendarRequests());
  EXPECT_EQ(std::vector<std::string>(), InvalidDatabases());
}

// A mailbox of past years, whose zones kept other rules then (Moscow UTC+4
// in 2012, New York's daylight time from April in 2006, Sao Paulo's daylight
// time in 2018): every instance lands where its own year put it, by
// Python's zoneinfo's figures.
TEST_F(CalendarEndToEndTest, PastYearsArriveWhereTheirOwnRulesPutThem) {
  WriteOrganization({"u1"}, ExpandedCalendarFixture("history_mailbox.json"));
  const endtoend::ProgramRun run = Mivex(CalendarArgs("u1"));
  ASSERT_EQ(0, run.exit_code) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Success: Migrated user=u1")) << run.output;
  std::map<std::string, const CloudEvent*> by_summary;
  const auto events = EventsOf(Address("u1"));
  for (const auto& [uid, stored] : events) {
    ASSERT_EQ(1u, stored.size()) << uid;
    by_summary[stored.front().json["summary"].asString()] = &stored.front();
  }
  ASSERT_EQ(5u, by_summary.size()) << run.output;
  const struct {
    const char* summary;
    std::vector<std::string> starts;  // of the occurrences, or of the event
  } expected[] = {
      {"Moscow weekly",
       {"2012-11-05T06:00:00.000Z Moscow weekly", "2012-11-19T10:00:00.000Z Moved",
        "2012-11-26T06:00:00.000Z Moscow weekly"}},
      {"Moscow all-day Mondays",
       {"2012-11-04T20:00:00.000Z Moscow all-day Mondays", "2012-11-11T20:00:00.000Z Moscow all-day Mondays",
        "2012-11-18T20:00:00.000Z Moscow all-day Mondays"}},
      {"Spring meeting", {"2006-03-20 Spring meeting"}},
      {"Feriado", {"2018-11-05 Feriado"}},
      {"Istanbul review", {"2015-01-15T08:00:00.000Z Istanbul review"}},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.summary);
    ASSERT_EQ(1u, by_summary.count(e.summary));
    const CloudEvent& stored = *by_summary.at(e.summary);
    if (stored.json.isMember("recurrence")) {
      EXPECT_EQ(e.starts, Starts(Occurrences(stored))) << Text(stored.json);
    } else {
      EXPECT_EQ(e.starts, Starts({stored.json})) << Text(stored.json);
    }
  }
}

TEST_F(CalendarEndToEndTest, AResourceLineFillsTheRoomsCalendar) {
  WriteOrganization({});
  calendar_.AddResourceCalendar(kRoomCalendar, {Address("admin")});
  const std::string list = folder_.File("users.csv");
  std::ofstream(list) << "room, " << kRoomCalendar << "\n";
  const endtoend::ProgramRun run = Mivex(ListArgs(list));
  ASSERT_EQ(0, run.exit_code) << run.output;
  const std::vector<std::string> ids = calendar_.EventIds(kRoomCalendar);
  ASSERT_EQ(1u, ids.size()) << run.output;
  const Json::Value booking = ParseJson(calendar_.EventJson(kRoomCalendar, ids[0]));
  EXPECT_EQ("Booked: workshop", booking["summary"].asString());
  EXPECT_EQ("2024-03-22T12:00:00.000Z", booking["start"]["dateTime"].asString());
  // Nothing went into the room's own mailbox calendar.
  EXPECT_TRUE(EventsOf(Address("room")).empty());
}

// The room fixture with three more bookings, each its own meeting.
std::string RoomWithFourBookings() {
  Json::Value room = ParseJson(ExpandedCalendarFixture("room_mailbox.json"));
  Json::Value& messages = room["folders"][0]["folders"][0]["messages"];
  const Json::Value booking = messages[0];
  for (int n = 2; n <= 4; ++n) {
    Json::Value copy = booking;
    for (Json::Value& property : copy["properties"]) {
      const std::string tag = property.get("tag", "").asString();
      const int lid = property.get("lid", 0).asInt();
      if (tag == "0x0070001F") property["value"] = "room_booking_" + std::to_string(n);
      if (tag == "0x0037001F") property["value"] = "Booked: workshop " + std::to_string(n);
      if (lid == 3 || lid == 35) {
        // Another meeting: the last bytes of its global object id differ.
        std::string id = property["value"].asString();
        id[id.size() - 3] = static_cast<char>('A' + n);
        property["value"] = id;
      }
    }
    messages.append(copy);
  }
  return Json::writeString(Json::StreamWriterBuilder(), room);
}

TEST_F(CalendarEndToEndTest, AMissingResourceCalendarIsNamedOnceNotRetriedAndItsItemsCounted) {
  WriteOrganization({}, "", RoomWithFourBookings());
  // The service has no calendar of that address: each request for it is
  // answered 404.
  const std::string list = folder_.File("users.csv");
  std::ofstream(list) << "room, " << kRoomCalendar << "\n";
  std::vector<std::string> args = ListArgs(list);
  args.back() = "4";  // -retry_count: a refusal is not tried again whatever it says
  const endtoend::ProgramRun run = Mivex(args);

  EXPECT_EQ(3, run.exit_code) << run.output;
  const std::string cause = std::string("Failure: The resource calendar ") + kRoomCalendar +
                            " does not exist, or the administrator " + Address("admin") + " may not write into it.";
  size_t told = 0;
  for (size_t at = run.output.find(cause); at != std::string::npos; at = run.output.find(cause, at + 1)) ++told;
  EXPECT_EQ(1u, told) << run.output;
  // One attempt of the step, each booking offered once: no second cycle
  // asks for the calendar again.
  size_t asked = 0;
  for (const fake_cloud::Request& request : cloud_.Requests()) {
    if (request.path.find("room-b%40resource") != std::string::npos) ++asked;
  }
  EXPECT_EQ(4u, asked) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Summary: 0 users succeeded, 1 users failed.")) << run.output;
  // The room's four bookings are counted, as failed.
  EXPECT_NE(std::string::npos, run.output.find("Calendar:  0 migrated, 4 failed, 0 skipped")) << run.output;
  EXPECT_TRUE(calendar_.EventIds(kRoomCalendar).empty());
}

}  // namespace
}  // namespace calupload_e2e
