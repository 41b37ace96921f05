// One-rule conversions and the yearly rules computed from tzdata.
#include <gtest/gtest.h>

#include "platform/olson_zone.h"
#include "platform/time_zone_information.h"
#include "platform/zone_year_rule.h"
#include "zone_test_support.h"

namespace {

using zone_test::At;
using zone_test::RuleDate;
using zone_test::Text;

TIME_ZONE_INFORMATION ZoneOf(const REG_TZI_FORMAT& rule) {
  TIME_ZONE_INFORMATION zone{};
  zone.Bias = rule.Bias;
  zone.StandardBias = rule.StandardBias;
  zone.DaylightBias = rule.DaylightBias;
  zone.StandardDate = rule.StandardDate;
  zone.DaylightDate = rule.DaylightDate;
  return zone;
}

FILETIME FromUtc(const TIME_ZONE_INFORMATION& zone, const FILETIME& utc) {
  SYSTEMTIME in{};
  SYSTEMTIME out{};
  FileTimeToSystemTime(&utc, &in);
  EXPECT_EQ(SystemTimeToTzSpecificLocalTime(&zone, &in, &out), S_OK);
  FILETIME local{};
  SystemTimeToFileTime(&out, &local);
  return local;
}

FILETIME ToUtc(const TIME_ZONE_INFORMATION& zone, const FILETIME& local) {
  SYSTEMTIME in{};
  SYSTEMTIME out{};
  FileTimeToSystemTime(&local, &in);
  EXPECT_EQ(TzSpecificLocalTimeToSystemTime(&zone, &in, &out), S_OK);
  FILETIME utc{};
  SystemTimeToFileTime(&out, &utc);
  return utc;
}

void ExpectDate(const SYSTEMTIME& date, int month, int weekday, int week, int hour, const char* what) {
  EXPECT_EQ(date.wYear, 0) << what;
  EXPECT_EQ(date.wMonth, month) << what;
  EXPECT_EQ(date.wDayOfWeek, weekday) << what;
  EXPECT_EQ(date.wDay, week) << what;
  EXPECT_EQ(date.wHour, hour) << what;
}

TEST(RuleDateTest, FindsTheDayOfARelativeDate) {
  struct Case {
    SYSTEMTIME date;
    int year;
    int day;
  } const cases[] = {
      {RuleDate(3, 0, 2, 2), 2026, 8},    // second Sunday of March
      {RuleDate(10, 0, 5, 3), 2026, 25},  // last Sunday of October
      {RuleDate(3, 6, 5, 23), 2029, 31},  // last Saturday of March, a fifth one
      {RuleDate(2, 0, 5, 0), 2026, 22},   // no fifth Sunday in February 2026
      {RuleDate(4, 0, 1, 3), 2026, 5},
      {RuleDate(3, 0, 0, 2), 2026, 0},  // week 0
      {RuleDate(3, 0, 6, 2), 2026, 0},  // week 6
      {RuleDate(3, 7, 1, 2), 2026, 0},  // weekday 7
      {RuleDate(13, 0, 1, 2), 2026, 0},
      {RuleDate(3, 0, 1, 24), 2026, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RuleDateDayInYear(c.date, c.year), c.day)
        << c.date.wMonth << "/" << c.date.wDayOfWeek << "/" << c.date.wDay;
  }
  SYSTEMTIME absolute = RuleDate(9, 0, 21, 0);
  absolute.wYear = 2010;
  EXPECT_EQ(RuleDateDayInYear(absolute, 2026), 21);
}

TEST(ZoneConversionTest, NorthernDaylightTimeAndItsEdges) {
  const TIME_ZONE_INFORMATION zone = ZoneOf(zone_test::UsRule(300));
  struct Case {
    FILETIME utc;
    FILETIME local;
  } const cases[] = {
      {At(2026, 1, 15, 12, 0, 0), At(2026, 1, 15, 7, 0, 0)},
      {At(2026, 3, 8, 6, 59, 59), At(2026, 3, 8, 1, 59, 59)},
      {At(2026, 3, 8, 7, 0, 0), At(2026, 3, 8, 3, 0, 0)},
      {At(2026, 11, 1, 5, 59, 59), At(2026, 11, 1, 1, 59, 59)},
      {At(2026, 11, 1, 6, 0, 0), At(2026, 11, 1, 1, 0, 0)},
      {At(2031, 7, 4, 16, 0, 0), At(2031, 7, 4, 12, 0, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(FromUtc(zone, c.utc)), Text(c.local)) << Text(c.utc);
  // Back again; the skipped hour reads as standard time and lands after the
  // change, the repeated hour as its first (daylight) occurrence.
  EXPECT_EQ(Text(ToUtc(zone, At(2026, 1, 15, 7, 0, 0))), "2026-01-15 12:00:00");
  EXPECT_EQ(Text(ToUtc(zone, At(2026, 3, 8, 2, 30, 0))), "2026-03-08 07:30:00");
  EXPECT_EQ(Text(ToUtc(zone, At(2026, 3, 8, 3, 0, 0))), "2026-03-08 07:00:00");
  EXPECT_EQ(Text(ToUtc(zone, At(2026, 11, 1, 1, 30, 0))), "2026-11-01 05:30:00");
  EXPECT_EQ(Text(ToUtc(zone, At(2026, 11, 1, 2, 0, 0))), "2026-11-01 07:00:00");
}

TEST(ZoneConversionTest, SouthernZoneIsInDaylightTimeAtNewYear) {
  const TIME_ZONE_INFORMATION zone = ZoneOf(zone_test::Rule(-600, RuleDate(4, 0, 1, 3), RuleDate(10, 0, 1, 2)));
  EXPECT_EQ(Text(FromUtc(zone, At(2026, 1, 1, 0, 0, 0))), "2026-01-01 11:00:00");
  EXPECT_EQ(Text(FromUtc(zone, At(2026, 6, 1, 0, 0, 0))), "2026-06-01 10:00:00");
  EXPECT_EQ(Text(FromUtc(zone, At(2026, 12, 31, 20, 0, 0))), "2027-01-01 07:00:00");
  EXPECT_EQ(Text(ToUtc(zone, At(2026, 1, 1, 11, 0, 0))), "2026-01-01 00:00:00");
}

TEST(ZoneConversionTest, WithoutDaylightTimeOnlyTheBiasCounts) {
  // A daylight bias without a daylight date changes nothing.
  TIME_ZONE_INFORMATION zone = ZoneOf(zone_test::Rule(-330));
  zone.DaylightBias = -60;
  EXPECT_EQ(Text(FromUtc(zone, At(2026, 7, 1, 0, 0, 0))), "2026-07-01 05:30:00");
  EXPECT_EQ(Text(ToUtc(zone, At(2026, 7, 1, 5, 30, 0))), "2026-07-01 00:00:00");
}

TEST(ZoneConversionTest, RefusesFieldsOutOfRange) {
  const TIME_ZONE_INFORMATION zone = ZoneOf(zone_test::UsRule(300));
  SYSTEMTIME bad{};
  bad.wYear = 2026;
  bad.wMonth = 13;
  bad.wDay = 1;
  SYSTEMTIME out{};
  EXPECT_EQ(SystemTimeToTzSpecificLocalTime(&zone, &bad, &out), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(TzSpecificLocalTimeToSystemTime(&zone, &bad, &out), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  TIME_ZONE_INFORMATION broken = zone;
  broken.DaylightDate.wDay = 9;
  SYSTEMTIME good{};
  good.wYear = 2026;
  good.wMonth = 5;
  good.wDay = 1;
  EXPECT_EQ(SystemTimeToTzSpecificLocalTime(&broken, &good, &out), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(SystemTimeToTzSpecificLocalTime(nullptr, &good, &out), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
}

TIME_ZONE_INFORMATION YearRule(const char* id, int year) {
  OlsonZone zone;
  EXPECT_EQ(zone.Load(id), S_OK) << id;
  TIME_ZONE_INFORMATION rule{};
  EXPECT_EQ(GetZoneRuleForYear(zone, year, &rule), S_OK) << id;
  return rule;
}

TEST(ZoneYearRuleTest, RegularDaylightRules) {
  TIME_ZONE_INFORMATION rule = YearRule("America/New_York", 2026);
  EXPECT_EQ(rule.Bias, 300);
  EXPECT_EQ(rule.StandardBias, 0);
  EXPECT_EQ(rule.DaylightBias, -60);
  ExpectDate(rule.DaylightDate, 3, 0, 2, 2, "New York begins");
  ExpectDate(rule.StandardDate, 11, 0, 1, 2, "New York ends");

  rule = YearRule("Australia/Sydney", 2026);
  EXPECT_EQ(rule.Bias, -600);
  ExpectDate(rule.DaylightDate, 10, 0, 1, 2, "Sydney begins");
  ExpectDate(rule.StandardDate, 4, 0, 1, 3, "Sydney ends");

  rule = YearRule("Australia/Lord_Howe", 2026);
  EXPECT_EQ(rule.Bias, -630);
  EXPECT_EQ(rule.DaylightBias, -30);

  rule = YearRule("Asia/Kolkata", 2026);
  EXPECT_EQ(rule.Bias, -330);
  EXPECT_EQ(rule.DaylightBias, 0);
  EXPECT_EQ(rule.DaylightDate.wMonth, 0);
}

TEST(ZoneYearRuleTest, YearsThatMovedStandardTime) {
  // 2011: Moscow moved from +03/+04 to +04 all year in March.
  TIME_ZONE_INFORMATION rule = YearRule("Europe/Moscow", 2011);
  EXPECT_EQ(rule.Bias, -180);
  EXPECT_EQ(rule.DaylightBias, -60);
  ExpectDate(rule.DaylightDate, 3, 0, 5, 2, "Moscow 2011 begins");
  ExpectDate(rule.StandardDate, 12, 6, 5, 23, "Moscow 2011 never ends");
  EXPECT_EQ(rule.StandardDate.wMilliseconds, 999);
  // 2014: back from +04 to +03 in October; the year begins in "daylight" time.
  rule = YearRule("Europe/Moscow", 2014);
  EXPECT_EQ(rule.Bias, -180);
  ExpectDate(rule.DaylightDate, 1, 3, 1, 0, "Moscow 2014 begins with the year");
  ExpectDate(rule.StandardDate, 10, 0, 5, 2, "Moscow 2014 ends");
}

TEST(ZoneYearRuleTest, TheYearsRuleReproducesTheZone) {
  // Each zone's 2026 rule, applied by the one-rule conversion, gives tzdata's
  // wall-clock time at every hour of 2026.
  for (const char* id : {"America/New_York", "Australia/Sydney", "Europe/London", "America/Santiago",
                         "Australia/Lord_Howe", "Africa/Casablanca", "America/Nuuk", "Pacific/Chatham",
                         "America/Havana", "Asia/Tehran"}) {
    OlsonZone olson;
    ASSERT_EQ(olson.Load(id), S_OK) << id;
    const TIME_ZONE_INFORMATION rule = YearRule(id, 2026);
    int mismatches = 0;
    for (int64_t at = UnixSecondsOfDate(2026, 1, 1); at < UnixSecondsOfDate(2027, 1, 1) && mismatches < 3;
         at += 3600) {
      const FILETIME utc = TicksToFileTime((static_cast<uint64_t>(at) * kTicksPerSecond) + kUnixEpochTicks);
      const FILETIME expected =
          TicksToFileTime(FileTimeToTicks(utc) + static_cast<int64_t>(olson.OffsetAt(at)) * kTicksPerSecond);
      if (Text(FromUtc(rule, utc)) != Text(expected)) {
        ++mismatches;
        ADD_FAILURE() << id << " at " << Text(utc) << ": " << Text(FromUtc(rule, utc)) << " vs " << Text(expected);
      }
    }
  }
}

TEST(ZoneYearRuleTest, ChangesAtMidnightTakeTheFormThatHoldsEveryYear) {
  // Cairo: daylight time from the last Friday of April at 00:00, back at
  // 24:00 of the last Thursday of October. Santiago: both changes at 24:00 of
  // the first Saturday (the Sunday on or after the 2nd). Beirut and Havana
  // change at 00:00 of a Sunday, which stays as it is.
  struct Case {
    const char* id;
    SYSTEMTIME daylight;
    SYSTEMTIME standard;
  } const cases[] = {
      {"Africa/Cairo", RuleDate(4, 5, 5, 0), RuleDate(10, 4, 5, 23)},
      {"America/Santiago", RuleDate(9, 6, 1, 23), RuleDate(4, 6, 1, 23)},
      {"Asia/Beirut", RuleDate(3, 0, 5, 0), RuleDate(10, 0, 5, 0)},
      {"America/Havana", RuleDate(3, 0, 2, 0), RuleDate(11, 0, 1, 1)},
  };
  for (const Case& c : cases) {
    for (const int year : {2026, 2029, 2030}) {
      const TIME_ZONE_INFORMATION rule = YearRule(c.id, year);
      const std::string where = std::string(c.id) + " " + std::to_string(year);
      ExpectDate(rule.DaylightDate, c.daylight.wMonth, c.daylight.wDayOfWeek, c.daylight.wDay, c.daylight.wHour,
                 (where + " begins").c_str());
      ExpectDate(rule.StandardDate, c.standard.wMonth, c.standard.wDayOfWeek, c.standard.wDay, c.standard.wHour,
                 (where + " ends").c_str());
      // 23:59:59.999 is the last moment before midnight.
      for (const SYSTEMTIME* date : {&rule.DaylightDate, &rule.StandardDate}) {
        if (date->wHour == 23) {
          EXPECT_EQ(date->wMinute, 59) << where;
          EXPECT_EQ(date->wSecond, 59) << where;
          EXPECT_EQ(date->wMilliseconds, 999) << where;
        } else {
          EXPECT_EQ(date->wMilliseconds, 0) << where;
        }
      }
    }
  }
}

TEST(ZoneYearRuleTest, OneYearsRuleCarriesOnAsTzdataDoesForTenYears) {
  // Zones whose rules stay the same and fit the relative form: the 2026 rule
  // alone must give the same changes (instant and offsets) as the C library's
  // tzdata up to 2035. (Nuuk's "Saturday before the last Sunday" and
  // Jerusalem's "Friday on or after the 23rd" fit no week of the month.)
  for (const char* id : {"Africa/Cairo", "America/Santiago", "Asia/Beirut", "America/Havana", "America/New_York",
                         "Australia/Sydney", "Europe/London", "Australia/Lord_Howe", "Pacific/Chatham",
                         "Pacific/Auckland", "Europe/Chisinau", "Europe/Berlin"}) {
    const TIME_ZONE_INFORMATION rule = YearRule(id, 2026);
    const zone_test::LibcZone libc(id);
    const int64_t from = UnixSecondsOfDate(2026, 1, 1);
    const int64_t to = UnixSecondsOfDate(2036, 1, 1);
    const auto expected = zone_test::FindOffsetChanges([&](int64_t at) { return libc.OffsetAt(at); }, from, to);
    const auto actual =
        zone_test::FindOffsetChanges([&](int64_t at) { return zone_test::RuleOffsetAt(rule, at); }, from, to);
    EXPECT_EQ(expected.size(), 20u) << id;
    EXPECT_EQ(zone_test::CompareChanges(expected, actual), "") << id;
  }
}

TEST(ZoneYearRuleTest, RuleCheckFindsTheYearsARuleDoesNotKeep) {
  OlsonZone cairo;
  ASSERT_EQ(cairo.Load("Africa/Cairo"), S_OK);
  const TIME_ZONE_INFORMATION rule = YearRule("Africa/Cairo", 2026);
  for (int year = 2026; year < 2036; ++year) EXPECT_TRUE(ZoneRuleKeepsYear(cairo, rule, year)) << year;
  // "Last Friday of October at 00:00" is a week early in 2030, when the last
  // Thursday is the 31st.
  TIME_ZONE_INFORMATION day_after = rule;
  day_after.StandardDate = RuleDate(10, 5, 5, 0);
  EXPECT_TRUE(ZoneRuleKeepsYear(cairo, day_after, 2026));
  EXPECT_FALSE(ZoneRuleKeepsYear(cairo, day_after, 2030));
  // Before 2023 Cairo kept no daylight time.
  EXPECT_FALSE(ZoneRuleKeepsYear(cairo, rule, 2020));
  EXPECT_EQ(ZoneChangeCountInYear(cairo, 2020), 0);
  EXPECT_EQ(ZoneChangeCountInYear(cairo, 2026), 2);
  OlsonZone casablanca;
  ASSERT_EQ(casablanca.Load("Africa/Casablanca"), S_OK);
  EXPECT_EQ(ZoneChangeCountInYear(casablanca, 2029), 3);
}

}  // namespace
