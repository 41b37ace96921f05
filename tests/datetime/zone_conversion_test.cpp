/*
 * Checks how DateTime values move between UTC, a named zone and plain dates. The ZoneConversion
 * tests run on two fixed-offset zones that their fixture installs, so the expected values are
 * simple arithmetic. The DefaultZones test stands outside the fixture, because it needs the
 * default conversions and their daylight saving time.
 */
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "utilities/date_time.h"

namespace {

class ZoneConversion : public testing::Test {
 protected:
  // gtest builds a new fixture per test, so the fixed zones go in before the body and come out
  // after it, even when a failed ASSERT leaves the body early.
  ScopedTestZones zones_;
};

TEST_F(ZoneConversion, UtcTimesBecomeWallClockTimesAndDatesStay) {
  DateTime utc;
  ASSERT_EQ(utc.SetRFC3339Internal(u"2020-01-15T23:30:00Z", false), S_OK);
  DateTime berlin;
  ASSERT_EQ(berlin.SetDateTimeOlson(&utc, u"Europe/Berlin"), S_OK);
  EXPECT_EQ(berlin.kind(), DateTime::kZoned);
  // 23:30 UTC plus 60 minutes is 00:30 on the 16th: a zoned value holds the ticks of its wall
  // clock, not of the instant.
  EXPECT_EQ(berlin.value(), TicksOf(2020, 1, 16, 0, 30));
  EXPECT_EQ(Narrow(berlin.zone_id()), "Europe/Berlin");

  DateTime date;
  ASSERT_EQ(date.SetRFC3339Internal(u"2020-01-15", false), S_OK);
  DateTime zoned_date;
  ASSERT_EQ(zoned_date.SetDateTimeOlson(&date, u"America/New_York"), S_OK);
  EXPECT_EQ(zoned_date.kind(), DateTime::kZoned);
  // A date only gains the zone. Shifting its midnight by -300 minutes would give 19:00 on the
  // 14th, a different day.
  EXPECT_EQ(zoned_date.value(), TicksOf(2020, 1, 15));

  // Only unzoned UTC times and dates qualify as sources.
  DateTime again;
  EXPECT_EQ(again.SetDateTimeOlson(&berlin, u"Europe/Berlin"), E_FAIL);
  DateTime floating;
  ASSERT_EQ(floating.SetRFC2445DateTime(u"20200115T100000", nullptr), S_OK);
  EXPECT_EQ(again.SetDateTimeOlson(&floating, u"Europe/Berlin"), E_FAIL);
  EXPECT_EQ(again.SetDateTimeOlson(nullptr, u"Europe/Berlin"), E_INVALIDARG);
  EXPECT_EQ(again.SetDateTimeOlson(&utc, nullptr), E_INVALIDARG);
  // Unknown to the zone tables in this spelling.
  EXPECT_EQ(again.SetDateTimeOlson(&utc, u"europe/berlin"), E_FAIL);
  // The refused calls must leave their target unset, or a later attempt on it would fail with
  // HR_INVALID_STATE, as berlin's does below.
  EXPECT_TRUE(again.unset());
  // berlin was set above, so even valid arguments are refused.
  EXPECT_EQ(berlin.SetDateTimeOlson(&utc, u"Europe/Berlin"), HR_INVALID_STATE);
}

TEST_F(ZoneConversion, LocalDateOfAUtcInstant) {
  DateTime date;
  ASSERT_EQ(date.SetLocalDateFromUTCTime(TicksToFileTime(TicksOf(2020, 1, 16, 3, 0)), u"America/New_York"), S_OK);
  EXPECT_EQ(date.kind(), DateTime::kDateOnly);
  // 03:00 UTC less five hours is 22:00 on the 15th; the time of day is then dropped, which leaves
  // midnight of that date.
  EXPECT_EQ(date.value(), TicksOf(2020, 1, 15));
  EXPECT_EQ(Narrow(date.zone_id()), "");

  DateTime failed;
  EXPECT_EQ(failed.SetLocalDateFromUTCTime(FILETIME{}, nullptr), E_INVALIDARG);
  EXPECT_EQ(failed.SetLocalDateFromUTCTime(FILETIME{}, u"Nowhere/Special"), E_FAIL);
  EXPECT_TRUE(failed.unset());
}

TEST_F(ZoneConversion, BackToUtc) {
  DateTime zoned;
  ASSERT_EQ(zoned.SetRFC2445DateTime(u"20200115T100000", u"America/New_York"), S_OK);
  DateTime utc;
  ASSERT_EQ(zoned.GetUTCDateTime(&utc), S_OK);
  EXPECT_EQ(utc.kind(), DateTime::kUtc);
  // Going back to UTC takes the offset away: 10:00 minus -5 hours is 15:00.
  EXPECT_EQ(utc.value(), TicksOf(2020, 1, 15, 15));
  EXPECT_EQ(Narrow(utc.zone_id()), "");
  CoTaskMemStringW text;
  ASSERT_EQ(utc.GetRFC3339(&text), S_OK);
  EXPECT_EQ(Narrow(text.get()), "2020-01-15T15:00:00.000Z");

  // The out value must be unset.
  EXPECT_EQ(zoned.GetUTCDateTime(&utc), E_INVALIDARG);
  EXPECT_EQ(zoned.GetUTCDateTime(nullptr), E_INVALIDARG);

  // Dates and UTC times are copied; floating times and durations have no UTC.
  DateTime date;
  ASSERT_EQ(date.SetRFC2445Date(u"20200115"), S_OK);
  DateTime date_copy;
  ASSERT_EQ(date.GetUTCDateTime(&date_copy), S_OK);
  EXPECT_EQ(date_copy.kind(), DateTime::kDateOnly);
  EXPECT_EQ(date_copy.value(), TicksOf(2020, 1, 15));

  DateTime floating;
  ASSERT_EQ(floating.SetRFC2445DateTime(u"20200115T100000", nullptr), S_OK);
  DateTime out;
  EXPECT_EQ(floating.GetUTCDateTime(&out), E_FAIL);
  EXPECT_TRUE(out.unset());
}

TEST_F(ZoneConversion, DatesTakeMidnightInTheGivenZone) {
  DateTime date;
  ASSERT_EQ(date.SetRFC2445Date(u"20200115"), S_OK);
  DateTime utc;
  ASSERT_EQ(date.GetDateTimeInUTCTime(u"Europe/Berlin", &utc), S_OK);
  EXPECT_EQ(utc.kind(), DateTime::kUtc);
  // Midnight of the 15th in Berlin is 23:00 UTC on the 14th. Here the date becomes an instant,
  // while GetUTCDateTime keeps it a date.
  EXPECT_EQ(utc.value(), TicksOf(2020, 1, 14, 23));

  // Zoned values use their own zone, not the given one.
  DateTime zoned;
  ASSERT_EQ(zoned.SetRFC2445DateTime(u"20200115T100000", u"America/New_York"), S_OK);
  DateTime zoned_utc;
  ASSERT_EQ(zoned.GetDateTimeInUTCTime(u"Europe/Berlin", &zoned_utc), S_OK);
  // New York's offset gives 15:00; Berlin's would have given 09:00.
  EXPECT_EQ(zoned_utc.value(), TicksOf(2020, 1, 15, 15));

  DateTime floating;
  ASSERT_EQ(floating.SetRFC2445DateTime(u"20200115T100000", nullptr), S_OK);
  DateTime out;
  EXPECT_EQ(floating.GetDateTimeInUTCTime(u"Europe/Berlin", &out), E_FAIL);
  EXPECT_EQ(date.GetDateTimeInUTCTime(nullptr, &out), E_INVALIDARG);
  // utc still holds the result of the first call, so it is refused as a target.
  EXPECT_EQ(date.GetDateTimeInUTCTime(u"Europe/Berlin", &utc), E_INVALIDARG);
}

TEST_F(ZoneConversion, IntoAnotherZone) {
  DateTime new_york;
  ASSERT_EQ(new_york.SetRFC2445DateTime(u"20200115T100000", u"America/New_York"), S_OK);
  DateTime berlin;
  ASSERT_EQ(new_york.GetDateTimeInSpecifiedTimezone(u"Europe/Berlin", &berlin), S_OK);
  EXPECT_EQ(berlin.kind(), DateTime::kZoned);
  // Counted through UTC, 10:00 in New York is 15:00, and one hour more gives 16:00 in Berlin.
  EXPECT_EQ(berlin.value(), TicksOf(2020, 1, 15, 16));
  EXPECT_EQ(Narrow(berlin.zone_id()), "Europe/Berlin");

  DateTime date;
  ASSERT_EQ(date.SetRFC2445Date(u"20200115"), S_OK);
  DateTime zoned_date;
  ASSERT_EQ(date.GetDateTimeInSpecifiedTimezone(u"Europe/Berlin", &zoned_date), S_OK);
  EXPECT_EQ(zoned_date.kind(), DateTime::kZoned);
  EXPECT_EQ(zoned_date.value(), TicksOf(2020, 1, 15));

  DateTime floating;
  ASSERT_EQ(floating.SetRFC2445DateTime(u"20200115T100000", nullptr), S_OK);
  DateTime out;
  // A floating time names no instant, so there is nothing to move into another zone.
  EXPECT_EQ(floating.GetDateTimeInSpecifiedTimezone(u"Europe/Berlin", &out), E_FAIL);
  EXPECT_TRUE(out.unset());
}

TEST(DefaultZones, AreTheWindowsZoneTables) {
  OlsonZoneConversions* zones = GetOlsonZoneConversions();
  // Holds only while no test zones are installed.
  ASSERT_EQ(zones, DefaultOlsonZoneConversions());
  bool valid = false;
  ASSERT_EQ(zones->IsValidOlsonId(u"europe/berlin", &valid), S_OK);
  EXPECT_TRUE(valid);
  ASSERT_EQ(zones->IsValidOlsonId(u"Mars/Olympus_Mons", &valid), S_OK);
  EXPECT_FALSE(valid);
  const FILETIME in = TicksToFileTime(TicksOf(2020, 1, 15, 10));
  FILETIME out{};
  ASSERT_EQ(zones->ConvertFromUTC(u"", &out, in), S_OK);
  EXPECT_EQ(FileTimeToTicks(out), FileTimeToTicks(in));
  ASSERT_EQ(zones->ConvertToUTC(u"Europe/Berlin", &out, in), S_OK);
  EXPECT_EQ(FileTimeToTicks(out), TicksOf(2020, 1, 15, 9));
  // July falls in daylight saving time, when New York is four hours behind UTC, so 16:00 becomes
  // 12:00; a fixed -300 minutes would give 11:00.
  ASSERT_EQ(zones->ConvertFromUTC(u"America/New_York", &out, TicksToFileTime(TicksOf(2020, 7, 4, 16))), S_OK);
  EXPECT_EQ(FileTimeToTicks(out), TicksOf(2020, 7, 4, 12));
  // The loaded tables know ids in their own spelling only.
  EXPECT_EQ(zones->ConvertToUTC(u"europe/berlin", &out, in), E_FAIL);
  EXPECT_EQ(zones->ConvertToUTC(nullptr, &out, in), E_INVALIDARG);

  DateTime zoned;
  ASSERT_EQ(zoned.SetRFC2445DateTime(u"20200115T100000", u"Europe/Berlin"), S_OK);
  DateTime utc;
  ASSERT_EQ(zoned.GetUTCDateTime(&utc), S_OK);
  EXPECT_EQ(utc.value(), TicksOf(2020, 1, 15, 9));
}

}  // namespace
