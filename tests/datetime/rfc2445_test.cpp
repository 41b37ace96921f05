/*
 * Covers the iCalendar text form of DateTime, both parsing and formatting. The shape of the text,
 * together with an optional TZID, decides the kind: date only, UTC, floating or zoned. Formatting
 * reverses this except for the zone, which has to be fetched by a separate call. Failing parses
 * are also checked for leaving the value unset.
 */
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "utilities/date_time.h"

namespace {

// The test zones are a fixture member, so they exist before a test body starts and last until it
// ends.
class Rfc2445 : public testing::Test {
 protected:
  ScopedTestZones zones_;
};

TEST_F(Rfc2445, ParsesDatesTimesAndZones) {
  struct Case {
    const char16_t* text;
    const char16_t* tzid;
    HRESULT result;
    int32_t kind;
    uint64_t ticks;
    const char16_t* zone;
  };
  // A final Z means UTC and eight digits mean a date, and in both cases a given TZID is ignored.
  // Without the Z, a null or empty TZID gives a floating time and a known one a zoned time. The
  // ticks hold the written 10:00 in all three time kinds, with no shift to UTC. Zone lookup
  // ignores case but the id is stored as written. Broken shapes give E_FAIL, while impossible
  // dates such as 20210229 or hour 24 give E_INVALIDARG.
  const Case cases[] = {
      {u"20200115", nullptr, S_OK, DateTime::kDateOnly, TicksOf(2020, 1, 15), nullptr},
      {u"20200115", u"Europe/Berlin", S_OK, DateTime::kDateOnly, TicksOf(2020, 1, 15), nullptr},
      {u"20200115T100000Z", nullptr, S_OK, DateTime::kUtc, TicksOf(2020, 1, 15, 10), nullptr},
      {u"20200115t100000z", u"Europe/Berlin", S_OK, DateTime::kUtc, TicksOf(2020, 1, 15, 10), nullptr},
      {u"20200115T100000", nullptr, S_OK, DateTime::kFloating, TicksOf(2020, 1, 15, 10), nullptr},
      {u"20200115T100000", u"", S_OK, DateTime::kFloating, TicksOf(2020, 1, 15, 10), nullptr},
      {u"20200115T100000", u"Europe/Berlin", S_OK, DateTime::kZoned, TicksOf(2020, 1, 15, 10), u"Europe/Berlin"},
      {u"20200115T100000", u"europe/berlin", S_OK, DateTime::kZoned, TicksOf(2020, 1, 15, 10), u"europe/berlin"},
      {u"20200115T100000", u"Mars/Olympus_Mons", E_FAIL, 0, 0, nullptr},
      {u"2020011", nullptr, E_FAIL, 0, 0, nullptr},
      {u"", nullptr, E_FAIL, 0, 0, nullptr},
      {u"20200115X100000", nullptr, E_FAIL, 0, 0, nullptr},
      {u"20200115T1000", nullptr, E_FAIL, 0, 0, nullptr},
      {u"20200115T100000X", nullptr, E_FAIL, 0, 0, nullptr},
      {u"20200115T100000ZZ", nullptr, E_INVALIDARG, 0, 0, nullptr},
      {u"20210229", nullptr, E_INVALIDARG, 0, 0, nullptr},
      {u"20200115T240000Z", nullptr, E_INVALIDARG, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text) + " TZID " + (c.tzid != nullptr ? Narrow(c.tzid) : "none"));
    DateTime value;
    ASSERT_EQ(value.SetRFC2445DateTime(c.text, c.tzid), c.result);
    if (FAILED(c.result)) {
      EXPECT_TRUE(value.unset());
      continue;
    }
    EXPECT_EQ(value.kind(), c.kind);
    EXPECT_EQ(value.value(), c.ticks);
    if (c.zone != nullptr) {
      EXPECT_EQ(Narrow(value.zone_id()), Narrow(c.zone));
    } else {
      // Kinds without a zone report an empty id.
      EXPECT_EQ(Narrow(value.zone_id()), "");
    }
  }
}

