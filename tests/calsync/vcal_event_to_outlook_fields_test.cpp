// Calendar events written into Outlook appointments: times, zones and
// recurrence, reminders and their signal times, and the single fields
// (subject, description, busy status, sensitivity, attachment flag), with
// the current time injected.
#include "mapi/mime/mime_tags.h"
#include "sync/calendar/calendar_translator.h"
#include "sync/calendar/exception_attachment_manager.h"
#include "utilities/wintz.h"
#include "vcal_event_to_outlook_support.h"

namespace mapiprops {
namespace {

// The cast brings the constant to the unsigned minute count that TimeOf returns, so the signal
// time of an item can be compared with it directly.
constexpr uint32_t kNoReminder = static_cast<uint32_t>(kNoReminderSignalMinutes);

// The expected zone blob comes from the same tables the translator draws on, so the tests compare
// whole definitions rather than chosen fields. The buffer belongs to the caller and is released
// with delete[] once its bytes are copied. The copy goes by size, because a binary definition may
// hold zero bytes.
std::string ZoneDefinition(bool recurrence, const char16_t* zone) {
  BYTE* bytes = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(S_OK, WinTZ::TryGetOutlookTZDefinition(recurrence, zone, &bytes, &size));
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  delete[] bytes;
  return text;
}

// The extra text is pasted between two JSON members, so it must be empty or hold complete members
// with a trailing comma. The rule is passed with its RRULE: prefix. The first instance is Tuesday
// 5 March 2024 at 10:00 Berlin time, which is 09:00 UTC, so a rule with BYDAY=TU starts on the
// event's own day.
std::string Series(const std::string& rule, const std::string& extra = "") {
  return R"({"id":"series","summary":"Weekly",)" + extra +
         R"("start":{"dateTime":"2024-03-05T10:00:00+01:00","timeZone":"Europe/Berlin"},
  "end":{"dateTime":"2024-03-05T11:00:00+01:00","timeZone":"Europe/Berlin"},
  "recurrence":[")" + rule + "\"]}";
}

// ---- Times and zones ------------------------------------------------------------------

TEST_F(EventToItemTest, TimesAndDisplayZones) {
  struct Case {
    const char* name;
    const char* json;
    const char16_t* calendar_zone;
    // Both ends are UTC minutes, whatever zone the event or the calendar uses.
    uint32_t start;
    uint32_t end;
    bool all_day;
    const char16_t* start_zone;  // null: no display definition written
    const char16_t* end_zone;
  };
  // An all-day date is midnight in the calendar's zone: Auckland is 13 hours ahead in March, so 12
  // March begins at 11:00 UTC on the 11th. A timed event takes its instant from the offset, so
  // 12:00-04:00 is 16:00 UTC. Kept display zones change the definitions shown but not the
  // instants: the fourth case still runs from midnight to midnight UTC.
  const Case cases[] = {
      {"all-day ahead of UTC", R"({"id":"t1","start":{"date":"2024-03-12"},"end":{"date":"2024-03-14"}})",
       u"Pacific/Auckland", Minutes(2024, 3, 11, 11), Minutes(2024, 3, 13, 11), true, u"Pacific/Auckland",
       u"Pacific/Auckland"},
      {"two zones",
       R"({"id":"t2","start":{"dateTime":"2024-03-12T10:00:00+01:00","timeZone":"Europe/Berlin"},
          "end":{"dateTime":"2024-03-12T12:00:00-04:00","timeZone":"America/New_York"}})",
       kZone, Minutes(2024, 3, 12, 9), Minutes(2024, 3, 12, 16), false, u"Europe/Berlin", u"America/New_York"},
      {"no zone on the event",
       R"({"id":"t3","start":{"dateTime":"2024-03-12T10:00:00Z"},"end":{"dateTime":"2024-03-12T10:30:00Z"}})",
       u"Asia/Tokyo", Minutes(2024, 3, 12, 10), Minutes(2024, 3, 12, 10, 30), false, u"Asia/Tokyo", u"Asia/Tokyo"},
      {"kept display zones",
       R"({"id":"t4","start":{"date":"2024-03-12"},"end":{"date":"2024-03-13"},"extendedProperties":{"private":
          {"MorvA.StartDisplayTimeZone":"Asia/Kolkata","Morva.EndDisplayTimeZone":"Asia/Tokyo"}}})",
       u"Etc/UTC", Minutes(2024, 3, 12), Minutes(2024, 3, 13), true, u"Asia/Kolkata", u"Asia/Tokyo"},
      {"zone unknown to the tables",
       R"({"id":"t5","start":{"dateTime":"2024-03-12T10:00:00Z","timeZone":"Nowhere/Unknown"},
          "end":{"dateTime":"2024-03-12T11:00:00Z","timeZone":"Nowhere/Unknown"}})",
       kZone, Minutes(2024, 3, 12, 10), Minutes(2024, 3, 12, 11), false, nullptr, nullptr},
  };
  // Each case gets a new item, so a missing definition in the last case cannot be hidden by one
  // written earlier.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedPtr<CalendarEvent> event = ParseEvent(c.json);
    ASSERT_TRUE(event);
    RefPtr<IMessage> item = Created(event.get(), c.calendar_zone);
    ASSERT_TRUE(item);
    EXPECT_EQ(c.start, TimeOf(item.get(), tags_->PR_APPOINTMENT_APPOINTMENT_START_WHOLE));
    EXPECT_EQ(c.end, TimeOf(item.get(), tags_->PR_APPOINTMENT_APPOINTMENT_END_WHOLE));
    EXPECT_EQ(c.start, TimeOf(item.get(), tags_->PR_COMMON_COMMON_START));
    EXPECT_EQ(c.start, TimeOf(item.get(), PR_START_DATE));
    EXPECT_EQ(c.end, TimeOf(item.get(), PR_END_DATE));
    // The reminder time property holds the start of the appointment even though these events carry
    // no reminders. The moment a reminder fires is a separate property, the signal time.
    EXPECT_EQ(c.start, TimeOf(item.get(), tags_->PR_COMMON_REMINDER_TIME));
    EXPECT_EQ(c.start, TimeOf(item.get(), tags_->PR_APPOINTMENT_CLIP_START));
    EXPECT_EQ(c.end, TimeOf(item.get(), tags_->PR_APPOINTMENT_CLIP_END));
    // The duration is in minutes and follows the UTC ends, not the wall clocks: the two-zone case
    // reads 10:00 to 12:00 locally but lasts from 09:00 to 16:00 UTC, which is 420 minutes.
    EXPECT_EQ(static_cast<LONG>(c.end - c.start), Long(item.get(), tags_->PR_APPOINTMENT_APPOINTMENT_DURATION));
    EXPECT_EQ(c.all_day, Bool(item.get(), tags_->PR_APPOINTMENT_APPOINTMENT_SUBTYPE));
    const auto start_def = Binary(item.get(), tags_->PR_APPOINTMENT_TIMEZONE_DEFINITION_START_DISPLAY);
    const auto end_def = Binary(item.get(), tags_->PR_APPOINTMENT_TIMEZONE_DEFINITION_END_DISPLAY);
    // A null start zone stands for both ends. An unknown zone must leave the definitions absent,
    // while the times checked above are still written.
    if (c.start_zone == nullptr) {
      EXPECT_FALSE(start_def.has_value());
      EXPECT_FALSE(end_def.has_value());
    } else {
      // Display definitions are built with the recurrence flag false. The definition for a series
      // is built with true, so the two are not interchangeable in a comparison.
      EXPECT_EQ(ZoneDefinition(false, c.start_zone), start_def);
      EXPECT_EQ(ZoneDefinition(false, c.end_zone), end_def);
    }
    // The comparison is with an optional value, so a single event must have the type and the flag
    // written explicitly. A missing property would fail here.
    EXPECT_EQ(0, Long(item.get(), tags_->PR_APPOINTMENT_RECURRENCE_TYPE));
    EXPECT_EQ(false, Bool(item.get(), tags_->PR_APPOINTMENT_RECURRING));
  }
}

