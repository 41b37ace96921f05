// The calendar event: validation of parsed events, the set-once writers and
// what they write, the private extended properties, recurrence text, the
// trace dump and refused input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "feed_test_support.h"
#include "support/temp_folder.h"
#include "support/trace_capture.h"
#include "vorlix/calendar/vcalendar_data.h"

namespace {

using feedmodel_test::Parse;
using feedmodel_test::SameJson;
using feedmodel_test::Write;

// A valid event with the given members spliced in before the closing brace.
std::string Event(const std::string& extra = "", const std::string& start = R"({"dateTime":"2020-03-01T08:30:00Z"})") {
  // The extra text lands right after the end object, so it has to bring its own leading comma, as
  // in ,"sequence":3. The start argument replaces the whole start object, which lets a case pass a
  // broken one.
  return R"({"id":"e1","updated":"2020-03-01T07:00:00.000Z","iCalUID":"u1","start":)" + start +
         R"(,"end":{"dateTime":"2020-03-01T09:30:00Z"})" + extra + "}";
}

// An absent word becomes readable text, so a failed comparison prints it instead of dereferencing
// null.
std::string Word(const OwnedPtr<VCalEventStatus>& e) { return e ? Utf16ToUtf8(e->text.view()) : "<absent>"; }
template <typename T>
std::string Word(const OwnedPtr<T>& e) {
  return e ? Utf16ToUtf8(e->text.view()) : "<absent>";
}

// Event() names no status, visibility, transparency or guest flags, so the values below are the
// ones parsing fills in.
TEST(CalendarEventValidation, DefaultsFillAbsentWords) {
  OwnedPtr<CalendarEvent> event;
  ASSERT_EQ(Parse(Event(), &event), S_OK);
  EXPECT_EQ(event->validity, S_OK);
  EXPECT_EQ(Word(event->status), "confirmed");
  EXPECT_EQ(Word(event->visibility), "default");
  EXPECT_EQ(Word(event->transparency), "opaque");
  // The word comes with its number: "confirmed" is 1.
  EXPECT_EQ(event->status->value, 1u);
  EXPECT_TRUE(event->guestsCanInviteOthers);
  // The kind follows from the Z at the end of the start time.
  EXPECT_EQ(event->start->exact.kind(), DateTime::kUtc);
}

// Each row starts from the valid event and changes one aspect, so a refusal can be traced to that
// aspect. Accepted rows sit beside refused ones to show where a rule begins.
TEST(CalendarEventValidation, FixturesPassOrFail) {
  // Left open after the email: a row closes it with }] or first adds a responseStatus.
  const std::string a = R"(,"attendees":[{"email":"a@example.test")";
  // One character over the limit for a property name: the row with 44 passes, this one is refused.
  const std::string long_name(45, 'n');
  // Likewise one over for a property value, where 1024 still passes.
  const std::string long_value(1025, 'v');
  // The rows pin rules between members as well as single values. Overrides are refused next to
  // useDefault true; recurringEventId and originalStartTime are accepted only together; a start
  // has a date or a dateTime, not both, and a time zone alone is not enough. Words are matched
  // with their case, so "Confirmed" fails.
  const struct {
    const char* name;
    std::string json;
    bool valid;
  } cases[] = {
      {"status Confirmed", Event(R"(,"status":"Confirmed")"), false},
      {"status tentative", Event(R"(,"status":"tentative")"), true},
      {"visibility unknown", Event(R"(,"visibility":"secret")"), false},
      {"transparency unknown", Event(R"(,"transparency":"clear")"), false},
      {"attendee without status", Event(a + "}]"), false},
      {"attendee unknown status", Event(a + R"(,"responseStatus":"maybe"}])"), false},
      {"attendee accepted", Event(a + R"(,"responseStatus":"accepted"}])"), true},
      {"attendee without email", Event(R"(,"attendees":[{"responseStatus":"accepted"}])"), false},
      {"default with overrides",
       Event(R"(,"reminders":{"useDefault":true,"overrides":[{"minutes":10,"method":"popup"}]})"), false},
      {"no default, no overrides", Event(R"(,"reminders":{"useDefault":false})"), true},
      {"override method unknown",
       Event(R"(,"reminders":{"useDefault":false,"overrides":[{"minutes":10,"method":"beep"}]})"), false},
      {"override without method", Event(R"(,"reminders":{"useDefault":false,"overrides":[{"minutes":10}]})"), false},
      {"property name 44", Event(R"(,"extendedProperties":{"private":{")" + std::string(44, 'n') + R"(":"v"}})"),
       true},
      {"property name 45", Event(R"(,"extendedProperties":{"private":{")" + long_name + R"(":"v"}})"), false},
      {"property value 1024",
       Event(R"(,"extendedProperties":{"shared":{"n":")" + std::string(1024, 'v') + R"("}})"), true},
      {"property value 1025", Event(R"(,"extendedProperties":{"shared":{"n":")" + long_value + R"("}})"), false},
      {"original start alone", Event(R"(,"originalStartTime":{"dateTime":"2020-03-01T08:30:00Z"})"), false},
      {"recurring id alone", Event(R"(,"recurringEventId":"r1")"), false},
      {"both recurrence members",
       Event(R"(,"recurringEventId":"r1","originalStartTime":{"dateTime":"2020-03-01T08:30:00Z"})"), true},
      {"start date and time", Event("", R"({"date":"2020-03-01","dateTime":"2020-03-01T08:30:00Z"})"), false},
      {"start zone only", Event("", R"({"timeZone":"Europe/Berlin"})"), false},
      {"start date", Event("", R"({"date":"2020-03-01"})"), true},
      {"start bad time", Event("", R"({"dateTime":"yesterday"})"), false},
      {"no iCalUID", R"({"id":"e1","updated":"2020-03-01T07:00:00Z","start":{"date":"2020-03-01"},)"
                     R"("end":{"date":"2020-03-02"}})", false},
      {"no updated", R"({"id":"e1","iCalUID":"u","start":{"date":"2020-03-01"},"end":{"date":"2020-03-02"}})",
       false},
  };
  for (const auto& c : cases) {
    OwnedPtr<CalendarEvent> event;
    const HRESULT hr = Parse(c.json, &event);
    EXPECT_EQ(SUCCEEDED(hr), c.valid) << c.name;
    if (c.valid) {
      EXPECT_EQ(event->validity, S_OK) << c.name;
    } else {
      // A broken rule gives exactly E_FAIL; a member of the wrong JSON type gives E_INVALIDARG
      // instead, as RefusedDocumentsHandOutNothing shows.
      EXPECT_EQ(hr, E_FAIL) << c.name;
      EXPECT_FALSE(event) << c.name;  // nothing handed out
    }
  }
}

// Googletest builds a new fixture for each test, so the set-once members of event_ start out unset
// every time.
class CalendarEventWriting : public testing::Test {
 protected:
  void SetUp() override {
    // The flag says which form the text has: false for a full time, true for a date alone.
    ASSERT_EQ(utc_.SetRFC3339Internal(u"2020-03-01T08:30:00Z", false), S_OK);
    ASSERT_EQ(day_.SetRFC3339Internal(u"2020-03-01", true), S_OK);
  }
  // The document written for the event, as a value.
  Json::Value Written() { return feedmodel_test::Document(Write(&event_)); }

