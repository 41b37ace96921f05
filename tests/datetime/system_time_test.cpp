/*
 * Checks the conversions between 100 ns ticks since 1601, calendar fields and local time, along
 * with the clock that supplies the current time. Fixed points with known tick counts anchor the
 * results, and a long run over days then checks that both directions agree. Validation and
 * conversion must accept the same range of fields. The local time tests change the TZ variable of
 * the whole process, so their fixture sets it up before and restores it after each test.
 */
#include "platform/system_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "test_support.h"

namespace {

// Tick counts computed independently of this code.
struct KnownPoint {
  SYSTEMTIME fields;
  // Counted from Sunday as 0, so 2016-11-06, a Sunday, has 0.
  int day_of_week;
  uint64_t ticks;
};

// The rows include the zero point, the Unix epoch, leap days in 2000 and 2024, the end of year
// 30827 and the largest signed 64-bit count. Apart from the last one, the counts are whole
// milliseconds, so they can be rebuilt exactly from the fields.
const KnownPoint kKnownPoints[] = {
    {Fields(1601, 1, 1), 1, 0ull},
    {Fields(1900, 3, 1), 4, 94405824000000000ull},
    {Fields(1970, 1, 1), 4, 116444736000000000ull},
    {Fields(2000, 2, 29, 23, 59, 59, 999), 2, 125963423999990000ull},
    {Fields(2016, 11, 6, 8, 49, 37), 0, 131228957770000000ull},
    {Fields(2024, 2, 29, 12), 4, 133536816000000000ull},
    {Fields(9999, 12, 31, 23, 59, 59), 5, 2650467743990000000ull},
    {Fields(30827, 12, 31, 23, 59, 59, 999), 5, 9223149887999990000ull},
    {Fields(30828, 9, 14, 2, 48, 5, 477), 4, 0x7FFFFFFFFFFFFFFFull},
};

TEST(SystemTime, KnownPointsConvertBothWays) {
  for (const KnownPoint& point : kKnownPoints) {
    SCOPED_TRACE(point.ticks);
    SYSTEMTIME st{};
    const FILETIME ft = TicksToFileTime(point.ticks);
    ASSERT_EQ(FileTimeToSystemTime(&ft, &st), S_OK);
    EXPECT_EQ(st.wYear, point.fields.wYear);
    EXPECT_EQ(st.wMonth, point.fields.wMonth);
    EXPECT_EQ(st.wDay, point.fields.wDay);
    EXPECT_EQ(st.wHour, point.fields.wHour);
    EXPECT_EQ(st.wMinute, point.fields.wMinute);
    EXPECT_EQ(st.wSecond, point.fields.wSecond);
    EXPECT_EQ(st.wMilliseconds, point.fields.wMilliseconds);
    EXPECT_EQ(st.wDayOfWeek, point.day_of_week);

    // The last tick is past the last millisecond the fields can name.
    if (point.fields.wYear == 30828) continue;
    // Reached only for years up to 30827, the last one the field check accepts.
    FILETIME back{};
    ASSERT_EQ(SystemTimeToFileTime(&point.fields, &back), S_OK);
    EXPECT_EQ(FileTimeToTicks(back), point.ticks);
  }
}

TEST(SystemTime, EveryDayRoundTripsWithConsecutiveWeekdays) {
  const uint64_t last_day = 10674941;  // 30827-12-31
  int previous_weekday = 0;  // 1600-12-31 was a Sunday
  // The first 200000 days are taken one by one, which is more than a full 400-year leap cycle of
  // 146097 days. After that a step of 9973 days samples the remaining years in about 1050 rounds.
  for (uint64_t day = 0; day <= last_day; day += (day < 200000 ? 1 : 9973)) {
    // The offset is 20 minutes and 34.5678901 seconds into the day. Its last 8901 ticks are less
    // than a millisecond, so the way back must lose exactly those.
    const uint64_t ticks = day * kTicksPerDay + 12345678901ull;
    const FILETIME ft = TicksToFileTime(ticks);
    SYSTEMTIME st{};
    ASSERT_EQ(FileTimeToSystemTime(&ft, &st), S_OK) << day;
    ASSERT_TRUE(IsValidSystemTime(st)) << day;
    FILETIME back{};
    ASSERT_EQ(SystemTimeToFileTime(&st, &back), S_OK) << day;
    // Sub-millisecond ticks are not part of the fields.
    ASSERT_EQ(FileTimeToTicks(back), ticks - ticks % kTicksPerMillisecond) << day;
    // Weekdays can only be compared with the previous one while the loop moves a single day at a
    // time.
    if (day < 200000) {
      ASSERT_EQ(st.wDayOfWeek, (previous_weekday + 1) % 7) << day;
      previous_weekday = st.wDayOfWeek;
    }
  }
}

TEST(SystemTime, FieldsOutsideTheCalendarAreRefused) {
  struct Case {
    SYSTEMTIME fields;
    bool valid;
  };
  // Fields just beyond a limit are tried, with the first and last accepted dates beside them. 1900
  // is no leap year since it divides by 100 but not by 400, while 2000 divides by 400 and has its
  // 29 February.
  const Case cases[] = {
      {Fields(1600, 12, 31, 23, 59, 59, 999), false},
      {Fields(1601, 1, 1), true},
      {Fields(30827, 12, 31, 23, 59, 59, 999), true},
      {Fields(30828, 1, 1), false},
      {Fields(2021, 0, 1), false},
      {Fields(2021, 13, 1), false},
      {Fields(2021, 1, 0), false},
      {Fields(2021, 4, 31), false},
      {Fields(2021, 2, 29), false},
      {Fields(2020, 2, 29), true},
      {Fields(1900, 2, 29), false},
      {Fields(2000, 2, 29), true},
      {Fields(2021, 1, 1, 24), false},
      {Fields(2021, 1, 1, 0, 60), false},
      {Fields(2021, 1, 1, 0, 0, 60), false},
      {Fields(2021, 1, 1, 0, 0, 0, 1000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fields.wYear << "-" << c.fields.wMonth << "-" << c.fields.wDay << " "
                                    << c.fields.wHour << ":" << c.fields.wMinute << ":" << c.fields.wSecond
                                    << "." << c.fields.wMilliseconds);
    EXPECT_EQ(IsValidSystemTime(c.fields), c.valid);
    // Filled with a recognisable pattern, so a write to the output by a failing conversion would
    // show.
    FILETIME ft{0xAAAAAAAAu, 0xAAAAAAAAu};
    EXPECT_EQ(SystemTimeToFileTime(&c.fields, &ft), c.valid ? S_OK : E_INVALIDARG);
    if (!c.valid) {
      EXPECT_EQ(ft.dwLowDateTime, 0xAAAAAAAAu);  // unchanged on failure
    }
  }
}

TEST(SystemTime, TicksFromTwoToTheSixtyThirdAreRefused) {
  SYSTEMTIME st{};
  // This is one tick more than the last known point above, 0x7FFFFFFFFFFFFFFF, which still
  // converts.
  const FILETIME too_large = TicksToFileTime(0x8000000000000000ull);
  EXPECT_EQ(FileTimeToSystemTime(&too_large, &st), E_INVALIDARG);
  const FILETIME largest = TicksToFileTime(~0ull);
  EXPECT_EQ(FileTimeToSystemTime(&largest, &st), E_INVALIDARG);
  EXPECT_EQ(FileTimeToSystemTime(nullptr, &st), E_INVALIDARG);
}

TEST(SystemTime, DaysInMonthFollowsTheLeapYearRules) {
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  // 2100 divides by 100 but not by 400, so February keeps 28 days; 2400 divides by 400 and gets
  // 29.
  EXPECT_EQ(DaysInMonth(2100, 2), 28);
  EXPECT_EQ(DaysInMonth(2400, 2), 29);
  EXPECT_EQ(DaysInMonth(2023, 4), 30);
  EXPECT_EQ(DaysInMonth(2023, 12), 31);
  // A month past December yields 0, which no real month has.
  EXPECT_EQ(DaysInMonth(2023, 13), 0);
}

TEST(SystemTime, TheInjectedClockIsTheCurrentTime) {
  // 1234 ticks are about 0.12 ms. The FILETIME reading must include them, while the fields stay at
  // 250 ms.
  const uint64_t ticks = TicksOf(2026, 3, 1, 10, 20, 30, 250) + 1234;
  ScopedFixedClock clock(ticks);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  EXPECT_EQ(FileTimeToTicks(now), ticks);
  SYSTEMTIME fields{};
  GetSystemTime(&fields);
  EXPECT_EQ(fields.wYear, 2026);
  EXPECT_EQ(fields.wMonth, 3);
  EXPECT_EQ(fields.wDay, 1);
  EXPECT_EQ(fields.wDayOfWeek, 0);
  EXPECT_EQ(fields.wSecond, 30);
  EXPECT_EQ(fields.wMilliseconds, 250);
}

TEST(SystemTime, TheRealClockIsAfter2020) {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // No fixed clock is set up here, so only a lower bound can be checked.
  EXPECT_GT(FileTimeToTicks(now), TicksOf(2020, 1, 1));
}

// Runs with the machine zone set to Berlin, restoring TZ afterwards.
class LocalTime : public testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    // Remembers whether TZ existed at all, since an empty TZ is not the same as a missing one.
    had_tz_ = old != nullptr;
    // The text is copied because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    if (had_tz_) old_tz_ = old;
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library read the changed TZ, in case it still holds the earlier zone.
    tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      // Without an earlier TZ the variable has to disappear again, or later tests in this process
      // would keep running in Berlin time.
      unsetenv("TZ");
    }
    tzset();
  }

  static uint64_t ToLocal(uint64_t utc) {
    const FILETIME in = TicksToFileTime(utc);
    FILETIME out{};
    // EXPECT is used because the ASSERT macros return without a value and so cannot be used in a
    // function that returns one.
    EXPECT_EQ(FileTimeToLocalFileTime(&in, &out), S_OK);
    return FileTimeToTicks(out);
  }
  static uint64_t ToUtc(uint64_t local) {
    const FILETIME in = TicksToFileTime(local);
    FILETIME out{};
    EXPECT_EQ(LocalFileTimeToFileTime(&in, &out), S_OK);
    return FileTimeToTicks(out);
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(LocalTime, UsesTheOffsetInForceAtThatInstant) {
  // Winter UTC+1, summer UTC+2; sub-second ticks are kept.
  EXPECT_EQ(ToLocal(TicksOf(2021, 1, 15, 12) + 7), TicksOf(2021, 1, 15, 13) + 7);
  // The offset comes from the converted date and not from the day the test runs: July gives two
  // hours, January one.
  EXPECT_EQ(ToLocal(TicksOf(2021, 7, 15, 12)), TicksOf(2021, 7, 15, 14));
  EXPECT_EQ(ToUtc(TicksOf(2021, 1, 15, 13) + 7), TicksOf(2021, 1, 15, 12) + 7);
  EXPECT_EQ(ToUtc(TicksOf(2021, 7, 15, 14)), TicksOf(2021, 7, 15, 12));
}

TEST_F(LocalTime, DaylightChangesResolveForwardAndToTheFirstOccurrence) {
  // 2021-03-28 02:30 does not exist in Berlin: it moves on to 03:30 (01:30 UTC).
  EXPECT_EQ(ToUtc(TicksOf(2021, 3, 28, 2, 30)), TicksOf(2021, 3, 28, 1, 30));
  // 2021-10-31 02:30 happens twice; the first is 00:30 UTC.
  EXPECT_EQ(ToUtc(TicksOf(2021, 10, 31, 2, 30)), TicksOf(2021, 10, 31, 0, 30));
  // Around the change UTC maps onto the wall clock one to one.
  EXPECT_EQ(ToLocal(TicksOf(2021, 10, 31, 0, 30)), TicksOf(2021, 10, 31, 2, 30));
  // 00:30 and 01:30 UTC both show 02:30 on the wall clock, so converting 01:30 to local time and
  // back would give 00:30.
  EXPECT_EQ(ToLocal(TicksOf(2021, 10, 31, 1, 30)), TicksOf(2021, 10, 31, 2, 30));
}

TEST_F(LocalTime, ResultsBefore1601AreRefused) {
  // Berlin is ahead of UTC, so local midnight on 1601-01-01 would be a UTC time before tick zero,
  // which an unsigned count cannot hold.
  const FILETIME local = TicksToFileTime(0);
  FILETIME utc{};
  EXPECT_EQ(LocalFileTimeToFileTime(&local, &utc), E_INVALIDARG);
  EXPECT_EQ(FileTimeToLocalFileTime(nullptr, &utc), E_INVALIDARG);
}

}  // namespace
