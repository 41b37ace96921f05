// Instance operations of a recurrence: next instances of each pattern family,
// original-instance tests, deleted and modified instances, reminders and the
// series' span.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "recurrence_test_support.h"
#include "support/temp_folder.h"
#include "support/trace_capture.h"

namespace {

// The next instance after a UTC time as text, "no_more", or "error 0x...".
std::string NextAfter(const OutlookRecurrencePattern& pattern, const DateTime& after) {
  DateTime next;
  // Starts as true, so a call that succeeded without clearing it would show up as "no_more"
  // instead of as an unset time.
  bool no_more = true;
  const HRESULT hr = pattern.GetNextRecurrenceInstanceAfter(&after, &next, &no_more);
  if (FAILED(hr)) {
    char text[32];
    std::snprintf(text, sizeof(text), "error 0x%08x", static_cast<unsigned>(hr));
    return text;
  }
  return no_more ? "no_more" : Text(next);
}

std::string NextAfterUtc(const OutlookRecurrencePattern& pattern, int year, int month, int day, int hour = 0,
                         int minute = 0) {
  DateTime after;
  SetUtc(&after, year, month, day, hour, minute);
  return NextAfter(pattern, after);
}

// Steps through the series by asking for the next instance again and again until none is left. The
// limit of 20 rounds is above the 12 expected instances, so a search that fails to end shows as a
// wrong list and not as a hang.
TEST(RecurrenceInstancesTest, WalksTheWeeklySample) {
  OwnedPtr<OutlookRecurrencePattern> pattern;
  ASSERT_EQ(ParseBlob(LoadFixture("recurrence_weekly"), &pattern), S_OK);
  std::vector<std::string> instances;
  DateTime after;
  SetUtc(&after, 2007, 3, 1);
  for (int i = 0; i < 20; ++i) {
    DateTime next;
    bool no_more = false;
    ASSERT_EQ(pattern->GetNextRecurrenceInstanceAfter(&after, &next, &no_more), S_OK);
    if (no_more) {
      // At the end of the series the call still succeeds; no_more tells the caller, and the output
      // stays unset.
      EXPECT_TRUE(next.unset());
      break;
    }
    EXPECT_EQ(next.kind(), DateTime::kUtc);
    instances.push_back(Text(next));
    int32_t minutes = 0;
    ASSERT_EQ(next.GetMinutesSince1601(&minutes), S_OK);
    after.Reset();
    // The search also returns an instance that starts exactly at the given time. Without the extra
    // minute, 10:00 would find 10:00 again for ever.
    ASSERT_EQ(after.SetMinutesSince1601(minutes + 1), S_OK);
  }
  // Monday, Thursday and Friday in four consecutive weeks, from 26 March to 20 April 2007.
  const std::vector<std::string> expected = {
      "20070326T100000Z", "20070329T100000Z", "20070330T100000Z", "20070402T100000Z",
      "20070405T100000Z", "20070406T100000Z", "20070409T100000Z", "20070412T100000Z",
      "20070413T100000Z", "20070416T100000Z", "20070419T100000Z", "20070420T100000Z",
  };
  EXPECT_EQ(instances, expected);
}

TEST(RecurrenceInstancesTest, ConvertsBetweenThePatternZoneAndUtc) {
  // The same sample in a zone two hours ahead of UTC in summer.
  OwnedPtr<OutlookRecurrencePattern> pattern;
  ASSERT_EQ(ParseBlob(LoadFixture("recurrence_weekly"), &pattern, false, u"Europe/Berlin"), S_OK);
  // The sample starts at 10:00 in its own zone, which is 08:00 UTC here. Asked at 08:00 the search
  // returns that same instance; a minute later it goes on to Thursday.
  EXPECT_EQ(NextAfterUtc(*pattern, 2007, 3, 26, 8), "20070326T080000Z");
  EXPECT_EQ(NextAfterUtc(*pattern, 2007, 3, 26, 8, 1), "20070329T080000Z");
  // 23:30 UTC on the 28th is 01:30 on the 29th in the zone.
  EXPECT_EQ(NextAfterUtc(*pattern, 2007, 3, 28, 23, 30), "20070329T080000Z");
  DateTime start;
  DateTime end;
  // The span runs from midnight to midnight in the pattern's zone and is then converted, so 26
  // March 00:00 becomes 25 March 22:00 UTC and the end moves to the evening before in the same
  // way.
  ASSERT_EQ(pattern->GetRecurrenceStartEndDate(&start, &end), S_OK);
  EXPECT_EQ(Text(start), "20070325T220000Z");
  EXPECT_EQ(Text(end), "20070419T220000Z");
}

// The pattern is held as a function, so each case builds a fresh one when it runs and no case sees
// another's changes.
struct NextCase {
  const char* name;
  std::function<OwnedPtr<OutlookRecurrencePattern>()> pattern;
  int after[5];  // UTC year, month, day, hour, minute
  const char* expected;
};

// A daily period is counted in minutes, so two days are 2 * 1440. The offsets 540 and 600 are
// minutes after midnight, 09:00 to 10:00, and the instances fall on 1, 3, 5 and 7 March.
OwnedPtr<OutlookRecurrencePattern> EveryTwoDays(uint32_t end) {
  return MakePattern(kPatternTypeDay, 2 * 1440, Minutes(2021, 3, 1), end, 540, 600);
}

OwnedPtr<OutlookRecurrencePattern> MondayWednesdayEveryTwoWeeks() {
  // 2021-02-28 is a Sunday; weeks start on Monday.
  OwnedPtr<OutlookRecurrencePattern> p =
      MakePattern(kPatternTypeWeek, 2, Minutes(2021, 2, 28), kRecurNoEndDate, 540, 600);
  // 0x0A is 0x02 for Monday plus 0x08 for Wednesday; bit 0 would be Sunday.
  p->weekly_day_mask = 0x0A;
  // With weeks starting on Monday, the Sunday start belongs to the week of 22 February. Two weeks
  // on is the week of 8 March, so the first instance is on the 8th and not on 1 March, the day
  // after the start.
  p->first_day_of_week = 1;
  return p;
}

// For month patterns the period counts months, so the same helper makes a yearly series with a
// period of 12.
OwnedPtr<OutlookRecurrencePattern> MonthlyOn(uint32_t pattern_type, uint32_t period, uint32_t start, uint32_t day,
                                             uint32_t end = kRecurNoEndDate) {
  OwnedPtr<OutlookRecurrencePattern> p = MakePattern(pattern_type, period, start, end, 540, 600);
  p->day_of_month = day;
  return p;
}

// The series starts in January on the chosen day itself, so for day 31 the start is a real date
// and February is the first month too short for it.
OwnedPtr<OutlookRecurrencePattern> MonthlyOnDay(uint32_t day) {
  return MonthlyOn(kPatternTypeMonth, 1, Minutes(2021, 1, day), day);
}

OwnedPtr<OutlookRecurrencePattern> LastWeekdayEveryMonth() {
  OwnedPtr<OutlookRecurrencePattern> p =
      MakePattern(kPatternTypeMonthNth, 1, Minutes(2021, 1, 29), kRecurNoEndDate, 540, 600);
  // 62 is 2 + 4 + 8 + 16 + 32, Monday to Friday. An nth of 5 means the last match in the month,
  // whether it is the fourth or the fifth. The start, 29 January 2021, is a Friday and itself the
  // last weekday of its month.
  p->nth_weekday_mask = 62;
  p->nth = 5;
  return p;
}

// Each case gives a pattern, a UTC time to search from and the text NextAfter must return. A
// search that runs past the end gives "no_more", while a pattern type that cannot be searched
// gives an error, here E_FAIL as 0x80004005.
TEST(RecurrenceInstancesTest, NextInstanceEdgeCases) {
  // The two cases with huge periods guard the arithmetic. Adding 0xFFFFFF00 in 32 bits would wrap
  // round to 256 minutes before the start, an early date that looks valid, so the sum must be seen
  // as past the end even when the end is 0xFFFFFFFF.
  const NextCase cases[] = {
      {"daily: on an instance", [] { return EveryTwoDays(kRecurNoEndDate); }, {2021, 3, 5, 9, 0}, "20210305T090000Z"},
      {"daily: one minute later", [] { return EveryTwoDays(kRecurNoEndDate); }, {2021, 3, 5, 9, 1},
       "20210307T090000Z"},
      {"daily: ended", [] { return EveryTwoDays(Minutes(2021, 3, 6)); }, {2021, 3, 5, 9, 1}, "no_more"},
      {"daily: before the start", [] { return EveryTwoDays(kRecurNoEndDate); }, {2020, 1, 1, 0, 0},
       "20210301T090000Z"},
      {"weekly: first instance after a Sunday start", MondayWednesdayEveryTwoWeeks, {2021, 2, 28, 0, 0},
       "20210308T090000Z"},
      {"weekly: the Wednesday of that week", MondayWednesdayEveryTwoWeeks, {2021, 3, 8, 9, 1}, "20210310T090000Z"},
      {"weekly: then week 4", MondayWednesdayEveryTwoWeeks, {2021, 3, 10, 9, 1}, "20210322T090000Z"},
      {"weekly: far later", MondayWednesdayEveryTwoWeeks, {2021, 12, 1, 0, 0}, "20211201T090000Z"},
      {"weekly: an instance day after its start is skipped",
       [] {
         // The search begins on a Monday, a day that matches, but at 10:00, after the 09:00 start.
         // The weekday alone must not count as a hit, so the answer is the Monday after, the 15th.
         OwnedPtr<OutlookRecurrencePattern> p =
             MakePattern(kPatternTypeWeek, 1, Minutes(2021, 3, 1), kRecurNoEndDate, 540, 600);
         p->weekly_day_mask = 0x02;  // Mondays
         return p;
       },
       {2021, 3, 8, 10, 0}, "20210315T090000Z"},
      {"monthly day 31: February's last day", [] { return MonthlyOnDay(31); }, {2021, 2, 1, 0, 0},
       "20210228T090000Z"},
      {"monthly day 31: then March 31", [] { return MonthlyOnDay(31); }, {2021, 2, 28, 9, 1}, "20210331T090000Z"},
      {"monthly day 15: same month before the day", [] { return MonthlyOnDay(15); }, {2021, 6, 10, 0, 0},
       "20210615T090000Z"},
      {"month-nth 5: the last weekday", LastWeekdayEveryMonth, {2021, 5, 1, 0, 0}, "20210531T090000Z"},
      {"month-nth 5: July ends on a Saturday", LastWeekdayEveryMonth, {2021, 7, 1, 0, 0}, "20210730T090000Z"},
      {"yearly: every 12 months", [] { return MonthlyOn(kPatternTypeMonth, 12, Minutes(2020, 2, 29), 29); },
       {2021, 1, 1, 0, 0}, "20210228T090000Z"},
      {"month end type: refused", [] { return MonthlyOn(kPatternTypeMonthEnd, 1, Minutes(2021, 1, 31), 31); },
       {2021, 2, 1, 0, 0}, "error 0x80004005"},
      {"daily: a sum past 32 bits is past the end",
       [] { return MakePattern(kPatternTypeDay, 0xFFFFFF00, Minutes(2021, 3, 1), 0xFFFFFFFF, 540, 600); },
       {2021, 3, 2, 0, 0}, "no_more"},
      {"monthly: a period past every end",
       [] { return MonthlyOn(kPatternTypeMonth, 0xFFFFFFFF, Minutes(2021, 1, 5), 5, 0xFFFFFFFF); },
       {2021, 2, 1, 0, 0}, "no_more"},
  };
  for (const NextCase& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedPtr<OutlookRecurrencePattern> pattern = c.pattern();
    EXPECT_EQ(NextAfterUtc(*pattern, c.after[0], c.after[1], c.after[2], c.after[3], c.after[4]), c.expected);
  }
}

// A period of 0 would divide by zero in every search; each one refuses it.
TEST(RecurrenceInstancesTest, PeriodZeroFailsEveryNextInstanceOperation) {
  for (uint32_t type : {kPatternTypeDay, kPatternTypeWeek, kPatternTypeMonth, kPatternTypeMonthNth}) {
    SCOPED_TRACE(type);
    OwnedPtr<OutlookRecurrencePattern> pattern =
        MakePattern(type, 0, Minutes(2021, 3, 1), kRecurNoEndDate, 540, 600);
    // Fills in the fields of every family, whatever the type in this round, so that the period is
    // the one value that does not fit.
    pattern->weekly_day_mask = 0x7F;
    pattern->day_of_month = 1;
    pattern->nth_weekday_mask = 62;
    pattern->nth = 1;
    // A blob with that period still parses.
    OwnedPtr<OutlookRecurrencePattern> parsed;
    // Writing and parsing accept the period of 0, so a loaded pattern can carry it and the
    // searches themselves have to refuse it.
    ASSERT_EQ(ParseBlob(WriteBlob(*pattern), &parsed), S_OK);
    EXPECT_EQ(parsed->period, 0u);

    DateTime utc_after;
    SetUtc(&utc_after, 2021, 4, 1);
    DateTime local_after;
    // The general search takes a UTC time, the local and per-family searches one in the pattern's
    // zone. Each gets the kind it accepts, so that the failure is E_FAIL for the period and not
    // E_INVALIDARG for the argument.
    SetZoned(&local_after, u"Etc/UTC", 2021, 4, 1);
    DateTime next;
    bool no_more = false;
    EXPECT_EQ(parsed->GetNextRecurrenceInstanceAfter(&utc_after, &next, &no_more), E_FAIL);
    EXPECT_EQ(parsed->GetNextLocalRecurrenceInstanceAfter(&local_after, &next, &no_more), E_FAIL);
    EXPECT_EQ(parsed->GetNextDailyRecurrenceInstanceAfter(&local_after, &next, &no_more), E_FAIL);
    EXPECT_EQ(parsed->GetNextWeeklyRecurrenceInstanceAfter(&local_after, &next, &no_more), E_FAIL);
    EXPECT_EQ(parsed->GetNextMonthlyRecurrenceInstanceAfter(&local_after, &next, &no_more), E_FAIL);
    // The five searches above share this output, and none of them may leave a time behind when it
    // fails.
    EXPECT_TRUE(next.unset());
    // Starts as true, so the false expected below must have been written by the failing call.
    bool valid = true;
    EXPECT_EQ(parsed->IsValidOriginalInstanceDateTime(&utc_after, &valid), E_FAIL);
    EXPECT_FALSE(valid);
    DateTime start;
    uint32_t delta = 1;
    EXPECT_EQ(parsed->GetNextRemindingInstanceAfter(15, &utc_after, &start, &delta, &no_more), E_FAIL);
    EXPECT_TRUE(start.unset());
  }
}

// Inputs are judged by their kind, not by the moment they name: a time zoned as Etc/UTC is refused
// where UTC is asked for, and the other way round. Outputs must be unset, and lists empty, on
// entry.
TEST(RecurrenceInstancesTest, RefusesWrongKindsAndSetOutputs) {
  OwnedPtr<OutlookRecurrencePattern> pattern;
  ASSERT_EQ(ParseBlob(LoadFixture("recurrence_weekly"), &pattern), S_OK);
  DateTime zoned;
  SetZoned(&zoned, u"Etc/UTC", 2007, 3, 27);
  DateTime utc;
  SetUtc(&utc, 2007, 3, 27);
  DateTime already_set;
  SetUtc(&already_set, 2000, 1, 1);
  DateTime next;
  bool no_more = false;
  EXPECT_EQ(pattern->GetNextRecurrenceInstanceAfter(&zoned, &next, &no_more), E_INVALIDARG);
  EXPECT_EQ(pattern->GetNextRecurrenceInstanceAfter(&utc, &already_set, &no_more), E_INVALIDARG);
  EXPECT_EQ(pattern->GetNextRecurrenceInstanceAfter(&utc, &next, nullptr), E_INVALIDARG);
  EXPECT_EQ(pattern->GetNextLocalRecurrenceInstanceAfter(&utc, &next, &no_more), E_INVALIDARG);
  EXPECT_EQ(pattern->GetNextWeeklyRecurrenceInstanceAfter(&utc, &next, &no_more), E_INVALIDARG);
  EXPECT_EQ(pattern->GetNextWeeklyRecurrenceInstanceAfter(&zoned, &next, &no_more), S_OK);
  // The text has no trailing Z because the per-family search answers in the pattern's zone. From
  // Tuesday the 27th the next instance is Thursday the 29th.
  EXPECT_EQ(Text(next), "20070329T100000");
  DynamicArray<uint32_t> not_empty;
  not_empty.Append(1);
  EXPECT_EQ(pattern->GetDeletedInstancesDates(&not_empty), E_INVALIDARG);
  DateTime start;
  DateTime end;
  EXPECT_EQ(pattern->GetRecurrenceStartEndDate(&already_set, &end), E_INVALIDARG);
  // One output that is already set makes the whole call fail, and the other one is left untouched.
  EXPECT_TRUE(end.unset());
  uint32_t delta = 0;
  EXPECT_EQ(pattern->GetNextRemindingInstanceAfter(15, &zoned, &start, &delta, &no_more), E_INVALIDARG);
}

TEST(RecurrenceInstancesTest, TellsOriginalInstanceStarts) {
  OwnedPtr<OutlookRecurrencePattern> pattern;
  ASSERT_EQ(ParseBlob(LoadFixture("recurrence_weekly"), &pattern), S_OK);
  const struct {
    const char* name;
    std::function<void(DateTime*)> set;
    bool expected;
  } cases[] = {
      {"an instance start", [](DateTime* v) { SetUtc(v, 2007, 3, 29, 10); }, true},
      {"one minute later", [](DateTime* v) { SetUtc(v, 2007, 3, 29, 10, 1); }, false},
      {"a day without instance", [](DateTime* v) { SetUtc(v, 2007, 3, 28, 10); }, false},
      {"a date for a timed series", [](DateTime* v) { SetDate(v, 2007, 3, 29); }, false},
      {"after the series", [](DateTime* v) { SetUtc(v, 2007, 4, 23, 10); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DateTime value;
    c.set(&value);
    // Starts as the opposite of the expected answer, so a call that writes nothing fails the test.
    bool valid = !c.expected;
    EXPECT_EQ(pattern->IsValidOriginalInstanceDateTime(&value, &valid), S_OK);
    EXPECT_EQ(valid, c.expected);
  }

  // An all-day series takes dates only.
  Bytes blob = LoadFixture("recurrence_weekly");
  // In the weekly blob the start offset stands at 62 and the end offset at 66, right after writer
  // version 2 at 58. The values 0 and 1440 make each instance last from midnight to midnight.
  PutUInt32(&blob, 62, 0);
  PutUInt32(&blob, 66, 1440);
  ASSERT_EQ(ParseBlob(blob, &pattern, true), S_OK);
  ASSERT_TRUE(pattern->all_day);
  DateTime date;
  SetDate(&date, 2007, 3, 29);
  DateTime midnight_utc;
  SetUtc(&midnight_utc, 2007, 3, 29);
  bool valid = false;
  EXPECT_EQ(pattern->IsValidOriginalInstanceDateTime(&date, &valid), S_OK);
  EXPECT_TRUE(valid);
  // Midnight UTC names the same day, but the value carries a time. For an all-day series that is a
  // plain false with S_OK, not an error.
  EXPECT_EQ(pattern->IsValidOriginalInstanceDateTime(&midnight_utc, &valid), S_OK);
  EXPECT_FALSE(valid);
}

// Follows three collections that must stay in step. The deleted list holds the original dates of
// deleted and of modified instances, the modified list holds the new dates, and there is one
// record for each modified date. Their sizes here go from 1, 1, 1 to 1, 0, 0 after the first
// delete, 2, 0, 0 after the second, and 2, 1, 1 once the deleted instance is modified.
TEST(RecurrenceInstancesTest, DeletesAndModifiesInstances) {
  OwnedPtr<OutlookRecurrencePattern> pattern;
  ASSERT_EQ(ParseBlob(LoadFixture("recurrence_weekly_exception"), &pattern), S_OK);
  DateTime modified;
  SetUtc(&modified, 2007, 4, 16, 10);
  bool deleted = true;
  // The date of a modified instance stands in the deleted list too, so finding it there is not
  // enough: the instance counts as deleted only when no record goes with it.
  ASSERT_EQ(pattern->IsDeletedInstance(&modified, &deleted), S_OK);
  EXPECT_FALSE(deleted);  // modified, not deleted
  bool valid = false;
  ASSERT_EQ(pattern->IsValidException(Minutes(2007, 4, 16, 10), &valid), S_OK);
  EXPECT_TRUE(valid);

  // Deleting the modified instance drops its record and its modified date.
  ASSERT_EQ(pattern->DeleteInstance(&modified, &deleted), S_OK);
  EXPECT_TRUE(deleted);
  EXPECT_EQ(pattern->exceptions.GetCount(), 0u);
  EXPECT_EQ(pattern->modified_instance_dates.GetCount(), 0u);
  // The original date stays in the list. With the record gone, that same entry now means a real
  // deletion.
  ASSERT_EQ(pattern->deleted_instance_dates.GetCount(), 1u);
  ASSERT_EQ(pattern->IsDeletedInstance(&modified, &deleted), S_OK);
  EXPECT_TRUE(deleted);

  // A plain instance: deleted once, then already deleted; listed once.
  DateTime plain;
  SetUtc(&plain, 2007, 3, 29, 10);
  ASSERT_EQ(pattern->DeleteInstance(&plain, &deleted), S_OK);
  EXPECT_TRUE(deleted);
  ASSERT_EQ(pattern->DeleteInstance(&plain, &deleted), S_OK);
  // Deleting twice is not an error: the call succeeds, reports that it deleted nothing and adds no
  // second entry.
  EXPECT_FALSE(deleted);
  EXPECT_EQ(pattern->deleted_instance_dates.GetCount(), 2u);
  DynamicArray<uint32_t> dates;
  ASSERT_EQ(pattern->GetDeletedInstancesDates(&dates), S_OK);
  ASSERT_EQ(dates.GetCount(), 2u);
  // The dates come in the order they were added, 16 April before 29 March. Sorting happens when
  // the blob is written, not here.
  EXPECT_EQ(dates[0], Minutes(2007, 4, 16));
  EXPECT_EQ(dates[1], Minutes(2007, 3, 29));

  // The deleted instance becomes modified.
  DateTime new_start;
  DateTime new_end;
  SetUtc(&new_start, 2007, 3, 31, 8);
  SetUtc(&new_end, 2007, 3, 31, 9);
  const uint32_t busy = 2;
  // Optional values are passed as pointers, and null leaves a property as it is in the series.
  // Only the subject and the busy status are given, so just those two flags appear in the record
  // below.
  ASSERT_EQ(pattern->CreateOrUpdateException(&plain, &new_start, &new_end, u"Caf\u00e9", nullptr, nullptr, nullptr,
                                             nullptr, &busy, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(pattern->deleted_instance_dates.GetCount(), 2u);
  ASSERT_EQ(pattern->modified_instance_dates.GetCount(), 1u);
  // The modified list holds the day of the new start, at midnight, while the record holds the full
  // minutes.
  EXPECT_EQ(pattern->modified_instance_dates[0], Minutes(2007, 3, 31));
  ASSERT_EQ(pattern->exceptions.GetCount(), 1u);
  const RecurrenceException& record = *pattern->exceptions[0];
  EXPECT_EQ(record.original_start, Minutes(2007, 3, 29, 10));
  EXPECT_EQ(record.start, Minutes(2007, 3, 31, 8));
  EXPECT_EQ(record.end, Minutes(2007, 3, 31, 9));
  EXPECT_EQ(record.extended_start, record.start);
  EXPECT_EQ(record.override_flags, kExceptionSubject | kExceptionBusyStatus);
  EXPECT_EQ(std::string(record.subject.get()), "Caf\xE9");  // Windows-1252
  EXPECT_EQ(std::u16string(record.wide_subject.get()), u"Caf\u00e9");
  EXPECT_EQ(record.busy_status, 2u);

  // Modifying it again replaces the record; both lists keep their sizes.
  DateTime later_start;
  DateTime later_end;
  SetUtc(&later_start, 2007, 4, 1, 8);
  SetUtc(&later_end, 2007, 4, 1, 9);
  ASSERT_EQ(pattern->CreateOrUpdateException(&plain, &later_start, &later_end, nullptr, u"Room", nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(pattern->deleted_instance_dates.GetCount(), 2u);
  ASSERT_EQ(pattern->modified_instance_dates.GetCount(), 1u);
  EXPECT_EQ(pattern->modified_instance_dates[0], Minutes(2007, 4, 1));
  ASSERT_EQ(pattern->exceptions.GetCount(), 1u);
  // Only the location flag is left: the new record does not take over the earlier subject or busy
  // status, so a caller must pass every property it wants to keep.
  EXPECT_EQ(pattern->exceptions[0]->override_flags, kExceptionLocation);

  // The edited pattern writes and reads back whole.
  OwnedPtr<OutlookRecurrencePattern> back;
  // The writer refuses lists whose counts do not match the records, so this also shows that the
  // edits above left them consistent.
  ASSERT_EQ(ParseBlob(WriteBlob(*pattern), &back), S_OK);
  ASSERT_EQ(back->exceptions.GetCount(), 1u);
  EXPECT_EQ(std::string(back->exceptions[0]->location.get()), "Room");
  EXPECT_EQ(std::u16string(back->exceptions[0]->wide_location.get()), u"Room");
}

// Deleting a modified instance has to find its original date in the deleted list and its new date
// in the modified list. Each half of the test empties one list and expects E_FAIL; the sample is
// parsed anew in between, so the second half starts from whole lists.
TEST(RecurrenceInstancesTest, BookkeepingThatDoesNotAddUpFails) {
  OwnedPtr<OutlookRecurrencePattern> pattern;
  ASSERT_EQ(ParseBlob(LoadFixture("recurrence_weekly_exception"), &pattern), S_OK);
  // The record's original date is missing from the deleted list.
  pattern->deleted_instance_dates.Free();
  DateTime modified;
  SetUtc(&modified, 2007, 4, 16, 10);
  // Starts as true to show that the failing call clears it.
  bool deleted = true;
  EXPECT_EQ(pattern->DeleteInstance(&modified, &deleted), E_FAIL);
  EXPECT_FALSE(deleted);

  ASSERT_EQ(ParseBlob(LoadFixture("recurrence_weekly_exception"), &pattern), S_OK);
  // The record's new date is missing from the modified list.
  pattern->modified_instance_dates.Free();
  EXPECT_EQ(pattern->DeleteInstance(&modified, &deleted), E_FAIL);
}

TEST(RecurrenceInstancesTest, ListsDeletedDatesAndSkipsOnesThatAreNoDates) {
  TempFolder folder;
  TraceCapture trace;
  ASSERT_TRUE(trace.Start(folder.path()));
  OwnedPtr<OutlookRecurrencePattern> pattern;
  ASSERT_EQ(ParseBlob(LoadFixture("recurrence_daily_deleted"), &pattern), S_OK);
  // A date only is a multiple of 1440 minutes; 1441 is one minute past midnight. The sample
  // already has two deleted dates, so the new entry has index 2, the number in the trace line. It
  // is left out of the result, and the call still succeeds.
  pattern->deleted_instance_dates.Append(1441);
  DynamicArray<uint32_t> dates;
  ASSERT_EQ(pattern->GetDeletedInstancesDates(&dates), S_OK);
  ASSERT_EQ(dates.GetCount(), 2u);
  EXPECT_EQ(dates[0], Minutes(2011, 4, 19));
  EXPECT_EQ(dates[1], Minutes(2011, 4, 22));
  EXPECT_EQ(trace.LinesWith("Element 2 - 1441 is not a date only").size(), 1u);
}

// Passes 15 as the default reminder and returns the start as text. The delta goes back through the
// pointer and is the number of minutes that applies to the instance found: its own reminder when
// it has one, else the default.
std::string Reminding(const OutlookRecurrencePattern& pattern, const DateTime& after, uint32_t* delta) {
  DateTime start;
  bool no_more = false;
  const HRESULT hr = pattern.GetNextRemindingInstanceAfter(15, &after, &start, delta, &no_more);
  if (FAILED(hr)) return "error";
  return no_more ? "no_more" : Text(start);
}

TEST(RecurrenceInstancesTest, FindsTheNextInstanceToRemind) {
  OwnedPtr<OutlookRecurrencePattern> pattern;
  ASSERT_EQ(ParseBlob(LoadFixture("recurrence_daily_deleted"), &pattern), S_OK);
  DateTime after;
  SetUtc(&after, 2011, 4, 17);
  uint32_t delta = 0;
  // 04-19 and 04-22 are deleted.
  EXPECT_EQ(Reminding(*pattern, after, &delta), "20110425T080000Z");
  // The regular instance has no reminder of its own, so the default of 15 comes back.
  EXPECT_EQ(delta, 15u);

  // The last instance (05-04) moves to 05-06 09:00 with its own reminder.
  DateTime original;
  DateTime new_start;
  DateTime new_end;
  SetUtc(&original, 2011, 5, 4, 8);
  SetUtc(&new_start, 2011, 5, 6, 9);
  SetUtc(&new_end, 2011, 5, 6, 9, 30);
  const uint32_t thirty = 30;
  ASSERT_EQ(pattern->CreateOrUpdateException(&original, &new_start, &new_end, nullptr, nullptr, nullptr, &thirty,
                                             nullptr, nullptr, nullptr, nullptr),
            S_OK);
  // With regular instances left, the exception waits its turn.
  EXPECT_EQ(Reminding(*pattern, after, &delta), "20110425T080000Z");
  // Still 15 and not 30, since the delta goes with the instance returned and not with the
  // exception further on.
  EXPECT_EQ(delta, 15u);
  // No regular instance remains: the later exception still reminds.
  DateTime late;
  // One minute after the last instance's original start the regular search has nothing more to
  // give, so the answer has to come from the exceptions.
  SetUtc(&late, 2011, 5, 4, 8, 1);
  EXPECT_EQ(Reminding(*pattern, late, &delta), "20110506T090000Z");
  EXPECT_EQ(delta, 30u);
  // An exception that does not remind is passed over; after it, nothing.
  pattern->exceptions[0]->override_flags |= kExceptionReminderSet;
  // The value counts only with the flag set on the line before, which marks the reminder switch as
  // overridden in this record.
  pattern->exceptions[0]->reminder_set = 0;
  // 7 is neither the default nor the expected result, so the 0 below shows that the call resets
  // the delta when nothing is left to remind.
  delta = 7;
  EXPECT_EQ(Reminding(*pattern, late, &delta), "no_more");
  EXPECT_EQ(delta, 0u);

  // A moved instance that starts before the next regular one wins, with the
  // default reminder when it has none of its own.
  DateTime moved_original;
  DateTime moved_start;
  DateTime moved_end;
  SetUtc(&moved_original, 2011, 4, 28, 8);
  // From 28 April back to 24 April, before the regular instance of 25 April 08:00. The search must
  // compare the exceptions' new starts with the next regular start and take the earlier one.
  SetUtc(&moved_start, 2011, 4, 24, 7);
  SetUtc(&moved_end, 2011, 4, 24, 8);
  ASSERT_EQ(pattern->CreateOrUpdateException(&moved_original, &moved_start, &moved_end, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr),
            S_OK);
  DateTime before_moved;
  SetUtc(&before_moved, 2011, 4, 23);
  EXPECT_EQ(Reminding(*pattern, before_moved, &delta), "20110424T070000Z");
  EXPECT_EQ(delta, 15u);
}

TEST(RecurrenceInstancesTest, RemindingSearchEndsWhenAnInstanceEndsBeforeItStarts) {
  // An end offset before the start offset must not hold the search on the
  // same deleted instance.
  OwnedPtr<OutlookRecurrencePattern> pattern =
      MakePattern(kPatternTypeDay, 60, Minutes(2021, 3, 1), Minutes(2021, 3, 3), 600, 0);
  pattern->deleted_instance_dates.Append(Minutes(2021, 3, 1));
  pattern->deleted_instance_dates.Append(Minutes(2021, 3, 2));
  DateTime after;
  SetUtc(&after, 2021, 3, 1);
  uint32_t delta = 0;
  // Starts follow each other every 60 minutes from 1 March 10:00. Those on 1 and 2 March fall on
  // deleted days, so the first one left is midnight on 3 March.
  EXPECT_EQ(Reminding(*pattern, after, &delta), "20210303T000000Z");
}

TEST(RecurrenceInstancesTest, GivesTheSeriesSpan) {
  OwnedPtr<OutlookRecurrencePattern> pattern;
  ASSERT_EQ(ParseBlob(LoadFixture("recurrence_weekly"), &pattern), S_OK);
  DateTime start;
  DateTime end;
  ASSERT_EQ(pattern->GetRecurrenceStartEndDate(&start, &end), S_OK);
  EXPECT_EQ(Text(start), "20070326T000000Z");
  // The end is midnight of the last day, not the end of the last instance, which starts at 10:00
  // on that day.
  EXPECT_EQ(Text(end), "20070420T000000Z");

  Bytes blob = LoadFixture("recurrence_yearly_hebrew");
  // Makes the Gregorian variant of the sample, as the writer's test does.
  blob[8] = 0;
  ASSERT_EQ(ParseBlob(blob, &pattern), S_OK);
  DateTime open_start;
  DateTime open_end;
  ASSERT_EQ(pattern->GetRecurrenceStartEndDate(&open_start, &open_end), S_OK);
  EXPECT_EQ(Text(open_start), "20080408T000000Z");
  // A series without an end does not leave the output unset: it gives the fixed far date 31 August
  // 4500, 23:59, which callers must recognise.
  EXPECT_EQ(Text(open_end), "45000831T235900Z");
}

}  // namespace