  CalendarEvent event_;
  DateTime utc_;
  DateTime day_;
};

TEST_F(CalendarEventWriting, StartsAsTimeOrDate) {
  ASSERT_EQ(event_.SetStartDateTime(&utc_), S_OK);
  ASSERT_EQ(event_.SetEndDate(&day_), S_OK);
  const Json::Value written = Written();
  // The time was given without a fraction and is written with milliseconds.
  EXPECT_TRUE(SameJson(written["start"].toStyledString(), R"({"dateTime":"2020-03-01T08:30:00.000Z"})"));
  EXPECT_TRUE(SameJson(written["end"].toStyledString(), R"({"date":"2020-03-01"})"));
  EXPECT_EQ(event_.SetStartDateTime(&utc_), E_FAIL);  // set once
  // A DateTime that was never given a value is refused as an argument, although the end already
  // has a date at this point.
  DateTime unset;
  EXPECT_EQ(event_.SetEndDateTime(&unset), E_INVALIDARG);

  // A day given as a time is still written as an all-day date.
  CalendarEvent other;
  // The time of day, 08:30, is dropped and only 2020-03-01 is written.
  ASSERT_EQ(other.SetStartDate(&utc_), S_OK);
  EXPECT_TRUE(SameJson(feedmodel_test::Document(Write(&other))["start"].toStyledString(), R"({"date":"2020-03-01"})"));
}

TEST_F(CalendarEventWriting, AlwaysWrittenMembersAndEmptyOnesLeftOut) {
  ASSERT_EQ(SetStringMember(&event_.summary, u"  Review \t"), S_OK);
  // A string of blanks is accepted with S_OK but leaves the member unset, so location is missing
  // from the document below.
  ASSERT_EQ(SetStringMember(&event_.location, u"   "), S_OK);
  ASSERT_EQ(event_.SetNoReminder(), S_OK);
  // The comparison covers the whole document: sequence and the four flags appear with their
  // defaults although nothing set them, while unset members such as id and start are left out.
  EXPECT_TRUE(SameJson(Write(&event_), R"({"summary":"Review","sequence":0,"guestsCanModify":false,
      "guestsCanInviteOthers":true,"guestsCanSeeOtherGuests":true,"privateCopy":false,
      "reminders":{"useDefault":false}})"));
}

TEST_F(CalendarEventWriting, ResponseRequestedGoesIntoThePrivateMap) {
  ASSERT_EQ(event_.SetResponseRequested(true), S_OK);
  // The flag travels as a string, true as "1", in the event's private extended properties.
  EXPECT_TRUE(SameJson(Written()["extendedProperties"].toStyledString(),
                       R"({"private":{"MorvA.ResponseRequested":"1"}})"));
  // Being set once counts for either value: false is refused after true, and the stored true is
  // still read back below.
  EXPECT_EQ(event_.SetResponseRequested(false), E_FAIL);
  bool requested = false;
  EXPECT_EQ(event_.TryGetResponseRequested(&requested), S_OK);
  EXPECT_TRUE(requested);
}

TEST_F(CalendarEventWriting, ReminderWithoutTimeIsKeptButNotSent) {
  // A null time is a valid call meaning that there is no reminder time. It writes no private
  // property, yet it uses up the single write, so the real time given at the end of the test is
  // refused.
  ASSERT_EQ(event_.SetOutlookReminder(nullptr), S_OK);
  const std::string json = Write(&event_);
  EXPECT_EQ(json.find("\"private\""), std::string::npos) << json;
  DateTime time;
  // S_FALSE tells "no time stored" apart from an error.
  EXPECT_EQ(event_.TryGetOutlookReminder(&time), S_FALSE);
  EXPECT_EQ(event_.SetOutlookReminder(&utc_), E_FAIL);
}

TEST_F(CalendarEventWriting, BusyStatusAndReplyTimeRules) {
  // 5 is out of range. The refusal does not use up the single write, since 4 is accepted a few
  // lines later.
  EXPECT_EQ(event_.SetOutlookBusyStatus(5), E_INVALIDARG);
  // Starts at 9 so that the reset to 0 can be seen when nothing is stored.
  uint32_t busy = 9;
  EXPECT_EQ(event_.TryGetOutlookBusyStatus(&busy), S_FALSE);
  EXPECT_EQ(busy, 0u);
  ASSERT_EQ(event_.SetOutlookBusyStatus(4), S_OK);
  EXPECT_EQ(event_.TryGetOutlookBusyStatus(&busy), S_OK);
  EXPECT_EQ(busy, 4u);
  EXPECT_EQ(event_.SetOutlookBusyStatus(2), E_FAIL);

  // Unlike SetEndDateTime, the reply time accepts a DateTime without a value. Its count of 0 is
  // stored as the start of 1601, the zero point of Windows file times, and reads back as 0 with
  // S_OK.
  DateTime unset;
  ASSERT_EQ(event_.SetEventReplyTime(&unset), S_OK);
  const char16_t* stored = nullptr;
  ASSERT_EQ(event_.TryGetExtendedProperty(kReplyTimeKey, &stored), S_OK);
  EXPECT_EQ(std::u16string(stored), u"1601-01-01T00:00:00.000Z");
  // Null is reported as a bad argument even though a reply time is already stored; a usable time
  // gets E_FAIL for the second write.
  EXPECT_EQ(event_.SetEventReplyTime(nullptr), E_INVALIDARG);
  EXPECT_EQ(event_.SetEventReplyTime(&utc_), E_FAIL);
  DateTime read;
  EXPECT_EQ(event_.TryGetEventReplyTime(&read), S_OK);
  EXPECT_EQ(read.value(), 0u);

  // A key number of 8 is refused, and so is an empty workplace text.
  EXPECT_EQ(event_.AddExtendedProperty(8, u"x"), E_INVALIDARG);
  EXPECT_EQ(event_.SetMeetingWorkplace(u""), E_INVALIDARG);
}

TEST_F(CalendarEventWriting, DescriptionLimitAndTrimmedStrings) {
  // The longest description accepted. One character more gives HR_BAD_LENGTH and leaves the member
  // null; the text is not cut to fit.
  const std::u16string limit(8192, u'd');
  ASSERT_EQ(event_.SetDescription(limit.c_str()), S_OK);
  EXPECT_EQ(event_.description.Length(), 8192u);
  CalendarEvent other;
  const std::u16string over(8193, u'd');
  EXPECT_EQ(other.SetDescription(over.c_str()), HR_BAD_LENGTH);
  EXPECT_TRUE(other.description.IsNull());

  CountedStringW member;
  // Trimming works on both ends and takes control characters too: the tab, the space and the
  // character 0x01 go, and x stays.
  ASSERT_EQ(SetStringMember(&member, u"\t x\x01"), S_OK);
  EXPECT_EQ(member.view(), u"x");
  EXPECT_EQ(SetStringMember(&member, u"y"), E_FAIL);
  CountedStringW blank;
  // With only white space nothing is left after trimming, so the call succeeds and the member
  // stays null.
  ASSERT_EQ(SetStringMember(&blank, u" \t\r\n "), S_OK);
  EXPECT_TRUE(blank.IsNull());
  EXPECT_EQ(SetStringMember(&blank, nullptr), E_INVALIDARG);
  EXPECT_EQ(SetStringMember(nullptr, u"x"), E_INVALIDARG);
}

TEST_F(CalendarEventWriting, AttendeesAndAuthors) {
  ASSERT_EQ(event_.AddAttendee(u"a@example.test", u" Ann ", false, true, false, false, 0), S_OK);
  ASSERT_EQ(event_.AddAttendee(u"b@example.test", nullptr, true, false, false, false, 2), S_OK);
  ASSERT_EQ(event_.AddAttendee(u"c@example.test", nullptr, false, false, false, false, 3), S_OK);
  // An unknown status gives E_FAIL while an empty address gives E_INVALIDARG; neither adds an
  // attendee, so the count stays at 3.
  EXPECT_EQ(event_.AddAttendee(u"d@example.test", nullptr, false, false, false, false, 4), E_FAIL);
  EXPECT_EQ(event_.AddAttendee(u"", nullptr, false, false, false, false, 0), E_INVALIDARG);
  ASSERT_EQ(event_.attendees.GetCount(), 3u);
  EXPECT_EQ(event_.attendees[0]->displayName.view(), u"Ann");

  // The order is not preserved: a, b, c becomes c, b. Indexes taken before a delete may then name
  // another attendee.
  ASSERT_EQ(event_.DeleteAttendee(0), S_OK);  // the last moves into its place
  ASSERT_EQ(event_.attendees.GetCount(), 2u);
  EXPECT_EQ(event_.attendees[0]->email.view(), u"c@example.test");
  // Index 2 was valid before the delete; with two attendees left it is out of range.
  EXPECT_EQ(event_.DeleteAttendee(2), E_INVALIDARG);

  EXPECT_FALSE(event_.IsOrganizer(event_.attendees[0]));
  ASSERT_EQ(SetAtomAuthorMember(&event_.organizer, u"Cy", u"C@Example.Test"), S_OK);
  EXPECT_TRUE(event_.IsOrganizer(event_.attendees[0]));
  EXPECT_EQ(SetAtomAuthorMember(&event_.organizer, u"Cy", u"c@example.test"), E_FAIL);
  // The creator is still unset, so it is the empty name that is refused here.
  EXPECT_EQ(SetAtomAuthorMember(&event_.creator, u"", u"c@example.test"), E_INVALIDARG);
  // The organizer's address is written in the case it was given.
  EXPECT_TRUE(SameJson(Written()["organizer"].toStyledString(), R"({"displayName":"Cy","email":"C@Example.Test"})"));
  // The organizer flag is still false although IsOrganizer answers true for this attendee: the
  // match does not change the flag that AddAttendee was given.
  EXPECT_TRUE(SameJson(Written()["attendees"][0].toStyledString(),
                       R"({"email":"c@example.test","responseStatus":"tentative","resource":false,
                           "optional":false,"self":false,"organizer":false})"));
}

TEST(CalendarEventExtendedProperties, StoredOddValuesReadBack) {
  // Declared before the capture, so it is destroyed after it and the folder outlives the trace.
  TempFolder folder;
  TraceCapture trace;
  ASSERT_TRUE(trace.Start(folder.path()));
  OwnedPtr<CalendarEvent> event;
  // Parsing accepts these values; they are judged only when read. The lower-case key carries a
  // valid "1", yet the read below fails on the "7", so it does not stand in for the exact key.
  ASSERT_EQ(Parse(Event(R"(,"extendedProperties":{"private":{"MorvA.ResponseRequested":"2","MorvA.BusyStatus":"7",
      "morva.busystatus":"1"}})"), &event), S_OK);
  // Starts as true, and busy as 3, so that the resets to false and 0 are visible.
  bool requested = true;
  // An odd flag is traced and treated as not stored, while a busy status out of range is an error.
  EXPECT_EQ(event->TryGetResponseRequested(&requested), S_FALSE);
  EXPECT_FALSE(requested);
  EXPECT_EQ(trace.LinesWith("Unexpected value 2 of response required extended prop.").size(), 1u);
  uint32_t busy = 3;
  EXPECT_EQ(event->TryGetOutlookBusyStatus(&busy), E_FAIL);
  EXPECT_EQ(busy, 0u);
}

TEST(CalendarEventRecurrence, LinesSplitAndTextInTheStartZone) {
  CalendarEvent event;
  // A line break followed by a space continues the line before, so T09 and 3000 join into T093000.
  // Four physical lines give three entries, and the final line break adds no empty one.
  ASSERT_EQ(event.SetRecurrenceString(u"RRULE:FREQ=WEEKLY;BYDAY=MO\r\nEXDATE;TZID=Europe/Berlin:20200309T09\r\n "
                                      u"3000\r\nEXDATE;TZID=Europe/Berlin:20200316T093000\r\n"),
            S_OK);
  ASSERT_EQ(event.recurrence.GetCount(), 3u);
  EXPECT_EQ(event.recurrence[1]->value.view(), u"EXDATE;TZID=Europe/Berlin:20200309T093000");
  EXPECT_EQ(event.SetRecurrenceString(u""), E_INVALIDARG);

  CoTaskMemStringW text;
  EXPECT_EQ(CalendarEvent().GetRecurrenceString(&text), E_FAIL);  // no lines

  DateTime start;
  DateTime end;
  // Both times are given in UTC. Berlin is one hour ahead on 1 March, before summer time, so 08:30
  // becomes 093000 in DTSTART and 09:30 becomes 103000 in DTEND.
  ASSERT_EQ(start.SetRFC3339Internal(u"2020-03-01T08:30:00Z", false), S_OK);
  ASSERT_EQ(end.SetRFC3339Internal(u"2020-03-01T09:30:00Z", false), S_OK);
  ASSERT_EQ(event.SetStartDateTime(&start), S_OK);
  ASSERT_EQ(event.SetEndDateTime(&end), S_OK);
  ASSERT_EQ(event.SetStartTimeZone(u"Europe/Berlin"), S_OK);
  ASSERT_EQ(event.SetEndTimeZone(u"Europe/Berlin"), S_OK);
  ASSERT_EQ(event.GetRecurrenceString(&text), S_OK);
  // The stored lines follow the two time lines, unfolded, and the text ends with a line break.
  EXPECT_EQ(std::u16string(text.get()),
            u"DTSTART;TZID=Europe/Berlin:20200301T093000\r\nDTEND;TZID=Europe/Berlin:20200301T103000\r\n"
            u"RRULE:FREQ=WEEKLY;BYDAY=MO\r\nEXDATE;TZID=Europe/Berlin:20200309T093000\r\n"
            u"EXDATE;TZID=Europe/Berlin:20200316T093000\r\n");
}

TEST(CalendarEventTrace, DumpMatchesGoldenLines) {
  TempFolder folder;
  TraceCapture trace;
  ASSERT_TRUE(trace.Start(folder.path()));
  OwnedPtr<CalendarEvent> event;
  // The etag's value includes its own quotation marks, which is why the dump shows them. No time
  // zone is given, so the recurrence text in the dump uses UTC times ending in Z.
  ASSERT_EQ(Parse(Event(R"(,"etag":"\"7\"","summary":"Plan","creator":{"displayName":"Ann","email":"a@x.test"},)"
                        R"("recurrence":["RRULE:FREQ=DAILY;COUNT=2"],"sequence":3,)"
                        R"("attendees":[{"email":"b@x.test","self":true,"responseStatus":"declined"}],)"
                        R"("extendedProperties":{"shared":{"k":"v"}},)"
                        R"("reminders":{"useDefault":false,"overrides":[{"minutes":15,"method":"email"}]})"),
                  &event),
            S_OK);
  event->TraceContents(TRACE_LEVEL_INFO);
  // Unset strings are dumped as NULL. The recurrence text has several lines and ends with a line
  // break of its own, which accounts for the empty entry after RRULE.
  const std::vector<std::string> golden = {
      "CalendarEvent: e1",
      "  etag: \"7\"",
      "  status: confirmed",
      "  updated: 2020-03-01T07:00:00.000Z",
      "  summary: Plan",
      "  description: NULL",
      "  location: NULL",
      "  color_id: NULL",
      "  creator: email(a@x.test), name(Ann)",
      "  start:",
      "VCalWhen: date = NULL. time = 2020-03-01T08:30:00Z. timezone = NULL",
      "  end:",
      "VCalWhen: date = NULL. time = 2020-03-01T09:30:00Z. timezone = NULL",
      " recurrence_string: DTSTART:20200301T083000Z",
      "DTEND:20200301T093000Z",
      "RRULE:FREQ=DAILY;COUNT=2",
      "",
      "  recurring_event_id: NULL",
      "  transparency: opaque",
      "  visibility: default",
      "  ical_uid: u1",
      "  sequence: 3",
      "VCalAttendee: b@x.test",
      "  Display Name: NULL",
      "  Resource: false",
      "  Optional: false",
      "  Organizer: false",
      "  Self: true",
      "  Response Status: declined",
      "CValExtendedPropertyList: private",
      "CValExtendedPropertyList: shared",
      "VCalExtendedProperty: name(k), value(v).",
      "  guests_can_modify_: false",
      "  guests_can_invite_others_: true",
      "  guests_can_see_other_guests_: true",
      "  private_copy: false",
      "VCalReminderList: use_default(false)",
      "VCalReminder: minutes(15), method(email).",
  };
  // The dump's lines have no trace prefix; the function frames' lines do.
  std::vector<std::string> dump;
  // An empty search text matches every captured line; the loop then sorts out which belong to the
  // dump.
  for (std::string line : trace.LinesWith("")) {
    if (line.find("feedmodel_tests!") != std::string::npos) continue;
    // Line ends may leave a carriage return behind, which would make otherwise equal lines differ.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    dump.push_back(line);
  }
  // Must stop the test when it fails: with fewer lines than golden, the subtraction below would
  // step before the start of the vector.
  ASSERT_GE(dump.size(), golden.size());
  // Only the tail is compared, because lines traced before the dump, for example while parsing,
  // may come first.
  EXPECT_EQ(std::vector<std::string>(dump.end() - static_cast<long>(golden.size()), dump.end()), golden);
}

