/*
 * Tests reading and writing RFC 3339 timestamps through one shared table and a few separate cases.
 * Times with an offset are converted to UTC on the way in, so the offset itself is not kept. The
 * date-only flag instead keeps the written calendar date and ignores the rest. Formatting writes
 * UTC times and plain dates, drops the fraction and refuses the other kinds. The error codes
 * separate malformed text, impossible dates and overlong input.
 */
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "utilities/date_time.h"

namespace {

// One row of the parsing table. date_only is handed to the parser as its second argument, and kind
// and ticks are only read for rows whose result is a success.
struct Rfc3339Case {
  const char16_t* text;
  bool date_only;
  HRESULT result;
  int32_t kind;
  uint64_t ticks;
};

// One tick is 100 ns, so the smallest fraction that can be stored, .0000001, adds exactly 1.
const uint64_t k100ns = 1;

// A fraction counts in ticks of a ten-millionth of a second, so .1 adds 1000000, and twenty nines
// add 9999999 because the rest is cut and not rounded up. Years below 100 gain 2000 (0024 becomes
// 2024), and later years before 1601 become 1601. 00:30 at +01:00 on the first day of 1601 would
// fall before tick zero and is refused. In date-only mode the T must still follow the date, but
// nothing after it is parsed, so "Tnot a time" passes while a space does not.
const Rfc3339Case kCases[] = {
    // Offsets: local time minus the offset is UTC.
    {u"2020-01-15T10:00:00+02:00", false, S_OK, DateTime::kUtc, TicksOf(2020, 1, 15, 8)},
    {u"2020-01-15T10:00:00-05:30", false, S_OK, DateTime::kUtc, TicksOf(2020, 1, 15, 15, 30)},
    {u"2020-01-15T10:00:00+00:00", false, S_OK, DateTime::kUtc, TicksOf(2020, 1, 15, 10)},
    {u"2020-01-15T23:30:00-05:00", false, S_OK, DateTime::kUtc, TicksOf(2020, 1, 16, 4, 30)},
    {u"2020-01-15T10:00:00Z", false, S_OK, DateTime::kUtc, TicksOf(2020, 1, 15, 10)},
    {u"2020-01-15t10:00:00z", false, S_OK, DateTime::kUtc, TicksOf(2020, 1, 15, 10)},
    // Fractions of 1 to 7 digits are kept to 100 ns, further digits dropped.
    {u"2020-01-15T10:00:00.1Z", false, S_OK, DateTime::kUtc, TicksOf(2020, 1, 15, 10) + 1000000},
    {u"2020-01-15T10:00:00.12Z", false, S_OK, DateTime::kUtc, TicksOf(2020, 1, 15, 10) + 1200000},
    {u"2020-01-15T10:00:00.123Z", false, S_OK, DateTime::kUtc, TicksOf(2020, 1, 15, 10) + 1230000},
    {u"2020-01-15T10:00:00.1234Z", false, S_OK, DateTime::kUtc, TicksOf(2020, 1, 15, 10) + 1234000},
    {u"2020-01-15T10:00:00.12345Z", false, S_OK, DateTime::kUtc, TicksOf(2020, 1, 15, 10) + 1234500},
    {u"2020-01-15T10:00:00.123456Z", false, S_OK, DateTime::kUtc, TicksOf(2020, 1, 15, 10) + 1234560},
    {u"2020-01-15T10:00:00.1234567Z", false, S_OK, DateTime::kUtc, TicksOf(2020, 1, 15, 10) + 1234567},
    {u"2020-01-15T10:00:00.0000001Z", false, S_OK, DateTime::kUtc, TicksOf(2020, 1, 15, 10) + k100ns},
    {u"2020-01-15T10:00:00.123456789Z", false, S_OK, DateTime::kUtc, TicksOf(2020, 1, 15, 10) + 1234567},
    {u"2020-01-15T10:00:00.99999999999999999999-01:00", false, S_OK, DateTime::kUtc,
     TicksOf(2020, 1, 15, 11) + 9999999},
    // Long fractions with an offset, as servers send them, fit no matter their length.
    {u"2026-03-01T10:20:30.123456+01:00", false, S_OK, DateTime::kUtc, TicksOf(2026, 3, 1, 9, 20, 30) + 1234560},
    {u"2020-01-15T10:00:00.1234567+02:00", false, S_OK, DateTime::kUtc, TicksOf(2020, 1, 15, 8) + 1234567},
    // A time needs its zone, the "T" and all three fields.
    {u"2020-01-15T10:00:00", false, E_FAIL, 0, 0},
    {u"2020-01-15T10:00:00.123", false, E_FAIL, 0, 0},
    {u"2020-01-15 10:00:00Z", false, E_FAIL, 0, 0},
    {u"2020-01-15T10:00Z", false, E_FAIL, 0, 0},
    {u"2020-01-15T", false, E_FAIL, 0, 0},
    {u"2020-01-15T10:00:00+0200", false, E_FAIL, 0, 0},
    {u"2020-01-15T10:00:00+24:00", false, E_FAIL, 0, 0},
    {u"2020-01-15T10:00:00+02:60", false, E_FAIL, 0, 0},
    {u"2020-1-15", false, E_FAIL, 0, 0},
    {u"2020-01-15x", false, E_FAIL, 0, 0},
    {u"", false, E_FAIL, 0, 0},
    // Fields outside the calendar.
    {u"2021-02-29", false, E_INVALIDARG, 0, 0},
    {u"2020-01-15T25:00:00Z", false, E_INVALIDARG, 0, 0},
    {u"1601-01-01T00:30:00+01:00", false, E_INVALIDARG, 0, 0},
    // Too long for reasons other than a fraction.
    {u"2020-01-15T10:00:00+02:00      ", false, HR_INSUFFICIENT_BUFFER, 0, 0},
    // Dates, and years before 1601.
    {u"2020-01-15", false, S_OK, DateTime::kDateOnly, TicksOf(2020, 1, 15)},
    {u"0024-05-01", false, S_OK, DateTime::kDateOnly, TicksOf(2024, 5, 1)},
    {u"0099-05-01", false, S_OK, DateTime::kDateOnly, TicksOf(2099, 5, 1)},
    {u"0100-05-01", false, S_OK, DateTime::kDateOnly, TicksOf(1601, 5, 1)},
    {u"1500-05-01", false, S_OK, DateTime::kDateOnly, TicksOf(1601, 5, 1)},
    {u"0024-05-01T10:00:00Z", false, S_OK, DateTime::kUtc, TicksOf(2024, 5, 1, 10)},
    // Date only: the written date, whatever the time and zone say.
    {u"2020-01-15T23:30:00-05:00", true, S_OK, DateTime::kDateOnly, TicksOf(2020, 1, 15)},
    {u"2020-01-15T23:30:00.123456789-05:00", true, S_OK, DateTime::kDateOnly, TicksOf(2020, 1, 15)},
    {u"2020-01-15Tnot a time", true, S_OK, DateTime::kDateOnly, TicksOf(2020, 1, 15)},
    {u"2020-01-15", true, S_OK, DateTime::kDateOnly, TicksOf(2020, 1, 15)},
    {u"2020-01-15 23:30", true, E_FAIL, 0, 0},
};

TEST(Rfc3339, ParsesTheTable) {
  for (const Rfc3339Case& c : kCases) {
    // The trace names the text and the mode, since some texts occur in both modes with different
    // results.
    SCOPED_TRACE(Narrow(c.text) + (c.date_only ? " (date only)" : ""));
    DateTime value;
    ASSERT_EQ(value.SetRFC3339Internal(c.text, c.date_only), c.result);
    if (FAILED(c.result)) {
      // A text that fails late, for example in its offset, must not leave the date it had already
      // read in the value.
      EXPECT_TRUE(value.unset());
      continue;
    }
    EXPECT_FALSE(value.unset());
    EXPECT_EQ(value.kind(), c.kind);
    EXPECT_EQ(value.value(), c.ticks);
  }
}

TEST(Rfc3339, FormatsUtcWithZeroMillisecondsAndDatesPlain) {
  struct Case {
    const char16_t* text;
    const char16_t* formatted;
  };
  // The fraction is cut and not rounded: 10:20:30.999999 at +01:00 becomes 09:20:30.000Z and not
  // 09:20:31. Parsing the output again therefore gives the time to the whole second only.
  const Case cases[] = {
      {u"2020-01-15T10:00:00+02:00", u"2020-01-15T08:00:00.000Z"},
      {u"2020-01-15T10:00:00.123Z", u"2020-01-15T10:00:00.000Z"},
      {u"2026-03-01T10:20:30.999999+01:00", u"2026-03-01T09:20:30.000Z"},
      {u"2020-01-15", u"2020-01-15"},
      {u"0024-05-01", u"2024-05-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    DateTime value;
    ASSERT_EQ(value.SetRFC3339Internal(c.text, false), S_OK);
    CoTaskMemStringW text;
    ASSERT_EQ(value.GetRFC3339(&text), S_OK);
    EXPECT_EQ(Narrow(text.get()), Narrow(c.formatted));
  }
}

TEST(Rfc3339, AnUnsetValueFormatsAs1601AndOtherKindsFail) {
  DateTime unset;
  CoTaskMemStringW text;
  // An unset value has the kind kUtc and zero ticks, which is the first instant of 1601. Callers
  // who do not want that text have to check unset() first.
  ASSERT_EQ(unset.GetRFC3339(&text), S_OK);
  EXPECT_EQ(Narrow(text.get()), "1601-01-01T00:00:00.000Z");

  DateTime floating;
  // A floating time has no known relation to UTC, so neither a Z nor an offset could be written
  // for it. The string still holds the 1601 text at this point, which makes the null check below
  // meaningful.
  ASSERT_EQ(floating.SetRFC2445DateTime(u"20200115T100000", nullptr), S_OK);
  EXPECT_EQ(floating.GetRFC3339(&text), E_FAIL);
  EXPECT_TRUE(text.IsNull());  // cleared on entry

  DateTime duration;
  // A duration is not a point in time and is refused in the same way.
  ASSERT_EQ(duration.SetRelativeTime(nullptr, u"2", nullptr), S_OK);
  EXPECT_EQ(duration.GetRFC3339(&text), E_FAIL);
}

TEST(Rfc3339, RefusesNullTextsAndSetValues) {
  DateTime value;
  EXPECT_EQ(value.SetRFC3339Internal(nullptr, false), E_INVALIDARG);
  ASSERT_EQ(value.SetRFC3339Internal(u"2020-01-15T10:00:00Z", false), S_OK);
  // The second text is valid, so the refusal is due to the filled value alone, and the first time
  // must survive it.
  EXPECT_EQ(value.SetRFC3339Internal(u"2021-01-15T10:00:00Z", false), HR_INVALID_STATE);
  EXPECT_EQ(value.value(), TicksOf(2020, 1, 15, 10));
  value.Reset();
  EXPECT_TRUE(value.unset());
  // After Reset the value may also take another kind, here a date where a UTC time was before.
  ASSERT_EQ(value.SetRFC3339Internal(u"2021-01-15", false), S_OK);
  EXPECT_EQ(value.kind(), DateTime::kDateOnly);
}

}  // namespace