// One item passes through four translations: created as a series, the same rule again, a longer
// rule, then a single event. Each stage starts from what the previous one left on the item, so the
// order of the blocks matters.
TEST_F(EventToItemTest, RecurrenceWrittenOnlyWhenItsPatternChanged) {
  OwnedPtr<CalendarEvent> series = ParseEvent(Series("RRULE:FREQ=WEEKLY;COUNT=6;BYDAY=TU"));
  ASSERT_TRUE(series);
  RefPtr<IMessage> created = Created(series.get());
  ASSERT_TRUE(created);
  EXPECT_EQ(true, Bool(created.get(), tags_->PR_APPOINTMENT_RECURRING));
  EXPECT_TRUE(Binary(created.get(), tags_->PR_APPOINTMENT_APPOINTMENT_RECUR).has_value());
  EXPECT_EQ(ZoneDefinition(true, kZone), Binary(created.get(), tags_->PR_APPOINTMENT_TIMEZONE_DEFINITION_RECUR));
  TZI tzi{};
  ASSERT_EQ(S_OK, WinTZ::TryGetOutlookTZI(kZone, &tzi));
  // The zone structure is stored as raw bytes and is compared byte for byte, with its full size.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&tzi), sizeof(tzi)),
            Binary(created.get(), tags_->PR_APPOINTMENT_TIMEZONE_STRUCT));
  CoTaskMemStringW label;
  ASSERT_EQ(S_OK, WinTZ::TryGetWindowsLabel(kZone, label.Receive()));
  EXPECT_EQ(Utf16ToUtf8(label.get()), Text(created.get(), tags_->PR_APPOINTMENT_TIMEZONE_DESCRIPTION));
  // The first instance, and the series' days as clip times.
  EXPECT_EQ(Minutes(2024, 3, 5, 9), TimeOf(created.get(), tags_->PR_APPOINTMENT_APPOINTMENT_START_WHOLE));
  // This is the length of one instance, not the span of the series.
  EXPECT_EQ(60, Long(created.get(), tags_->PR_APPOINTMENT_APPOINTMENT_DURATION));

  // Moves the second instance, 12 March at 09:00 UTC, to 13:00 to 14:00 UTC and stores it as an
  // attachment of the series. An ASSERT in the lambda leaves only the lambda, so the caller needs
  // its own check that the attachment exists.
  auto add_exception = [&](IMessage* item) {
    ExceptionAttachmentManager* raw = nullptr;
    ASSERT_EQ(S_OK, ExceptionAttachmentManager::CreateInstance(item, tags_.get(), &raw));
    OwnedPtr<ExceptionAttachmentManager> manager(raw);
    RefPtr<IAttach> attach;
    RefPtr<IMessage> message;
    DateTime original = Utc(2024, 3, 12, 9);
    DateTime start = Utc(2024, 3, 12, 13);
    DateTime end = Utc(2024, 3, 12, 14);
    ASSERT_EQ(S_OK, manager->CreateExceptionMessage(kZone, &original, &start, &end, attach.Receive(),
                                                    message.Receive()));
    // Saving runs from the inside out: the embedded message, then the attachment, then the item.
    // MAPI hands changes to the parent object on each save, so saving the item first would leave
    // the exception out of it.
    ASSERT_EQ(S_OK, message->SaveChanges(0));
    ASSERT_EQ(S_OK, attach->SaveChanges(0));
    ASSERT_EQ(S_OK, item->SaveChanges(KEEP_OPEN_READWRITE));
  };
  // Every call wraps the item in a new recorder, so WasSet and WasDeleted answer for that one
  // translation. The writes still reach the wrapped item, which is why the test can read results
  // from the series itself. A failed translation is meant to show up as an empty pointer, which
  // the callers assert on.
  auto translate = [&](IMessage* item, const CalendarEvent* event, RefPtr<WriteRecorder>* recorder) {
    *recorder = WriteRecorder::Wrap(item);
    VCalEventToOutlook* raw = nullptr;
    EXPECT_EQ(S_OK, VCalEventToOutlook::Translate(CONFLICT_WINNER_SERVER, event, recorder->get(), kZone, kCalendarId,
                                                  cache_.get(), &now_, &raw));
    return OwnedPtr<VCalEventToOutlook>(raw);
  };
  add_exception(created.get());
  ASSERT_EQ(1u, AttachmentCount(created.get()));

  // The same rule: no blob, the exception stays, times and zones still written.
  RefPtr<WriteRecorder> recorder;
  OwnedPtr<VCalEventToOutlook> same = translate(created.get(), series.get(), &recorder);
  ASSERT_TRUE(same);
  // Starts at the opposite of the expected answer, so a call that leaves the output untouched
  // fails the check.
  bool updated = true;
  ASSERT_EQ(S_OK, same->WasRecurrencePatternUpdated(&updated));
  EXPECT_FALSE(updated);
  // The blob is the only recurrence write that may be skipped. Times, clip times and zones are
  // written on each pass, so these checks tell an unchanged pattern apart from a translation that
  // did nothing.
  EXPECT_FALSE(recorder->WasSet(tags_->PR_APPOINTMENT_APPOINTMENT_RECUR));
  EXPECT_TRUE(recorder->WasSet(tags_->PR_APPOINTMENT_APPOINTMENT_START_WHOLE));
  EXPECT_TRUE(recorder->WasSet(tags_->PR_APPOINTMENT_CLIP_START));
  EXPECT_TRUE(recorder->WasSet(tags_->PR_APPOINTMENT_TIMEZONE_DEFINITION_RECUR));
  EXPECT_TRUE(recorder->WasSet(tags_->PR_APPOINTMENT_TIMEZONE_DEFINITION_START_DISPLAY));
  EXPECT_EQ(1u, AttachmentCount(created.get()));

  // A changed rule: blob and type written, the exception dropped.
  OwnedPtr<CalendarEvent> longer = ParseEvent(Series("RRULE:FREQ=WEEKLY;COUNT=8;BYDAY=TU"));
  // Only the count differs, 8 instead of 6. The moved instance of 12 March would still exist in
  // the longer series, yet its exception must go, because the whole pattern is rewritten.
  OwnedPtr<VCalEventToOutlook> changed = translate(created.get(), longer.get(), &recorder);
  ASSERT_TRUE(changed);
  ASSERT_EQ(S_OK, changed->WasRecurrencePatternUpdated(&updated));
  EXPECT_TRUE(updated);
  EXPECT_TRUE(recorder->WasSet(tags_->PR_APPOINTMENT_APPOINTMENT_RECUR));
  EXPECT_TRUE(recorder->WasSet(tags_->PR_APPOINTMENT_RECURRENCE_TYPE));
  EXPECT_EQ(0u, AttachmentCount(created.get()));
  // The pattern is read back from the stored blob and compared with the one the translator holds.
  // Equality alone would also pass if both were wrong in the same way, so the count is checked
  // against the rule as well.
  OutlookRecurrencePattern* written = nullptr;
  ASSERT_EQ(S_OK, OutlookRecurrencePattern::CreateInstance(created.get(), tags_.get(), &written));
  OwnedPtr<OutlookRecurrencePattern> written_holder(written);
  bool equal = false;
  ASSERT_EQ(S_OK, written->IsMainRecurrencePatternEqualTo(changed->outlookPattern(), &equal));
  EXPECT_TRUE(equal);
  EXPECT_EQ(8u, written->occurrence_count);

  // A single event over the series: blob deleted, type 0, exceptions gone.
  ASSERT_EQ(S_OK, created->SaveChanges(KEEP_OPEN_READWRITE));
  // The changed rule removed the earlier exception. Without a new one, the final attachment count
  // of zero would hold before the translation even ran.
  add_exception(created.get());
  OwnedPtr<CalendarEvent> single = ParseEvent(
      R"({"id":"series","start":{"dateTime":"2024-03-05T09:00:00Z"},"end":{"dateTime":"2024-03-05T10:00:00Z"}})");
  OwnedPtr<VCalEventToOutlook> flat = translate(created.get(), single.get(), &recorder);
  ASSERT_TRUE(flat);
  // The recorder shows that the translator deleted the blob, and the next line shows that the item
  // no longer has it.
  EXPECT_TRUE(recorder->WasDeleted(tags_->PR_APPOINTMENT_APPOINTMENT_RECUR));
  EXPECT_FALSE(Binary(created.get(), tags_->PR_APPOINTMENT_APPOINTMENT_RECUR).has_value());
  EXPECT_EQ(0, Long(created.get(), tags_->PR_APPOINTMENT_RECURRENCE_TYPE));
  EXPECT_EQ(false, Bool(created.get(), tags_->PR_APPOINTMENT_RECURRING));
  EXPECT_EQ(0u, AttachmentCount(created.get()));
}