TEST(CalendarEventInput, RefusedDocumentsHandOutNothing) {
  TempFolder folder;
  TraceCapture trace;
  ASSERT_TRUE(trace.Start(folder.path()));
  // Text that ends too early gives E_FAIL; complete JSON of the wrong kind, such as an array in
  // place of the object or a string for the sequence, gives E_INVALIDARG. The cut at 40 characters
  // falls inside the value of "updated".
  const struct {
    const char* name;
    std::string json;
    HRESULT expected;
  } cases[] = {
      {"truncated", Event().substr(0, 40), E_FAIL},
      {"array", "[" + Event() + "]", E_INVALIDARG},
      {"string sequence", Event(R"(,"sequence":"3")"), E_INVALIDARG},
      {"nested truncated", R"({"id":"e","attendees":[{"email":"a")", E_FAIL},
  };
  for (const auto& c : cases) {
    // The trace grows over all the cases, so each one is measured against the count before it.
    const size_t before = trace.LinesWith("Unable to parse given json").size();
    OwnedPtr<CalendarEvent> event;
    EXPECT_EQ(Parse(c.json, &event), c.expected) << c.name;
    EXPECT_FALSE(event) << c.name;
    // Exactly one line per document, also when the text breaks off inside a nested attendee.
    EXPECT_EQ(trace.LinesWith("Unable to parse given json").size(), before + 1) << c.name;
  }
}

