// The tzdata reader against the C library's reading of the same zone files.
#include <gtest/gtest.h>

#include <string>

#include "platform/olson_zone.h"
#include "platform/posix_tz_rule.h"
#include "zone_test_support.h"

namespace {

TEST(OlsonZoneTest, OffsetsAgreeWithTheCLibraryHourByHour) {
  // Zones with northern, southern, half-hour, negative and no daylight time;
  // 2026 lies in the transition lists, 2041 only in the files' closing rules.
  for (const char* id : {"America/New_York", "Australia/Sydney", "Australia/Lord_Howe", "Europe/Dublin",
                         "Africa/Casablanca", "America/Nuuk", "Asia/Kolkata", "Pacific/Chatham"}) {
    OlsonZone zone;
    ASSERT_EQ(zone.Load(id), S_OK) << id;
    const zone_test::LibcZone libc(id);
    for (const int year : {2026, 2041}) {
      const int64_t start = UnixSecondsOfDate(year, 1, 1);
      int mismatches = 0;
      // Steps through every hour of the year, 8760 in each of these two, and stops after three
      // mismatches so a wrong zone does not flood the log.
      for (int64_t at = start; at < UnixSecondsOfDate(year + 1, 1, 1) && mismatches < 3; at += 3600) {
        if (zone.OffsetAt(at) != libc.OffsetAt(at)) {
          ++mismatches;
          ADD_FAILURE() << id << " at " << at << ": " << zone.OffsetAt(at) << " vs " << libc.OffsetAt(at);
        }
      }
    }
  }
}

TEST(OlsonZoneTest, ChangesOfAYearAreTheDaylightChanges) {
  OlsonZone zone;
  ASSERT_EQ(zone.Load("America/New_York"), S_OK);
  const auto changes = zone.ChangesBetween(UnixSecondsOfDate(2026, 1, 1), UnixSecondsOfDate(2027, 1, 1));
  ASSERT_EQ(changes.size(), 2u);
  // Clocks change at 02:00 local time. In March that is still UTC-5, hence 07:00 UTC; in November
  // it is UTC-4, hence 06:00 UTC.
  EXPECT_EQ(changes[0].at, UnixSecondsOfDate(2026, 3, 8) + 7 * 3600);  // 2026-03-08 07:00 UTC
  EXPECT_EQ(changes[0].before, -5 * 3600);
  EXPECT_EQ(changes[0].after, -4 * 3600);
  EXPECT_EQ(changes[1].at, UnixSecondsOfDate(2026, 11, 1) + 6 * 3600);
  EXPECT_EQ(changes[1].after, -5 * 3600);
}

TEST(OlsonZoneTest, RefusesIdsThatLeaveTheZoneFolder) {
  OlsonZone zone;
  // These are refused for their form, not for a missing file: "/etc/localtime" gets the same error
  // whether or not it exists. A well-formed id without a file gets the not-found error below.
  for (const char* id : {"../../etc/passwd", "/etc/localtime", "America/../../etc", "", "Europe/Berlin\n", "a b"}) {
    EXPECT_EQ(zone.Load(id), E_INVALIDARG) << id;
  }
  EXPECT_EQ(zone.Load("Nowhere/Atlantis"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST(OlsonZoneTest, RefusesBytesThatAreNoZoneFile) {
  OlsonZone zone;
  // Begins with the magic and version of a real zone file, so checking those alone would let it
  // through. The second call passes three bytes, less than the magic itself.
  const uint8_t text[] = "TZif2 but not really a zone file at all, far too short";
  EXPECT_EQ(zone.Parse(text, sizeof(text)), E_FAIL);
  EXPECT_EQ(zone.Parse(text, 3), E_FAIL);
}

struct RuleCase {
  const char* text;
  int32_t standard;
  int32_t daylight;
  bool has_daylight;
};

// POSIX counts offsets west of UTC as positive, so the sign flips: "EST5" gives -18000 seconds.
// Daylight time without its own offset is one hour ahead, so "IST-2IDT" gives 7200 and 10800. A
// rule without daylight time reports the standard offset for both. Change times may be negative or
// exceed 24 hours, as in "/-1" and "/26".
TEST(PosixTzRuleTest, ParsesOffsetsAndNames) {
  const RuleCase cases[] = {
      {"EST5EDT,M3.2.0,M11.1.0", -5 * 3600, -4 * 3600, true},
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", -2 * 3600, -3600, true},
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", 37800, 39600, true},
      {"IST-2IDT,M3.4.4/26,M10.5.0", 7200, 10800, true},
      {"<+0545>-5:45", 20700, 20700, false},
      {"UTC0", 0, 0, false},
      {"CET-1CEST,J60/2,J300/3", 3600, 7200, true},
      {"XXX3YYY,0/0,J365/25", -3 * 3600, -2 * 3600, true},
  };
  for (const RuleCase& c : cases) {
    PosixTzRule rule;
    ASSERT_EQ(rule.Parse(c.text), S_OK) << c.text;
    EXPECT_EQ(rule.standard_offset(), c.standard) << c.text;
    EXPECT_EQ(rule.daylight_offset(), c.daylight) << c.text;
    EXPECT_EQ(rule.has_daylight(), c.has_daylight) << c.text;
  }
}

TEST(PosixTzRuleTest, RefusesMalformedRules) {
  // Each text breaks one point of the form, among them a name under three letters, a missing
  // offset, only one change date, month 13, week 6, weekday 7, an unclosed bracket and an offset
  // of 500 hours.
  for (const char* text : {"", "E5", "EST", "EST5EDT,M3.2.0", "EST5EDT,M13.2.0,M11.1.0", "EST5EDT,M3.6.0,M11.1.0",
                           "EST5EDT,M3.2.7,M11.1.0", "<EST5", "EST5EDT,M3.2.0/x,M11.1.0", "EST500"}) {
    PosixTzRule rule;
    EXPECT_EQ(rule.Parse(text), E_FAIL) << text;
  }
}

TEST(PosixTzRuleTest, DatesFollowTheirForms) {
  // Daylight time from day 60 without leap days (1 March) to day 300
  // (27 October), both at 02:00 local standard / 03:00 local daylight.
  PosixTzRule rule;
  ASSERT_EQ(rule.Parse("CET-1CEST,J60/2,J300/3"), S_OK);
  std::vector<ZoneOffsetChange> changes;
  rule.ChangesInYear(2028, &changes);  // a leap year
  ASSERT_EQ(changes.size(), 2u);
  // 02:00 at UTC+1 is 01:00 UTC. The way back is at 03:00 daylight time, UTC+2, which is 01:00 UTC
  // again.
  EXPECT_EQ(changes[0].at, UnixSecondsOfDate(2028, 3, 1) + 3600);
  EXPECT_EQ(changes[1].at, UnixSecondsOfDate(2028, 10, 27) + 3600);
  // The fifth week is the month's last such weekday.
  ASSERT_EQ(rule.Parse("EET-2EEST,M3.5.0/3,M10.5.0/4"), S_OK);
  changes.clear();
  rule.ChangesInYear(2026, &changes);
  ASSERT_EQ(changes.size(), 2u);
  // The Sundays of March 2026 are 1, 8, 15, 22 and 29, so week 5 is the 29th. 03:00 at UTC+2 and,
  // in October, 04:00 at UTC+3 are both 01:00 UTC.
  EXPECT_EQ(changes[0].at, UnixSecondsOfDate(2026, 3, 29) + 3600);
  EXPECT_EQ(changes[1].at, UnixSecondsOfDate(2026, 10, 25) + 3600);
}

TEST(PosixTzRuleTest, DaylightTimeAllYearHasNoChanges) {
  PosixTzRule rule;
  // Daylight time ends on 31 December at 25:00 daylight time, which is 24:00 standard time, the
  // very moment it starts again on day 0. The two changes cancel out, and the offset stays at -3 +
  // 1 = -2 hours.
  ASSERT_EQ(rule.Parse("XXX3YYY,0/0,J365/25"), S_OK);
  std::vector<ZoneOffsetChange> changes;
  rule.ChangesInYear(2026, &changes);
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(rule.OffsetAt(UnixSecondsOfDate(2026, 6, 1)), -2 * 3600);
}

}  // namespace