// ---- Reminders ------------------------------------------------------------------------

TEST_F(EventToItemTest, ReminderTable) {
  // The events receive the address of this list, so it is declared outside the loop and outlives
  // them.
  OwnedPtrArray<VCalReminder> defaults;
  {
    VCalReminder* raw = nullptr;
    ASSERT_EQ(S_OK, VCalReminder::CreateInstance(15, &raw));
    OwnedPtr<VCalReminder> reminder(raw);  // a popup reminder
    ASSERT_EQ(S_OK, defaults.Append(reminder));
  }
  const uint32_t start = Minutes(2024, 3, 12, 10);
  struct Case {
    const char* name;
    const char* reminders;
    bool read_only;
    // Null leaves the private property out of the event altogether.
    const char* kept;  // kept Outlook reminder time
    DateTime now;
    bool set;
    // Minutes before the start. The delta can be nonzero while the reminder is off: the case past
    // its start without a kept time still expects 10.
    LONG delta;
    uint32_t signal;
  };
  // Only popups count, and the earliest one wins: 10 and 30 minutes give 30, so the signal for a
  // 10:00 start is 09:30. Default reminders take precedence over overrides, and a read-only
  // calendar gets no reminder. A kept time matters only once the start is past: seen from 13 March
  // it becomes the signal, but seen from 1 March the ordinary 09:50 signal is still ahead and is
  // used instead.
  const Case cases[] = {
      {"email and sms only",
       R"({"useDefault":false,"overrides":[{"method":"email","minutes":10},{"method":"sms","minutes":5}]})", false,
       nullptr, Utc(2024, 3, 1), false, 0, kNoReminder},
      {"two popups", R"({"useDefault":false,"overrides":[{"method":"popup","minutes":10},{"method":"popup","minutes":30}]})",
       false, nullptr, Utc(2024, 3, 1), true, 30, start - 30},
      {"defaults over overrides", R"({"useDefault":false,"overrides":[{"method":"popup","minutes":45}]})", false,
       nullptr, Utc(2024, 3, 1), true, 15, start - 15},
      {"read-only calendar", R"({"useDefault":false,"overrides":[{"method":"popup","minutes":10}]})", true, nullptr,
       Utc(2024, 3, 1), false, 0, kNoReminder},
      {"past start, no kept time", R"({"useDefault":false,"overrides":[{"method":"popup","minutes":10}]})", false,
       nullptr, Utc(2024, 3, 13), false, 10, kNoReminder},
      {"past start, kept time", R"({"useDefault":false,"overrides":[{"method":"popup","minutes":10}]})", false,
       "2024-03-20T08:00:00Z", Utc(2024, 3, 13), true, 10, Minutes(2024, 3, 20, 8)},
      {"signal ahead, kept time", R"({"useDefault":false,"overrides":[{"method":"popup","minutes":10}]})", false,
       "2024-03-20T08:00:00Z", Utc(2024, 3, 1), true, 10, start - 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string extra;
    if (c.kept != nullptr) {
      // The text closes both the private object and its parent and ends in a comma, because the
      // start member follows it.
      extra = std::string(R"("extendedProperties":{"private":{"Morva.ReminderTime":")") + c.kept + "\"}},";
    }
    OwnedPtr<CalendarEvent> event = ParseEvent(std::string(R"({"id":"r1","reminders":)") + c.reminders + "," + extra +
                                               R"("start":{"dateTime":"2024-03-12T10:00:00Z"},
      "end":{"dateTime":"2024-03-12T11:00:00Z"}})");
    ASSERT_TRUE(event);
    event->default_reminders = &defaults;
    // The model reads no overrides beside useDefault; a page can still
    // carry both.
    if (std::string(c.name) == "defaults over overrides") event->reminders->useDefault = true;
    event->read_only_calendar = c.read_only;
    // The clock has to be set before the item is created, because the translation decides from it
    // whether the signal still lies ahead.
    now_.Reset();
    ASSERT_EQ(S_OK, now_.SetDateTime(&c.now));
    RefPtr<IMessage> item = Created(event.get());
    ASSERT_TRUE(item);
    EXPECT_EQ(c.set, Bool(item.get(), tags_->PR_COMMON_REMINDER_SET));
    EXPECT_EQ(c.delta, Long(item.get(), tags_->PR_COMMON_REMINDER_DELTA));
    EXPECT_EQ(c.signal, TimeOf(item.get(), tags_->PR_COMMON_REMINDER_SIGNAL_TIME));
    // The service's list is kept as its JSON object.
    const std::optional<std::string> kept_list = Text(item.get(), sync_tags_->PR_ALL_VCAL_REMINDERS);
    ASSERT_TRUE(kept_list.has_value());
    // Finding this member name shows that the full reminder object was kept, not just its list of
    // overrides.
    EXPECT_NE(std::string::npos, kept_list->find("\"useDefault\""));
  }
}