TEST(CalendarReminderList, JsonBothWaysAndMovingReminders) {
  OwnedPtr<VCalReminderList> list;
  ASSERT_EQ(Parse(R"({"useDefault":false,"overrides":[{"minutes":10,"method":"popup"},{"minutes":60,"method":"sms"}]})",
                  &list),
            S_OK);
  EXPECT_TRUE(SameJson(Write(list.get()),
                       R"({"useDefault":false,"overrides":[{"minutes":10,"method":"popup"},{"minutes":60,"method":"sms"}]})"));
  OwnedPtr<VCalReminderList> defaults;
  // An empty object is a valid list and means that the defaults apply.
  ASSERT_EQ(Parse("{}", &defaults), S_OK);
  EXPECT_TRUE(defaults->useDefault);

  OwnedPtrArray<VCalReminder> captured;
  // The reminders are moved, not copied: afterwards the list is empty and captured owns them.
  ASSERT_EQ(VCalReminderList::CaptureReminders(list.get(), &captured), S_OK);
  EXPECT_EQ(list->overrides.GetCount(), 0u);
  ASSERT_EQ(captured.GetCount(), 2u);
  EXPECT_EQ(captured[0]->minutes, 10);  // order kept
  // By now the list has nothing left to give and captured still holds two. The refused call leaves
  // those in place, as SetReminders below moves both.
  EXPECT_EQ(VCalReminderList::CaptureReminders(list.get(), &captured), E_FAIL);

  CalendarEvent event;
  // Moves them on into the event and turns useDefault off, since the event now has overrides of
  // its own.
  ASSERT_EQ(event.SetReminders(&captured), S_OK);
  EXPECT_EQ(captured.GetCount(), 0u);
  EXPECT_FALSE(event.reminders->useDefault);
  EXPECT_EQ(event.reminders->overrides[1]->minutes, 60);
  // SetNoReminder and SetReminders fill the same set-once member, so one rules out the other.
  EXPECT_EQ(event.SetNoReminder(), E_FAIL);

  VCalReminder* popup = nullptr;
  // Only the minutes are given; the method becomes popup. The raw pointer goes to an OwnedPtr at
  // once, which frees the reminder.
  ASSERT_EQ(VCalReminder::CreateInstance(5, &popup), S_OK);
  OwnedPtr<VCalReminder> held(popup);
  EXPECT_TRUE(SameJson(Write(popup), R"({"minutes":5,"method":"popup"})"));
}

}  // namespace