TEST_F(Rfc2445, ReadsNoFurtherThanTheGivenLength) {
  // Part of a longer line, not terminated where the value ends.
  const char16_t line[] = u"DTSTART:20200115T100000;X";
  DateTime value;
  // Skipping 8 characters passes "DTSTART:", and the next 15 are exactly the date, the T and the
  // time. The semicolon behind them must not be looked at, or the parse would see a longer text.
  ASSERT_EQ(value.SetRFC2445DateTime(line + 8, 15, nullptr), S_OK);
  EXPECT_EQ(value.kind(), DateTime::kFloating);
  EXPECT_EQ(value.value(), TicksOf(2020, 1, 15, 10));

  // A longer length than 16 is a local time when the fields hold.
  DateTime longer;
  // Length 17 takes in the ";X" as well, and the TZID still applies because no Z ends the time.
  ASSERT_EQ(longer.SetRFC2445DateTime(line + 8, 17, u"America/New_York"), S_OK);
  EXPECT_EQ(longer.kind(), DateTime::kZoned);

  DateTime date;
  // With length 8 only the digits of the date count, although a T and a time follow in the buffer.
  ASSERT_EQ(date.SetRFC2445DateTime(line + 8, 8, nullptr), S_OK);
  EXPECT_EQ(date.kind(), DateTime::kDateOnly);
  EXPECT_EQ(date.SetRFC2445DateTime(line + 8, 8, nullptr), HR_INVALID_STATE);
  // The value is already set here, yet the null text decides the error code.
  EXPECT_EQ(date.SetRFC2445DateTime(nullptr, 8, nullptr), E_INVALIDARG);
}

TEST_F(Rfc2445, DateFormRefusesTimesAndResets) {
  DateTime value;
  ASSERT_EQ(value.SetRFC2445Date(u"20200229"), S_OK);
  EXPECT_EQ(value.kind(), DateTime::kDateOnly);
  EXPECT_EQ(value.value(), TicksOf(2020, 2, 29));

  DateTime time;
  // The text is a valid UTC time, but this setter accepts dates only. The value must end up unset
  // with zero ticks, with nothing of the parsed time remaining.
  EXPECT_EQ(time.SetRFC2445Date(u"20200229T101010Z"), E_FAIL);
  EXPECT_TRUE(time.unset());
  EXPECT_EQ(time.value(), 0u);
  EXPECT_EQ(time.SetRFC2445Date(u"2020"), E_FAIL);
}

TEST_F(Rfc2445, FormatsEachKindAndAppendsTheZoneSeparately) {
  struct Case {
    const char16_t* text;
    const char16_t* tzid;
    const char16_t* formatted;
  };
  // Only UTC gets a trailing Z. Zoned and floating times format identically, so a caller who needs
  // the zone must write it with AppendTimeZone.
  const Case cases[] = {
      {u"20200115T100000Z", nullptr, u"20200115T100000Z"},
      {u"20200115T100000", nullptr, u"20200115T100000"},
      {u"20200115T100000", u"Europe/Berlin", u"20200115T100000"},
      {u"20200115", nullptr, u"20200115"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    DateTime value;
    ASSERT_EQ(value.SetRFC2445DateTime(c.text, c.tzid), S_OK);
    CoTaskMemStringW text;
    ASSERT_EQ(value.GetRFC2445(&text), S_OK);
    EXPECT_EQ(Narrow(text.get()), Narrow(c.formatted));
    // Assign replaces the formatted text with a prefix, so the next check shows that appending
    // keeps what is already there.
    ASSERT_EQ(text.Assign(u"DTSTART:"), S_OK);
    ASSERT_EQ(value.AppendRFC2445(&text), S_OK);
    EXPECT_EQ(Narrow(text.get()), "DTSTART:" + Narrow(c.formatted));
  }

  DateTime zoned;
  ASSERT_EQ(zoned.SetRFC2445DateTime(u"20200115T100000", u"Europe/Berlin"), S_OK);
  CoTaskMemStringW text;
  ASSERT_EQ(text.Assign(u"TZID="), S_OK);
  ASSERT_EQ(zoned.AppendTimeZone(&text), S_OK);
  EXPECT_EQ(Narrow(text.get()), "TZID=Europe/Berlin");

  DateTime utc;
  ASSERT_EQ(utc.SetRFC2445DateTime(u"20200115T100000Z", nullptr), S_OK);
  // A UTC value has no zone id to append, so the call fails instead of adding nothing.
  EXPECT_EQ(utc.AppendTimeZone(&text), E_FAIL);
  CoTaskMemStringW fresh;
  ASSERT_EQ(utc.AppendRFC2445(&fresh), S_OK);  // appending to no string starts one
  EXPECT_EQ(Narrow(fresh.get()), "20200115T100000Z");

  DateTime duration;
  ASSERT_EQ(duration.SetRelativeTime(u"1", nullptr, nullptr), S_OK);
  // Durations have no date text in this format, so a relative value is refused.
  EXPECT_EQ(duration.GetRFC2445(&fresh), E_FAIL);
}

}  // namespace