TEST_F(EventToItemTest, RecurringSignalTimeAndDismissal) {
  OwnedPtr<CalendarEvent> series = ParseEvent(Series(
      "RRULE:FREQ=WEEKLY;COUNT=6;BYDAY=TU", R"("reminders":{"useDefault":false,"overrides":[{"method":"popup","minutes":10}]},)"));
  ASSERT_TRUE(series);
  RefPtr<IMessage> item = Created(series.get());
  ASSERT_TRUE(item);
  // Seen from 6 March, the instance of 5 March is over and the next is 12 March at 09:00 UTC. Ten
  // minutes earlier is 08:50.
  const uint32_t next_signal = Minutes(2024, 3, 12, 8, 50);  // 09:00Z instance, 10 minutes before
  struct Case {
    const char* name;
    std::optional<uint32_t> old_signal;
    bool set;
    bool dismissed;
    DateTime now;
    uint32_t signal;
  };
  // A signal that was not dismissed is kept, even when no instance follows. A dismissed or missing
  // one moves to the next instance. Six weekly instances from 5 March end on 9 April, so on 1 May
  // there is nothing to move to and a dismissed reminder ends with no signal. With the reminder
  // switched off, the old signal is dropped whatever it was.
  const Case cases[] = {
      {"old signal ahead, not dismissed", Minutes(2024, 3, 7, 12), true, false, Utc(2024, 3, 6), Minutes(2024, 3, 7, 12)},
      {"old signal ahead, dismissed", Minutes(2024, 3, 7, 12), true, true, Utc(2024, 3, 6), next_signal},
      {"no old signal", std::nullopt, true, false, Utc(2024, 3, 6), next_signal},
      {"no more instances, not dismissed", Minutes(2024, 4, 1), true, false, Utc(2024, 5, 1), Minutes(2024, 4, 1)},
      {"no more instances, dismissed", Minutes(2024, 4, 1), true, true, Utc(2024, 5, 1), kNoReminder},
      {"reminder not set", Minutes(2024, 3, 7, 12), false, false, Utc(2024, 3, 6), kNoReminder},
  };
  SizedSPropTagArray<1> signal_tag{1, {tags_->PR_COMMON_REMINDER_SIGNAL_TIME}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one item, so the signal is removed first. Otherwise the case without an old
    // signal would find the value its predecessor left.
    ASSERT_EQ(S_OK, item->DeleteProps(signal_tag.get(), nullptr));
    if (c.old_signal) {
      DateTime old;
      // The table holds minutes since 1601 while the property is a FILETIME, so the value passes
      // through DateTime. Minute counts for 2024 are around 222 million and fit a signed 32-bit
      // integer.
      ASSERT_EQ(S_OK, old.SetMinutesSince1601(static_cast<int32_t>(*c.old_signal)));
      FILETIME time{};
      ASSERT_EQ(S_OK, old.GetFILETIME(&time));
      ASSERT_EQ(S_OK, SetPropertyTime(item.get(), tags_->PR_COMMON_REMINDER_SIGNAL_TIME, &time));
    }
    ASSERT_EQ(S_OK, SetPropertyBool(item.get(), tags_->PR_COMMON_REMINDER_SET, c.set));
    // Works on the open item alone: the recurrence, the delta of 10 from its creation and the
    // properties set just above. The result is read from the same object, so no save is needed in
    // between.
    ASSERT_EQ(S_OK, VCalEventToOutlook::TranslateRecurrenceReminderSignalTime(c.dismissed, item.get(), tags_.get(),
                                                                              &c.now));
    EXPECT_EQ(c.signal, TimeOf(item.get(), tags_->PR_COMMON_REMINDER_SIGNAL_TIME));
  }

  // A single item: the signal at start minus delta counts as dismissed, a
  // snoozed one does not.
  OwnedPtr<CalendarEvent> single = ParseEvent(R"({"id":"d1",
    "reminders":{"useDefault":false,"overrides":[{"method":"popup","minutes":10}]},
    "start":{"dateTime":"2024-03-12T10:00:00Z"},"end":{"dateTime":"2024-03-12T11:00:00Z"}})");
  RefPtr<IMessage> one = Created(single.get());
  ASSERT_TRUE(one);
  // The flag starts false and is expected to become true, then to turn false again. Each answer
  // differs from the value before the call, so a call that writes nothing cannot pass.
  bool dismissed = false;
  ASSERT_EQ(S_OK, VCalEventToOutlook::IsReminderDismissed(tags_.get(), one.get(), &dismissed));
  EXPECT_TRUE(dismissed);
  // The regular signal is 09:50, ten minutes before the 10:00 start. Moving it to 09:55 breaks
  // that equality, which is what marks the reminder as still pending.
  DateTime snoozed = Utc(2024, 3, 12, 9, 55);
  FILETIME time{};
  ASSERT_EQ(S_OK, snoozed.GetFILETIME(&time));
  ASSERT_EQ(S_OK, SetPropertyTime(one.get(), tags_->PR_COMMON_REMINDER_SIGNAL_TIME, &time));
  ASSERT_EQ(S_OK, VCalEventToOutlook::IsReminderDismissed(tags_.get(), one.get(), &dismissed));
  EXPECT_FALSE(dismissed);
}

