/*
 * Exercises DateTime as a value that starts unset, is filled once by a setter and must be Reset
 * before it can be filled again. What it holds is a kind plus a count of 100 ns ticks, with a zone
 * id beside them for zoned values. Times count from 1601-01-01, while relative values use the same
 * ticks as a plain duration. Getters and comparisons depend on the kind, so equal ticks alone do
 * not make two values interchangeable. The tests check the HRESULT and also the state left behind,
 * because a refused call must not leave a half-filled value.
 */
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "utilities/date_time.h"

namespace {

TEST(DateTimeValue, IsFilledOnceUntilReset) {
  DateTime value;
  EXPECT_TRUE(value.unset());
  // An unset value already reports kUtc, so the kind alone cannot tell an empty value from a UTC
  // one; callers have to ask unset().
  EXPECT_EQ(value.kind(), DateTime::kUtc);
  ASSERT_EQ(value.SetSYSTEMTIME(Fields(2021, 6, 1, 12)), S_OK);
  EXPECT_EQ(value.value(), TicksOf(2021, 6, 1, 12));

  // Each setter refuses a set value and leaves it alone.
  EXPECT_EQ(value.SetFILETIMEUtc(FILETIME{}), HR_INVALID_STATE);
  EXPECT_EQ(value.SetSYSTEMTIME(Fields(2022, 1, 1)), HR_INVALID_STATE);
  EXPECT_EQ(value.SetDateSYSTEMTIME(Fields(2022, 1, 1)), HR_INVALID_STATE);
  EXPECT_EQ(value.SetMinutesSince1601(5), HR_INVALID_STATE);
  EXPECT_EQ(value.SetMonthsSince1601(5), HR_INVALID_STATE);
  EXPECT_EQ(value.SetRelativeTime(u"1", nullptr, nullptr), HR_INVALID_STATE);
  EXPECT_EQ(value.SetRFC2445Date(u"20200101"), HR_INVALID_STATE);
  // These two setters report a filled value as E_INVALIDARG, unlike their neighbours, so a caller
  // cannot rely on HR_INVALID_STATE alone to detect reuse.
  EXPECT_EQ(value.SetUtcNow(), E_INVALIDARG);
  EXPECT_EQ(value.SetDateFromMinutesSince1601(1440), E_INVALIDARG);
  DateTime other;
  EXPECT_EQ(value.SetDateTime(&other), HR_INVALID_STATE);
  // The null argument is reported as E_INVALIDARG even though the value is also filled, so here
  // the pointer error wins over the state error.
  EXPECT_EQ(value.SetDateTime(nullptr), E_INVALIDARG);
  EXPECT_EQ(value.value(), TicksOf(2021, 6, 1, 12));
  EXPECT_EQ(value.kind(), DateTime::kUtc);

  // Reset clears the ticks as well as the set state, after which a setter of a different kind
  // succeeds.
  value.Reset();
  EXPECT_TRUE(value.unset());
  EXPECT_EQ(value.value(), 0u);
  ASSERT_EQ(value.SetDateSYSTEMTIME(Fields(2022, 1, 1)), S_OK);
  EXPECT_EQ(value.kind(), DateTime::kDateOnly);
}

TEST(DateTimeValue, SystemTimeSettersCheckTheirFields) {
  DateTime value;
  EXPECT_EQ(value.SetSYSTEMTIME(Fields(2021, 2, 29)), E_INVALIDARG);
  // A single millisecond is enough for refusal: the date-only setter wants a time of day of zero
  // and does not cut it off.
  EXPECT_EQ(value.SetDateSYSTEMTIME(Fields(2021, 2, 1, 0, 0, 0, 1)), E_INVALIDARG);
  EXPECT_EQ(value.SetDateSYSTEMTIME(Fields(1600, 2, 1)), E_INVALIDARG);
  EXPECT_TRUE(value.unset());

  bool valid = true;
  ASSERT_EQ(DateTime::ValidateSYSTEMTIME(Fields(30827, 12, 31, 23, 59, 59, 999), &valid), S_OK);
  EXPECT_TRUE(valid);
  // An impossible date is not an error for the validator: it returns S_OK and puts the answer in
  // the flag. Only the null output pointer makes the call itself fail.
  ASSERT_EQ(DateTime::ValidateSYSTEMTIME(Fields(2021, 4, 31), &valid), S_OK);
  EXPECT_FALSE(valid);
  EXPECT_EQ(DateTime::ValidateSYSTEMTIME(Fields(2021, 4, 1), nullptr), E_INVALIDARG);
}

TEST(DateTimeValue, GettersGiveTheFieldsOfTheValue) {
  DateTime value;
  // The extra 9 ticks are 900 ns, too small for the SYSTEMTIME fields. GetSYSTEMTIME therefore
  // shows 250 ms, while GetFILETIME must hand back all the ticks.
  ASSERT_EQ(value.SetFILETIMEUtc(TicksToFileTime(TicksOf(2016, 11, 6, 8, 49, 37, 250) + 9)), S_OK);
  SYSTEMTIME st{};
  ASSERT_EQ(value.GetSYSTEMTIME(&st), S_OK);
  EXPECT_EQ(st.wYear, 2016);
  EXPECT_EQ(st.wDayOfWeek, 0);
  EXPECT_EQ(st.wMilliseconds, 250);
  FILETIME ft{};
  ASSERT_EQ(value.GetFILETIME(&ft), S_OK);
  EXPECT_EQ(FileTimeToTicks(ft), TicksOf(2016, 11, 6, 8, 49, 37, 250) + 9);
  bool midnight = true;
  ASSERT_EQ(value.IsMidnight(&midnight), S_OK);
  EXPECT_FALSE(midnight);

  DateTime huge;
  // The setter stores 2^63 ticks without complaint, and the range error only appears when the
  // ticks are turned into calendar fields.
  ASSERT_EQ(huge.SetFILETIMEUtc(TicksToFileTime(0x8000000000000000ull)), S_OK);
  EXPECT_EQ(huge.GetSYSTEMTIME(&st), E_INVALIDARG);

  DateTime duration;
  ASSERT_EQ(duration.SetRelativeTime(u"1", nullptr, nullptr), S_OK);
  // A duration has no place in the calendar, so both getters fail. ft still held the earlier time,
  // so the zero below shows that the failed call clears its output.
  EXPECT_EQ(duration.GetFILETIME(&ft), E_FAIL);
  EXPECT_EQ(ft.dwLowDateTime, 0u);
  EXPECT_EQ(duration.GetSYSTEMTIME(&st), E_FAIL);
}

TEST(DateTimeValue, MinutesAndMonthsSince1601) {
  DateTime minutes;
  // 4381 minutes are 3 days, 1 hour and 1 minute, which lands on 1601-01-04 01:01. Cutting back to
  // midnight leaves 3 * 1440 = 4320.
  ASSERT_EQ(minutes.SetMinutesSince1601(1440 * 3 + 61), S_OK);
  EXPECT_EQ(minutes.kind(), DateTime::kUtc);
  EXPECT_EQ(minutes.value(), TicksOf(1601, 1, 4, 1, 1));
  int32_t count = 0;
  ASSERT_EQ(minutes.GetMinutesSince1601(&count), S_OK);
  EXPECT_EQ(count, 1440 * 3 + 61);
  ASSERT_EQ(minutes.GetMinutesSince1601TillMidnight(&count), S_OK);
  EXPECT_EQ(count, 1440 * 3);

  DateTime negative;
  EXPECT_EQ(negative.SetMinutesSince1601(-1), E_INVALIDARG);
  // -1440 is a whole number of days and fails for its sign, while 1441 is positive and fails
  // because it is one minute past midnight.
  EXPECT_EQ(negative.SetDateFromMinutesSince1601(-1440), E_INVALIDARG);
  EXPECT_EQ(negative.SetDateFromMinutesSince1601(1441), E_INVALIDARG);
  EXPECT_EQ(negative.SetMonthsSince1601(-1), E_INVALIDARG);
  EXPECT_TRUE(negative.unset());

  DateTime date;
  // Day 31 counted from zero is the first day after January, so the result is 1 February.
  ASSERT_EQ(date.SetDateFromMinutesSince1601(1440 * 31), S_OK);
  EXPECT_EQ(date.kind(), DateTime::kDateOnly);
  EXPECT_EQ(date.value(), TicksOf(1601, 2, 1));

  DateTime months;
  // 12 * 419 + 1 = 5029 months: 419 years lead from 1601 to 2020, and the remaining month moves
  // January on to February.
  ASSERT_EQ(months.SetMonthsSince1601(12 * 419 + 1), S_OK);
  EXPECT_EQ(months.value(), TicksOf(2020, 2, 1));

  // Past the year 5684 the minutes no longer fit in 32 bits.
  DateTime late;
  // Year 9999 is about 4.4 billion minutes after 1601, above the int32_t limit of 2147483647. The
  // count still held 4320 from before, so reading 0 shows it was cleared.
  ASSERT_EQ(late.SetSYSTEMTIME(Fields(9999, 1, 1)), S_OK);
  EXPECT_EQ(late.GetMinutesSince1601(&count), E_INVALIDARG);
  EXPECT_EQ(count, 0);
}

// A relative time is stored as ticks, not as the unit it was given in, so the getter has to choose
// a unit again. It takes days if they divide evenly, then hours, then minutes, and leaves the
// other two strings null.
TEST(DateTimeValue, RelativeTimesUseTheLargestWholeUnit) {
  struct Case {
    const char16_t* days;
    const char16_t* hours;
    const char16_t* minutes;
    const char* out_days;
    const char* out_hours;
    const char* out_minutes;
  };
  // 48 hours and 2880 minutes both come back as 2 days, while 90 minutes are not whole hours and
  // stay minutes. Zero also stays minutes. Leading space, a plus sign and trailing letters are
  // tolerated in the count. The largest int32_t leaves 7 minutes over when divided by 60, so it
  // stays minutes too.
  const Case cases[] = {
      {nullptr, nullptr, u"90", nullptr, nullptr, "90"},
      {nullptr, u"2", nullptr, nullptr, "2", nullptr},
      {nullptr, u"48", nullptr, "2", nullptr, nullptr},
      {nullptr, nullptr, u"0", nullptr, nullptr, "0"},
      {nullptr, nullptr, u"2880", "2", nullptr, nullptr},
      {u" +7", nullptr, nullptr, "7", nullptr, nullptr},
      {u"10days", nullptr, nullptr, "10", nullptr, nullptr},
      {nullptr, nullptr, u"2147483647", nullptr, nullptr, "2147483647"},
  };
  for (const Case& c : cases) {
    DateTime value;
    ASSERT_EQ(value.SetRelativeTime(c.days, c.hours, c.minutes), S_OK);
    EXPECT_EQ(value.kind(), DateTime::kRelative);
    CoTaskMemStringW days;
    CoTaskMemStringW hours;
    CoTaskMemStringW minutes;
    ASSERT_EQ(value.GetRelativeTime(&days, &hours, &minutes), S_OK);
    // Units that were not chosen must be null strings; an empty string would not pass.
    auto check = [](const CoTaskMemStringW& text, const char* expected) {
      if (expected == nullptr) {
        EXPECT_TRUE(text.IsNull());
      } else {
        EXPECT_EQ(Narrow(text.get()), expected);
      }
    };
    check(days, c.out_days);
    check(hours, c.out_hours);
    check(minutes, c.out_minutes);
  }
}

TEST(DateTimeValue, RelativeTimeNeedsExactlyOneWholeCount) {
  DateTime value;
  // No count and two counts are both E_FAIL, whereas a single count with a bad value is
  // E_INVALIDARG.
  EXPECT_EQ(value.SetRelativeTime(nullptr, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(value.SetRelativeTime(u"1", u"1", nullptr), E_FAIL);
  EXPECT_EQ(value.SetRelativeTime(u"-1", nullptr, nullptr), E_INVALIDARG);
  // More days than the tick scale holds.
  EXPECT_EQ(value.SetRelativeTime(u"2147483647", nullptr, nullptr), E_INVALIDARG);
  EXPECT_TRUE(value.unset());

  CoTaskMemStringW days;
  CoTaskMemStringW hours;
  CoTaskMemStringW minutes;
  // Filled beforehand so that the null check after the failing call proves the output was cleared
  // and not merely left alone.
  ASSERT_EQ(minutes.Assign(u"stale"), S_OK);
  DateTime utc;
  ASSERT_EQ(utc.SetMinutesSince1601(10), S_OK);
  EXPECT_EQ(utc.GetRelativeTime(&days, &hours, &minutes), E_FAIL);
  EXPECT_TRUE(minutes.IsNull());

  DateTime seconds;
  // One minute plus 30 seconds is 90 seconds, which is not a whole number of minutes, so no unit
  // can express it and the getter fails.
  ASSERT_EQ(seconds.SetRelativeTime(nullptr, nullptr, u"1"), S_OK);
  ASSERT_EQ(seconds.AddSeconds(30), S_OK);
  EXPECT_EQ(seconds.GetRelativeTime(&days, &hours, &minutes), E_FAIL);
}

TEST(DateTimeValue, SecondsAndDaysArithmetic) {
  DateTime value;
  // AddDays without an argument adds one day. It also works on an unset value, counting from zero
  // ticks and marking the value as set.
  ASSERT_EQ(value.AddDays(), S_OK);
  EXPECT_FALSE(value.unset());
  EXPECT_EQ(value.value(), kTicksPerDay);
  ASSERT_EQ(value.AddSeconds(90), S_OK);
  EXPECT_EQ(value.value(), kTicksPerDay + 90 * kTicksPerSecond);
  // One day and 90 seconds less 86400 seconds leaves 90 seconds.
  ASSERT_EQ(value.SubtractSeconds(86400), S_OK);
  EXPECT_EQ(value.value(), 90 * kTicksPerSecond);
  // Exactly the value's seconds: refused, unchanged.
  EXPECT_EQ(value.SubtractSeconds(90), E_FAIL);
  EXPECT_EQ(value.value(), 90 * kTicksPerSecond);
  // Taking 89 of the 90 seconds is accepted because one second remains.
  ASSERT_EQ(value.SubtractSeconds(89), S_OK);
  EXPECT_EQ(value.value(), kTicksPerSecond);
}

TEST(DateTimeValue, EqualityComparesZonesWithoutCase) {
  ScopedTestZones zones;
  DateTime unset_a;
  DateTime unset_b;
  bool equal = false;
  // Two unset values compare equal, so callers need not fill a value before comparing it.
  ASSERT_EQ(unset_a.IsEqualTo(&unset_b, &equal), S_OK);
  EXPECT_TRUE(equal);

  DateTime upper;
  DateTime lower;
  DateTime floating;
  DateTime other_zone;
  ASSERT_EQ(upper.SetRFC2445DateTime(u"20200115T100000", u"America/New_York"), S_OK);
  ASSERT_EQ(lower.SetRFC2445DateTime(u"20200115T100000", u"america/new_york"), S_OK);
  ASSERT_EQ(floating.SetRFC2445DateTime(u"20200115T100000", nullptr), S_OK);
  ASSERT_EQ(other_zone.SetRFC2445DateTime(u"20200115T100000", u"Europe/Berlin"), S_OK);
  ASSERT_EQ(upper.IsEqualTo(&lower, &equal), S_OK);
  EXPECT_TRUE(equal);
  // Compared in both directions, because only one side has a zone and the result must not depend
  // on which side is asked.
  ASSERT_EQ(upper.IsEqualTo(&floating, &equal), S_OK);
  EXPECT_FALSE(equal);
  ASSERT_EQ(floating.IsEqualTo(&upper, &equal), S_OK);
  EXPECT_FALSE(equal);
  ASSERT_EQ(upper.IsEqualTo(&other_zone, &equal), S_OK);
  EXPECT_FALSE(equal);

  // Same ticks, different kinds.
  DateTime utc;
  DateTime date;
  // Both values are midnight on 2020-01-15 with identical ticks, so only the kind can make them
  // differ.
  ASSERT_EQ(utc.SetFILETIMEUtc(TicksToFileTime(TicksOf(2020, 1, 15))), S_OK);
  ASSERT_EQ(date.SetRFC2445Date(u"20200115"), S_OK);
  ASSERT_EQ(utc.IsEqualTo(&date, &equal), S_OK);
  EXPECT_FALSE(equal);
  EXPECT_EQ(utc.IsEqualTo(nullptr, &equal), E_INVALIDARG);
}

TEST(DateTimeValue, OccursBeforeNeedsTheSameTimeKind) {
  DateTime early;
  DateTime late;
  ASSERT_EQ(early.SetMinutesSince1601(10), S_OK);
  ASSERT_EQ(late.SetMinutesSince1601(11), S_OK);
  bool before = false;
  ASSERT_EQ(early.OccursBefore(&late, &before), S_OK);
  EXPECT_TRUE(before);
  ASSERT_EQ(late.OccursBefore(&early, &before), S_OK);
  EXPECT_FALSE(before);
  ASSERT_EQ(early.OccursBefore(&early, &before), S_OK);
  EXPECT_FALSE(before);

  DateTime date;
  ASSERT_EQ(date.SetDateFromMinutesSince1601(1440), S_OK);
  EXPECT_EQ(early.OccursBefore(&date, &before), E_FAIL);
  // Dates cannot be ordered by this call even against themselves: the matching kind is not enough,
  // it has to be one that carries a time.
  EXPECT_EQ(date.OccursBefore(&date, &before), E_FAIL);
}

TEST(DateTimeValue, UtcNowReadsTheInjectedClock) {
  // The 42 extra ticks are finer than a millisecond, so the exact comparison would expose a clock
  // reading that passed through SYSTEMTIME fields.
  const uint64_t now = TicksOf(2026, 3, 1, 10, 20, 30) + 42;
  ScopedFixedClock clock(now);
  DateTime value;
  ASSERT_EQ(value.SetUtcNow(), S_OK);
  EXPECT_EQ(value.kind(), DateTime::kUtc);
  EXPECT_EQ(value.value(), now);
}

TEST(DateTimeValue, CopiesKeepKindValueAndZone) {
  ScopedTestZones zones;
  DateTime zoned;
  // The minutes are taken as wall-clock time in the zone. The ticks stay at 600 minutes, 10:00,
  // with no conversion to UTC.
  ASSERT_EQ(zoned.SetMinutesSince1601(600, u"Europe/Berlin"), S_OK);
  EXPECT_EQ(zoned.kind(), DateTime::kZoned);
  DateTime copy;
  ASSERT_EQ(copy.SetDateTime(&zoned), S_OK);
  EXPECT_EQ(copy.kind(), DateTime::kZoned);
  EXPECT_EQ(copy.value(), 600 * kTicksPerMinute);
  EXPECT_EQ(Narrow(copy.zone_id()), "Europe/Berlin");
  bool equal = false;
  ASSERT_EQ(copy.IsEqualTo(&zoned, &equal), S_OK);
  EXPECT_TRUE(equal);

  // After Reset the old zone is gone even though its memory is kept.
  copy.Reset();
  // The same minutes without a zone give the same ticks as the zoned value, so the unequal result
  // below comes from the kind and the zone.
  ASSERT_EQ(copy.SetMinutesSince1601(600), S_OK);
  EXPECT_EQ(Narrow(copy.zone_id()), "");
  ASSERT_EQ(copy.IsEqualTo(&zoned, &equal), S_OK);
  EXPECT_FALSE(equal);

  DateTime unknown;
  EXPECT_EQ(unknown.SetMinutesSince1601(600, u"Nowhere/Special"), E_FAIL);
  // An empty zone id is refused here just like an unknown one, and the failure leaves the value
  // unset.
  EXPECT_EQ(unknown.SetMinutesSince1601(600, u""), E_FAIL);
  EXPECT_TRUE(unknown.unset());
}

}  // namespace
