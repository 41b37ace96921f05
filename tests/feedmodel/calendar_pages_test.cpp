// Pages of events, calendars, calendar list pages and the decline body.
#include <gtest/gtest.h>

#include <string>

#include "feed_test_support.h"
#include "vorlix/calendar/vcalendar_data.h"

namespace {

using feedmodel_test::Parse;
using feedmodel_test::SameJson;
using feedmodel_test::Write;

// Three events to fill pages with: this timed one, an all-day one, and one that is valid but for
// its missing iCalUID.
const char kTimed[] = R"({"id":"t","iCalUID":"ut","updated":"2020-03-01T07:00:00Z",)"
                      R"("start":{"dateTime":"2020-03-01T08:30:00Z"},"end":{"dateTime":"2020-03-01T09:30:00Z"}})";
const char kAllDay[] = R"({"id":"d","iCalUID":"ud","updated":"2020-03-01T07:00:00Z",)"
                       R"("start":{"date":"2020-03-01"},"end":{"date":"2020-03-02"}})";
const char kNoUid[] = R"({"id":"n","updated":"2020-03-01T07:00:00Z",)"
                      R"("start":{"date":"2020-03-01"},"end":{"date":"2020-03-02"}})";

// The head is put directly before defaultReminders, so unless it is empty it must end with a
// comma.
std::string Page(const std::string& head, const std::string& items) {
  return "{" + head + R"("defaultReminders":[{"minutes":10,"method":"popup"}],"items":[)" + items + "]}";
}
// Each member carries its own trailing comma, which lets a test cut one out and still have valid
// JSON.
const std::string kHead =
    R"("etag":"p","summary":"Work","updated":"2020-03-01T07:00:00Z","timeZone":"Europe/Paris",)";

TEST(CalendarPages, PageMembersAreRequired) {
  const char* removed[] = {R"("etag":"p",)", R"("summary":"Work",)", R"("updated":"2020-03-01T07:00:00Z",)",
                           R"("timeZone":"Europe/Paris",)"};
  for (const char* member : removed) {
    std::string head = kHead;
    // Removes the member together with its comma, so the parse fails because the member is missing
    // and not because of broken syntax.
    head.erase(head.find(member), std::string(member).size());
    OwnedPtr<CalendarFeed> feed;
    EXPECT_EQ(Parse(Page(head, kTimed), &feed), E_FAIL) << member;
    EXPECT_FALSE(feed);
  }
  // A default reminder with an unknown method makes the whole page fail, unlike an invalid event
  // among the items.
  OwnedPtr<CalendarFeed> bad_reminder;
  EXPECT_EQ(Parse(R"({"etag":"p","summary":"s","updated":"2020-03-01T07:00:00Z","timeZone":"UTC",)"
                  R"("defaultReminders":[{"minutes":10,"method":"beep"}]})",
                  &bad_reminder),
            E_FAIL);
}

// Parsed alone, an event without iCalUID is refused and not handed out. Inside a page it stays in
// its place with validity E_FAIL, so code that walks the items has to check that member.
TEST(CalendarPages, InvalidEventsStayMarkedAndZonesDefault) {
  OwnedPtr<CalendarFeed> feed;
  ASSERT_EQ(Parse(Page(kHead, std::string(kTimed) + "," + kNoUid + "," + kAllDay), &feed), S_OK);
  ASSERT_EQ(feed->items.GetCount(), 3u);
  EXPECT_EQ(feed->items[0]->validity, S_OK);
  EXPECT_EQ(feed->items[1]->validity, E_FAIL);
  EXPECT_EQ(feed->items[2]->validity, S_OK);
  // The events point at the page's own reminder list, the invalid one included, so these pointers
  // are good only as long as the page lives.
  for (CalendarEvent* event : feed->items) EXPECT_EQ(event->default_reminders, &feed->defaultReminders);

  // Gives the page's zone to events that have none. The timed event gets Europe/Paris at both
  // ends; the all-day event is left without a zone.
  ASSERT_EQ(feed->SetDefaultEventProperties(), S_OK);
  const CalendarEvent& timed = *feed->items[0];
  ASSERT_NE(timed.GetStartTimeZone(), nullptr);
  EXPECT_EQ(std::u16string(timed.GetStartTimeZone()), u"Europe/Paris");
  EXPECT_EQ(std::u16string(timed.GetEndTimeZone()), u"Europe/Paris");
  const CalendarEvent& all_day = *feed->items[2];
  EXPECT_EQ(all_day.GetStartTimeZone(), nullptr);
  EXPECT_TRUE(all_day.start->timeZone.IsNull());
  EXPECT_TRUE(all_day.end->timeZone.IsNull());
}

TEST(CalendarPages, OwnZoneIsKeptAndAllDayZoneIsNoZone) {
  OwnedPtr<CalendarFeed> feed;
  // Start and end differ on purpose: both name Asia/Tokyo, but only the start has a time of day.
  const std::string event = R"({"id":"z","iCalUID":"u","updated":"2020-03-01T07:00:00Z",)"
                            R"("start":{"dateTime":"2020-03-01T08:30:00Z","timeZone":"Asia/Tokyo"},)"
                            R"("end":{"date":"2020-03-02","timeZone":"Asia/Tokyo"}})";
  ASSERT_EQ(Parse(Page(kHead, event), &feed), S_OK);
  ASSERT_EQ(feed->SetDefaultEventProperties(), S_OK);
  // The page's Europe/Paris does not replace a zone the event brought along.
  EXPECT_EQ(std::u16string(feed->items[0]->GetStartTimeZone()), u"Asia/Tokyo");
  EXPECT_EQ(feed->items[0]->GetEndTimeZone(), nullptr);  // an all-day end has no zone
}

// As with the events, extra must begin with a comma.
std::string Cal(const char* id, const char* extra = "") {
  return std::string(R"({"id":")") + id + R"(","summary":"S )" + id + "\"" + extra + "}";
}

TEST(CalendarLists, AccessRolesAndMergedPages) {
  OwnedPtr<CalendarList> admin;
  // One calendar with an unknown role, or further down one without a summary, fails the whole
  // list; calendars are not kept and marked as a page's events are.
  EXPECT_EQ(Parse(R"({"etag":"l","items":[)" + Cal("A", R"(,"accessRole":"admin")") + "]}", &admin), E_FAIL);
  OwnedPtr<CalendarList> no_etag;
  EXPECT_EQ(Parse(R"({"items":[)" + Cal("A") + "]}", &no_etag), E_FAIL);
  OwnedPtr<CalendarList> no_summary;
  EXPECT_EQ(Parse(R"({"etag":"l","items":[{"id":"x"}]})", &no_summary), E_FAIL);

  OwnedPtr<CalendarList> first;
  ASSERT_EQ(Parse(R"({"etag":"l","items":[)" + Cal("A") + "," + Cal("B", R"(,"accessRole":"freeBusyReader")") + "]}",
                  &first),
            S_OK);
  // The role's number follows its word: freeBusyReader is 2.
  EXPECT_EQ(first->items[1]->accessRole->value, 2u);
  OwnedPtr<CalendarList> second;
  ASSERT_EQ(Parse(R"({"etag":"m","items":[)" + Cal("C") + "," + Cal("D") + "]}", &second), S_OK);
  // Calendars are taken from the end of the second list, so C, D arrive as D, C behind A, B. The
  // second list is left empty, as its calendars now belong to the first.
  ASSERT_EQ(first->TakeCalendarsOwnership(second.get()), S_OK);
  std::u16string order;
  for (const Calendar* calendar : first->items) order += calendar->id.view();
  EXPECT_EQ(order, u"ABDC");
  EXPECT_EQ(second->items.GetCount(), 0u);
  EXPECT_EQ(first->TakeCalendarsOwnership(nullptr), E_INVALIDARG);
}

TEST(CalendarWriting, SummaryOnlyAndEveryKey) {
  Calendar calendar;
  ASSERT_EQ(SetStringMember(&calendar.summary, u"S"), S_OK);
  // The two flags are written with their defaults, hidden false and selected true, while unset
  // members are left out.
  EXPECT_TRUE(SameJson(Write(&calendar), R"({"summary":"S","hidden":false,"selected":true})"));
  // With the second argument true, unset members are written as null instead.
  EXPECT_TRUE(SameJson(Write(&calendar, true), R"({"etag":null,"id":null,"summary":"S","description":null,
      "timeZone":null,"hidden":false,"selected":true,"accessRole":null})"));

  // Writing the default value succeeds and leaves the flag as it was.
  ASSERT_EQ(calendar.SetHidden(false), S_OK);
  ASSERT_EQ(calendar.SetSelected(true), S_OK);
  ASSERT_EQ(calendar.SetAccessLevel(4), S_OK);
  // The level is set once, so a valid 3 gets E_FAIL after 4, but 5 is out of range and gets
  // E_INVALIDARG even now.
  EXPECT_EQ(calendar.SetAccessLevel(3), E_FAIL);
  EXPECT_EQ(calendar.SetAccessLevel(5), E_INVALIDARG);
  EXPECT_TRUE(SameJson(Write(&calendar), R"({"summary":"S","hidden":false,"selected":true,"accessRole":"owner"})"));
  // Changed directly to show how the setters recognise an earlier write: a flag that has left its
  // default, true for hidden or false for selected, can no longer be set.
  calendar.hidden = true;
  EXPECT_EQ(calendar.SetHidden(false), E_FAIL);
  calendar.selected = false;
  EXPECT_EQ(calendar.SetSelected(true), E_FAIL);
}

TEST(CalendarWriting, DeclineBody) {
  DeclineCalendarEvent* decline = nullptr;
  ASSERT_EQ(DeclineCalendarEvent::CreateInstance(u"r@example.test", &decline), S_OK);
  OwnedPtr<DeclineCalendarEvent> held(decline);
  // The address given becomes the only attendee, marked as self and declined; attendeesOmitted
  // says that the other attendees are not listed.
  EXPECT_TRUE(SameJson(Write(decline), R"({"attendees":[{"email":"r@example.test","self":true,
      "responseStatus":"declined"}],"attendeesOmitted":true})"));
  // The failed call resets the pointer to null. The first body is not lost by that, since held
  // owns it.
  EXPECT_EQ(DeclineCalendarEvent::CreateInstance(u"", &decline), E_INVALIDARG);
  EXPECT_EQ(decline, nullptr);
}

}  // namespace