// ---- Single fields ----------------------------------------------------------------------

TEST_F(EventToItemTest, SubjectOfPrivateEvents) {
  struct Case {
    const char* body;
    bool read_only;
    const char* subject;
  };
  // The replacement subject needs three things at once: a private event, a read-only calendar and
  // no summary. Of the events that qualify, only an opaque one reads as busy; a missing
  // transparency reads as free. Elsewhere the subject is the summary, or an empty string.
  const Case cases[] = {
      {R"("visibility":"private","transparency":"opaque",)", true, "Private Event - Busy"},
      {R"("visibility":"private","transparency":"transparent",)", true, "Private Event - Free"},
      {R"("visibility":"private",)", true, "Private Event - Free"},
      {R"("visibility":"private","transparency":"opaque",)", false, ""},
      {R"("visibility":"public","transparency":"opaque",)", true, ""},
      {R"("summary":"Lunch","visibility":"private",)", true, "Lunch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    OwnedPtr<CalendarEvent> event = ParseEvent(std::string("{") + c.body + R"("id":"p1"})");
    ASSERT_TRUE(event);
    // Clears whatever the parser put in for an absent member, so the case without a transparency
    // reaches the translator with none.
    if (std::string(c.body).find("transparency") == std::string::npos) event->transparency.Reset();
    event->read_only_calendar = c.read_only;
    RefPtr<WriteRecorder> item = NewItem();
    ASSERT_EQ(S_OK, VCalEventToOutlook::TranslateSubject(event.get(), item.get()));
    // An empty expected subject means that an empty string was written. A missing property would
    // not compare equal.
    EXPECT_EQ(c.subject, Text(item.get(), PR_SUBJECT_W));
  }
  EXPECT_FALSE(trace_.LinesWith("Displaying subject for Private Free event.").empty());
}

TEST(ContainsHtmlMarkupTest, Table) {
  struct Case {
    std::u16string text;
    bool html;
  };
  // Character entities and tags count as markup, even an unclosed tag such as "<a". A link or mail
  // address in angle brackets does not, and it outweighs real tags in the same text, as the case
  // with both shows. A bracket followed by a space, or by nothing, is plain text. The long inputs
  // need the whole name read before deciding, since one colon after a million letters reverses the
  // answer, and they would overwhelm a matcher that recursed for each character.
  const Case cases[] = {
      {u"Fish &amp; chips", true},
      {u"&lt;tag&gt;", true},
      {u"it&#39;s", true},
      {u"say &quot;hi&quot;", true},
      {u"See <https://example.test/a> for details", false},
      {u"Mail <ann.lee@example.test>", false},
      {u"<b>bold</b>\nnext", true},
      {u"<b>x</b> and <ann.lee@example.test>", false},
      {u"<p>para<br>", true},
      {u"<!-- note -->", true},
      {u"a < b and c > d", false},
      {u"plain text", false},
      {u"", false},
      {u"<", false},
      {u"<a", true},
      {u"<div id=x>", true},
      {u"<" + std::u16string(1000000, u'a'), true},
      {u"<" + std::u16string(1000000, u'a') + u":", false},
      {std::u16string(500000, u'<') + u"x", true},
  };
  for (const Case& c : cases) {
    // The trace is cut to 40 characters so that a failure does not print a million-character text.
    SCOPED_TRACE(Utf16ToUtf8(c.text.substr(0, 40)));
    EXPECT_EQ(c.html, ContainsHtmlMarkup(c.text.c_str()));
  }
  // Null counts as markup although an empty string does not. A missing description is nevertheless
  // expected as a plain, empty body in the next test, so the translator cannot take this answer
  // for it.
  EXPECT_TRUE(ContainsHtmlMarkup(nullptr));
}

TEST_F(EventToItemTest, DescriptionAsHtmlOrPlainText) {
  struct Case {
    const char* description;  // null: none
    bool html;
    const char* body;
  };
  // In an HTML body each line break becomes one <br>, and a CR LF pair counts as a single break:
  // "one\r\ntwo\nthree" gets two of them. Plain text passes through unchanged.
  const Case cases[] = {
      {"Fish &amp; chips", true, "Fish &amp; chips"},
      {"See <https://example.test/a>", false, "See <https://example.test/a>"},
      {"<p>one\r\ntwo\nthree", true, "<p>one<br>two<br>three"},
      {"a < b", false, "a < b"},
      {nullptr, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description == nullptr ? "none" : c.description);
    CalendarEvent event;
    if (c.description != nullptr) {
      ASSERT_EQ(S_OK, SetStringMember(&event.description, Utf8ToUtf16(c.description).c_str()));
    }
    RefPtr<WriteRecorder> item = NewItem();
    ASSERT_EQ(S_OK, VCalEventToOutlook::TranslateDescription(tags_.get(), &event, item.get()));
    // Exactly one of the two body properties may be written. The recorder is asked about the other
    // one, so a translator that filled both would fail.
    if (c.html) {
      EXPECT_EQ(c.body, Binary(item.get(), PR_BODY_HTML));
      EXPECT_FALSE(item->WasSet(PR_BODY_W));
    } else {
      EXPECT_EQ(c.body, Text(item.get(), PR_BODY_W));
      EXPECT_FALSE(item->WasSet(PR_BODY_HTML));
    }
    // The backup holds the description as it arrived, with its own line breaks, even where the
    // HTML body had them replaced.
    EXPECT_EQ(c.description == nullptr ? "" : c.description, Text(item.get(), tags_->PR_VORLIX_DESCRIPTION_BACKUP));
    EXPECT_EQ(65001, Long(item.get(), PR_INTERNET_CPID));
  }

  // A 1 MB HTML description goes through a whole translation.
  OwnedPtr<CalendarEvent> big = ParseEvent(
      R"({"id":"big","start":{"dateTime":"2024-03-12T10:00:00Z"},"end":{"dateTime":"2024-03-12T11:00:00Z"}})");
  ASSERT_TRUE(big);
  // The text has no line breaks and only ASCII letters, so the stored byte count must equal the
  // number of UTF-16 units: 1,048,576 plus 7 for the two tags.
  const std::u16string html = u"<p>" + std::u16string(1 << 20, u'x') + u"</p>";
  ASSERT_EQ(S_OK, SetStringMember(&big->description, html.c_str()));
  RefPtr<IMessage> item = Created(big.get());
  ASSERT_TRUE(item);
  EXPECT_EQ(html.size(), Binary(item.get(), PR_BODY_HTML)->size());
}

TEST_F(EventToItemTest, BusyStatusAndSensitivity) {
  struct Busy {
    const char* transparency;  // null: none
    LONG own_status;
    const char* kept;          // kept Outlook busy status
    LONG busy;
  };
  // For an opaque event without a kept value, the user's own response decides: declined gives 0,
  // accepted gives 2, and tentative, none or not responded give 1. A response outside the known
  // ones, here 9, falls back to 2. A kept value is used for the organizer's opaque event and for
  // the event without a transparency.
  const Busy busy_cases[] = {
      // Transparent: free, or the kept "working elsewhere" the upload sent
      // as transparent; a kept busy value lost to a service-side change to
      // free stays free.
      {"transparent", kOutlookResponseOrganized, "4", 4}, {"transparent", kOutlookResponseDeclined, "4", 4},
      {"transparent", kOutlookResponseOrganized, "2", 0}, {"transparent", kOutlookResponseAccepted, nullptr, 0},
      {"transparent", kOutlookResponseOrganized, "7", 0},
      {"opaque", kOutlookResponseDeclined, nullptr, 0},
      {"opaque", kOutlookResponseNotResponded, nullptr, 1}, {"opaque", kOutlookResponseTentative, nullptr, 1},
      {"opaque", kOutlookResponseNone, nullptr, 1},         {"opaque", kOutlookResponseAccepted, nullptr, 2},
      {"opaque", kOutlookResponseOrganized, "3", 3},         {nullptr, kOutlookResponseAccepted, "4", 4},
      {"opaque", 9, nullptr, 2},
  };
  for (const Busy& c : busy_cases) {
    SCOPED_TRACE(std::to_string(c.own_status) + (c.transparency ? c.transparency : "none"));
    // The object is left open here and closed only when it is parsed, so that the optional members
    // can be appended in between.
    std::string json = "{\"id\":\"b1\"";
    if (c.transparency != nullptr) json += std::string(",\"transparency\":\"") + c.transparency + "\"";
    if (c.kept != nullptr) json += std::string(R"(,"extendedProperties":{"private":{"MorvA.BusyStatus":")") + c.kept + "\"}}";
    OwnedPtr<CalendarEvent> event = ParseEvent(json + "}");
    ASSERT_TRUE(event);
    if (c.transparency == nullptr) event->transparency.Reset();
    RefPtr<WriteRecorder> item = NewItem();
    ASSERT_EQ(S_OK, VCalEventToOutlook::TranslateBusyStatus(tags_.get(), event.get(), item.get(), c.own_status));
    EXPECT_EQ(c.busy, Long(item.get(), tags_->PR_APPOINTMENT_BUSY_STATUS));
  }
  EXPECT_FALSE(trace_.LinesWith("Unexpected vcal transparency value of 2").empty());

  struct Sensitivity {
    const char* visibility;
    LONG sensitivity;
    bool is_private;
  };
  // Only confidential and private count as private. A missing or unrecognized visibility is
  // treated like default, with sensitivity 0.
  const Sensitivity sensitivity_cases[] = {
      {"confidential", 3, true}, {"private", 2, true}, {"default", 0, false}, {"public", 0, false},
      {nullptr, 0, false},       {"unknown", 0, false},
  };
  for (const Sensitivity& c : sensitivity_cases) {
    SCOPED_TRACE(c.visibility ? c.visibility : "none");
    const bool listed = c.visibility != nullptr && std::string(c.visibility) != "unknown";
    std::string json = "{\"id\":\"v1\"";
    if (listed) json += std::string(",\"visibility\":\"") + c.visibility + "\"";
    OwnedPtr<CalendarEvent> event = ParseEvent(json + "}");
    ASSERT_TRUE(event);
    // The model refuses unknown words and defaults a missing one: set both
    // states directly.
    if (c.visibility == nullptr) event->visibility.Reset();
    // A newly constructed visibility object stands for a word the translator does not know, which
    // the parser would not let through.
    if (c.visibility != nullptr && !listed) event->visibility.Reset(new VCalVisibility());
    RefPtr<WriteRecorder> item = NewItem();
    ASSERT_EQ(S_OK, VCalEventToOutlook::TranslateSensitivity(tags_.get(), event.get(), item.get()));
    EXPECT_EQ(c.sensitivity, Long(item.get(), PR_SENSITIVITY));
    EXPECT_EQ(!c.is_private, Bool(item.get(), PR_ALTERNATE_RECIPIENT_ALLOWED));
    EXPECT_EQ(c.is_private, Bool(item.get(), PR_RECIPIENT_REASSIGNMENT_PROHIBITED));
    EXPECT_EQ(c.is_private, Bool(item.get(), tags_->PR_COMMON_PRIVATE));
    // Sensitivity and the three flags above are the entire output. The count catches a property
    // written in addition to them.
    EXPECT_EQ(4u, item->set_tags.size());
  }
  EXPECT_FALSE(trace_.LinesWith("Unexpected vcal visibility value of 4").empty());
}

// Both events are applied to the same item, first the one with kept values and then the bare one.
// The second pass must undo the first: the workspace address is removed, and the response request
// returns to true, its value when nothing was kept.
TEST_F(EventToItemTest, KeptWorkspaceResponseAndPrivateCopy) {
  OwnedPtr<CalendarEvent> kept = ParseEvent(R"({"id":"k1","privateCopy":true,"extendedProperties":{"private":
    {"Morva.MeetingWorkplace":"https://work.example.test/space","MorvA.ResponseRequested":"0"}}})");
  OwnedPtr<CalendarEvent> bare = ParseEvent(R"({"id":"k2"})");
  ASSERT_TRUE(kept && bare);
  RefPtr<WriteRecorder> item = NewItem();
  ASSERT_EQ(S_OK, VCalEventToOutlook::TranslateMeetingWorkplace(tags_.get(), kept.get(), item.get()));
  ASSERT_EQ(S_OK, VCalEventToOutlook::TranslateResponseRequested(kept.get(), item.get()));
  ASSERT_EQ(S_OK, VCalEventToOutlook::TranslatePrivateCopy(sync_tags_.get(), kept.get(), item.get()));
  EXPECT_EQ("https://work.example.test/space", Text(item.get(), tags_->PR_APPOINTMENT_MEETING_WORKSPACE_URL));
  EXPECT_EQ(false, Bool(item.get(), PR_RESPONSE_REQUESTED));
  EXPECT_EQ(true, Bool(item.get(), sync_tags_->PR_VCAL_PRIVATE_COPY));
  ASSERT_EQ(S_OK, VCalEventToOutlook::TranslateMeetingWorkplace(tags_.get(), bare.get(), item.get()));
  ASSERT_EQ(S_OK, VCalEventToOutlook::TranslateResponseRequested(bare.get(), item.get()));
  EXPECT_FALSE(Text(item.get(), tags_->PR_APPOINTMENT_MEETING_WORKSPACE_URL).has_value());
  EXPECT_EQ(true, Bool(item.get(), PR_RESPONSE_REQUESTED));
  ASSERT_EQ(S_OK, VCalEventToOutlook::SetOutlookProperties(tags_.get(), item.get()));
  EXPECT_EQ(kStaticCalendarSideEffects, Long(item.get(), tags_->PR_COMMON_SIDE_EFFECTS));
  EXPECT_EQ(true, Bool(item.get(), tags_->PR_APPOINTMENT_SEND_MEETING_AS_ICAL));
  EXPECT_EQ(1, Long(item.get(), PR_MESSAGE_FLAGS));
}

