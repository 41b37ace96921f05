/*
 * Checks the calendar arithmetic of DateTime: adding months, moving to a day within the month or
 * to midnight, and counting the whole months between two values. Most tests set a value from UTC
 * ticks, make a move and compare the ticks afterwards, so a change to the time of day shows as
 * well as a wrong date. Refused moves are checked in the same way and must leave the value as it
 * was. Durations are refused throughout, and a count of months needs two values of the same kind
 * and zone.
 */
#include <gtest/gtest.h>

#include "test_support.h"
#include "utilities/date_time.h"

namespace {

// A UTC value at the given time, sub-millisecond ticks included.
void SetUtc(DateTime* value, uint64_t ticks) { ASSERT_EQ(value->SetFILETIMEUtc(TicksToFileTime(ticks)), S_OK); }

// A day that the target month lacks becomes that month's last day: January 31 plus one month is
// February 29 in 2020 and February 28 in 2021. A day that exists is kept, so plus two months gives
// March 31.
TEST(AddMonths, FromTheThirtyFirstLandsOnTheMonthsLastDay) {
  struct Case {
    uint64_t start;
    int32_t months;
    HRESULT result;
    uint64_t expected;
  };
  const uint64_t extra = 1234567;  // below a second, kept through the move
  // Month counts cross years both ways: May 2020 less 17 months is December 2018. Below the range
  // the codes differ: one month before January 1601 is E_INVALIDARG, but 19212 months, which is
  // 1601 × 12, lead to year 0 and give E_FAIL. The smallest int32_t is written as a difference
  // because 2147483648 does not fit an int.
  const Case cases[] = {
      {TicksOf(2020, 1, 31, 10, 15) + extra, 1, S_OK, TicksOf(2020, 2, 29, 10, 15) + extra},
      {TicksOf(2021, 1, 31, 10, 15), 1, S_OK, TicksOf(2021, 2, 28, 10, 15)},
      {TicksOf(2021, 1, 31), 3, S_OK, TicksOf(2021, 4, 30)},
      {TicksOf(2021, 1, 31), 2, S_OK, TicksOf(2021, 3, 31)},
      {TicksOf(2021, 3, 31), -1, S_OK, TicksOf(2021, 2, 28)},
      {TicksOf(2020, 11, 30), 3, S_OK, TicksOf(2021, 2, 28)},
      {TicksOf(2020, 5, 15), -17, S_OK, TicksOf(2018, 12, 15)},
      {TicksOf(2020, 5, 15), 0, S_OK, TicksOf(2020, 5, 15)},
      {TicksOf(2020, 12, 15), 1, S_OK, TicksOf(2021, 1, 15)},
      {TicksOf(1601, 1, 15), -1, E_INVALIDARG, TicksOf(1601, 1, 15)},
      {TicksOf(1601, 1, 15), -19212, E_FAIL, TicksOf(1601, 1, 15)},
      {TicksOf(2020, 1, 1), 2147483647, E_INVALIDARG, TicksOf(2020, 1, 1)},
      {TicksOf(2020, 1, 1), -2147483647 - 1, E_FAIL, TicksOf(2020, 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " + " << c.months);
    DateTime value;
    SetUtc(&value, c.start);
    EXPECT_EQ(value.AddMonths(c.months), c.result);
    // For the refused moves the expected value equals the start, so this also proves that a
    // failure changes nothing.
    EXPECT_EQ(value.value(), c.expected);
  }
}

TEST(CalendarMoves, MonthDayFirstAndLastKeepTheTimeOfDay) {
  DateTime april;
  SetUtc(&april, TicksOf(2021, 4, 10, 7, 45, 30));
  // Days 1 to 31 are accepted and cut to the length of the month, so 31 becomes April 30; 0 and 32
  // are refused outright and leave the 3rd in place.
  ASSERT_EQ(april.ResetToMonthDay(31), S_OK);
  EXPECT_EQ(april.value(), TicksOf(2021, 4, 30, 7, 45, 30));
  ASSERT_EQ(april.ResetToMonthDay(3), S_OK);
  EXPECT_EQ(april.value(), TicksOf(2021, 4, 3, 7, 45, 30));
  EXPECT_EQ(april.ResetToMonthDay(0), E_INVALIDARG);
  EXPECT_EQ(april.ResetToMonthDay(32), E_INVALIDARG);
  EXPECT_EQ(april.value(), TicksOf(2021, 4, 3, 7, 45, 30));

  DateTime february;
  // A leap year's February, at the last millisecond of the day: the move must reach the 29th
  // without spilling into March.
  SetUtc(&february, TicksOf(2024, 2, 10, 23, 59, 59, 999));
  ASSERT_EQ(february.ResetToLastDayOfMonth(), S_OK);
  EXPECT_EQ(february.value(), TicksOf(2024, 2, 29, 23, 59, 59, 999));
  ASSERT_EQ(february.ResetToFirstDayOfMonth(), S_OK);
  EXPECT_EQ(february.value(), TicksOf(2024, 2, 1, 23, 59, 59, 999));

  DateTime december;
  // December is tried separately because the month after it lies in another year.
  SetUtc(&december, TicksOf(2021, 12, 5, 1));
  ASSERT_EQ(december.ResetToLastDayOfMonth(), S_OK);
  EXPECT_EQ(december.value(), TicksOf(2021, 12, 31, 1));
}

TEST(CalendarMoves, NthWeekdayOfTheMonth) {
  // July 2021 begins on a Thursday and ends on a Saturday.
  struct Case {
    // 1 to 4 count from the start of the month and -1 means the last match. 5 is refused even for
    // Fridays, of which July 2021 has five (2, 9, 16, 23 and 30), so the limit is on n and not on
    // the days found.
    int32_t n;
    // One bit per weekday, from 0x01 for Sunday to 0x40 for Saturday. A day matches if its bit is
    // set, so 0x3E is Monday to Friday and 0x41 the weekend. Bit 0x80 names no day: it is
    // tolerated in 0xFE, but alone it is refused, as are 0 and 255.
    uint32_t mask;
    HRESULT result;
    int day;
  };
  const Case cases[] = {
      {-1, 0x20, S_OK, 30},   // last Friday
      {-1, 0x40, S_OK, 31},   // last Saturday
      {-1, 0x01, S_OK, 25},   // last Sunday
      {-1, 0x3E, S_OK, 30},   // last weekday from Monday to Friday
      {1, 0x3E, S_OK, 1},     // first weekday: Thursday the 1st
      {1, 0x02, S_OK, 5},     // first Monday
      {2, 0x02, S_OK, 12},
      {4, 0x10, S_OK, 22},    // fourth Thursday
      {3, 0x41, S_OK, 10},    // third weekend day: Sat 3, Sun 4, Sat 10
      {1, 0xFE, S_OK, 1},
      {5, 0x20, E_INVALIDARG, 0},
      {0, 0x20, E_INVALIDARG, 0},
      {-2, 0x20, E_INVALIDARG, 0},
      {1, 0, E_INVALIDARG, 0},
      {1, 255, E_INVALIDARG, 0},
      {1, 0x80, E_INVALIDARG, 0},  // no weekday bit at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " mask " << c.mask);
    DateTime value;
    SetUtc(&value, TicksOf(2021, 7, 14, 9, 30));
    EXPECT_EQ(value.ResetToNthDayOfMonth(c.n, c.mask), c.result);
    // After a refusal the value must still be on the 14th, where it began.
    EXPECT_EQ(value.value(), TicksOf(2021, 7, SUCCEEDED(c.result) ? c.day : 14, 9, 30));
  }
}

TEST(CalendarMoves, DurationsHaveNoCalendar) {
  DateTime duration;
  // The third argument counts minutes, as the final check of 90 * kTicksPerMinute shows.
  ASSERT_EQ(duration.SetRelativeTime(nullptr, nullptr, u"90"), S_OK);
  EXPECT_EQ(duration.AddMonths(1), E_FAIL);
  EXPECT_EQ(duration.ResetToMonthDay(1), E_FAIL);
  EXPECT_EQ(duration.ResetToNthDayOfMonth(1, 2), E_FAIL);
  EXPECT_EQ(duration.ResetToFirstDayOfMonth(), E_FAIL);
  EXPECT_EQ(duration.ResetToLastDayOfMonth(), E_FAIL);
  EXPECT_EQ(duration.ResetToMidnight(), E_FAIL);
  // Preset to true, so that the check below proves that the failing call itself wrote false.
  bool midnight = true;
  EXPECT_EQ(duration.IsMidnight(&midnight), E_FAIL);
  EXPECT_FALSE(midnight);
  EXPECT_EQ(duration.value(), 90 * kTicksPerMinute);
}

TEST(CalendarMoves, MovesMarkAnUnsetValueSet) {
  DateTime value;  // reads as 1601-01-01
  ASSERT_EQ(value.AddMonths(2), S_OK);
  EXPECT_FALSE(value.unset());
  EXPECT_EQ(value.value(), TicksOf(1601, 3, 1));
  // Once a move has marked the value as set, it can no longer be assigned: a setter is refused
  // with HR_INVALID_STATE.
  EXPECT_EQ(value.SetFILETIMEUtc(FILETIME{}), HR_INVALID_STATE);

  DateTime midnight;
  // The 5 extra ticks lie below a millisecond; midnight must clear them too, not only the hours,
  // minutes and seconds.
  SetUtc(&midnight, TicksOf(2021, 5, 6, 7, 8, 9) + 5);
  ASSERT_EQ(midnight.ResetToMidnight(), S_OK);
  EXPECT_EQ(midnight.value(), TicksOf(2021, 5, 6));
}

TEST(MonthsSince, CountsWholeMonths) {
  struct Case {
    uint64_t later;
    uint64_t earlier;
    int32_t months;
  };
  // A month counts once the day of the month is reached: January 15 to March 14 is 1, to March 15
  // it is 2, and swapping the values only changes the sign. The time of day is ignored, so 01:00
  // against 23:00 on the same day a year earlier is still 12.
  const Case cases[] = {
      {TicksOf(2020, 3, 14), TicksOf(2020, 1, 15), 1},
      {TicksOf(2020, 3, 15), TicksOf(2020, 1, 15), 2},
      {TicksOf(2020, 1, 15), TicksOf(2020, 3, 14), -1},
      {TicksOf(2020, 1, 15), TicksOf(2020, 3, 15), -2},
      {TicksOf(2021, 1, 15, 1), TicksOf(2020, 1, 15, 23), 12},
      {TicksOf(2020, 1, 20), TicksOf(2020, 1, 10), 0},
  };
  for (const Case& c : cases) {
    DateTime later;
    DateTime earlier;
    SetUtc(&later, c.later);
    SetUtc(&earlier, c.earlier);
    // 99 is none of the expected counts, so a call that succeeds without writing its result is
    // noticed.
    int32_t months = 99;
    ASSERT_EQ(later.GetNumberOfMonthsSince(&earlier, &months), S_OK);
    EXPECT_EQ(months, c.months) << c.later << " since " << c.earlier;
  }
}

TEST(MonthsSince, KindsAndZonesMustAgree) {
  // Declared first, so that it is in place while the zone names below are used.
  ScopedTestZones zones;
  DateTime utc;
  SetUtc(&utc, TicksOf(2020, 3, 1));
  DateTime date;
  ASSERT_EQ(date.SetRFC2445Date(u"20200101"), S_OK);
  int32_t months = 0;
  // A UTC time and a plain date are different kinds, which is reported as E_INVALIDARG, as is a
  // null argument. Two times of the same kind in different zones give E_FAIL instead.
  EXPECT_EQ(utc.GetNumberOfMonthsSince(&date, &months), E_INVALIDARG);
  EXPECT_EQ(utc.GetNumberOfMonthsSince(nullptr, &months), E_INVALIDARG);

  DateTime berlin;
  DateTime new_york;
  DateTime berlin_lower;
  ASSERT_EQ(berlin.SetRFC2445DateTime(u"20200301T100000", u"Europe/Berlin"), S_OK);
  ASSERT_EQ(new_york.SetRFC2445DateTime(u"20200101T100000", u"America/New_York"), S_OK);
  ASSERT_EQ(berlin_lower.SetRFC2445DateTime(u"20200101T100000", u"europe/berlin"), S_OK);
  EXPECT_EQ(berlin.GetNumberOfMonthsSince(&new_york, &months), E_FAIL);
  // Zone names are compared without regard to case, so "europe/berlin" agrees with "Europe/Berlin"
  // and the count is made.
  ASSERT_EQ(berlin.GetNumberOfMonthsSince(&berlin_lower, &months), S_OK);
  EXPECT_EQ(months, 2);

  DateTime first;
  DateTime second;
  ASSERT_EQ(first.SetRelativeTime(u"1", nullptr, nullptr), S_OK);
  ASSERT_EQ(second.SetRelativeTime(u"2", nullptr, nullptr), S_OK);
  // Being of the same kind does not help two durations: they have no months to count.
  EXPECT_EQ(first.GetNumberOfMonthsSince(&second, &months), E_FAIL);
}

}  // namespace