// The invitation file the service attaches never counts as a user
// attachment, and no attachment is ever deleted.
TEST_F(EventToItemTest, AttachmentFlagKeepsEveryAttachment) {
  // The tag decides which property carries the file name, so a case can place it in the long name,
  // the short name or the display name. As the ASSERTs only leave the lambda, the attachment count
  // checked later also reveals a file that was never added.
  auto add_file = [](IMessage* item, const char16_t* name, ULONG tag) {
    ULONG number = 0;
    RefPtr<IAttach> attach;
    ASSERT_EQ(S_OK, item->CreateAttach(nullptr, 0, &number, attach.Receive()));
    ASSERT_EQ(S_OK, SetPropertyLong(attach.get(), PR_ATTACH_METHOD, 1));
    ASSERT_EQ(S_OK, SetPropertyString(attach.get(), tag, name));
    ASSERT_EQ(S_OK, attach->SaveChanges(0));
  };
  struct Case {
    std::vector<std::pair<const char16_t*, ULONG>> files;
    bool no_attach;
  };
  // The whole name must match, in any letter case: "INVITE.ICS" is the invitation, but
  // "invite.ics.pdf" is a user's file. One user file beside the invitation is enough to turn the
  // flag off, and an item without files has it on.
  const Case cases[] = {
      {{{u"agenda.pdf", PR_ATTACH_LONG_FILENAME_W}, {u"invite.ics", PR_ATTACH_LONG_FILENAME_W}}, false},
      {{{u"invite.ics", PR_ATTACH_LONG_FILENAME_W}}, true},
      {{{u"INVITE.ICS", PR_ATTACH_FILENAME_W}}, true},
      {{{u"Invite.ics", PR_DISPLAY_NAME_W}}, true},
      {{{u"invite.ics.pdf", PR_ATTACH_LONG_FILENAME_W}}, false},
      {{}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.size());
    RefPtr<WriteRecorder> item = NewItem();
    for (const auto& [name, tag] : c.files) add_file(item.get(), name, tag);
    ASSERT_EQ(S_OK, VCalEventToOutlook::SetHasAttachment(tags_.get(), item.get()));
    // Compared after the flag is set, so the invitation must still be there even though it does
    // not count.
    EXPECT_EQ(c.files.size(), AttachmentCount(item.get()));
    EXPECT_EQ(c.no_attach, Bool(item.get(), tags_->PR_COMMON_SMART_NO_ATTACH));
  }
}

}  // namespace
}  // namespace mapiprops
