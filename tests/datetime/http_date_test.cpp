/*
 * Feeds HTTP date header texts to SetRFC850 and checks the resulting UTC ticks or the refusal. The
 * accepted form has a comma after the weekday, a two-digit day, a month name, a four-digit year
 * and GMT. A text that breaks this form gives E_FAIL, and one that fits but names an impossible
 * time gives E_INVALIDARG.
 */
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "utilities/date_time.h"

namespace {

TEST(HttpDate, ParsesTheDateHeaderForm) {
  struct Case {
    const char16_t* text;
    HRESULT result;
    uint64_t ticks;
  };
  // The weekday is not compared with the date, letter case is ignored and text after GMT is
  // skipped. Years 2001 and 2999 pass, 2000 and 3000 do not.
  const Case cases[] = {
      {u"Sun, 06 Nov 2016 08:49:37 GMT", S_OK, TicksOf(2016, 11, 6, 8, 49, 37)},
      {u"Sun, 06 Nov 2016 08:49:37 gmt", S_OK, TicksOf(2016, 11, 6, 8, 49, 37)},
      {u"Xyz, 06 nOV 2016 08:49:37 GMT", S_OK, TicksOf(2016, 11, 6, 8, 49, 37)},
      {u"Tue, 31 Dec 2999 23:59:59 GMT trailing", S_OK, TicksOf(2999, 12, 31, 23, 59, 59)},
      {u"Mon, 01 Jan 2001 00:00:00 GMT", S_OK, TicksOf(2001, 1, 1)},
      {u"Sat, 01 Jan 2000 00:00:00 GMT", E_FAIL, 0},
      {u"Wed, 01 Jan 3000 00:00:00 GMT", E_FAIL, 0},
      {u"Sun, 6 Nov 2016 08:49:37 GMT", E_FAIL, 0},
      {u"Sun, 00 Nov 2016 08:49:37 GMT", E_FAIL, 0},
      {u"Sun, 32 Nov 2016 08:49:37 GMT", E_FAIL, 0},
      {u"Sun, 06 Nox 2016 08:49:37 GMT", E_FAIL, 0},
      {u"Sun, 06 Nov 2016 08:49:37 UTC", E_FAIL, 0},
      {u"Sun, 06 Nov 2016 08:49:37", E_FAIL, 0},
      {u"Sun 06 Nov 2016 08:49:37 GMT", E_FAIL, 0},
      {u"Sunday, 06-Nov-16 08:49:37 GMT", E_FAIL, 0},
      {u"", E_FAIL, 0},
      // The form holds but the calendar does not.
      {u"Sun, 31 Nov 2016 08:49:37 GMT", E_INVALIDARG, 0},
      {u"Sun, 06 Nov 2016 24:49:37 GMT", E_INVALIDARG, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    DateTime value;
    ASSERT_EQ(value.SetRFC850(c.text), c.result);
    if (FAILED(c.result)) {
      // A failed parse must leave the value free for another attempt.
      EXPECT_TRUE(value.unset());
      continue;
    }
    EXPECT_EQ(value.kind(), DateTime::kUtc);
    EXPECT_EQ(value.value(), c.ticks);
  }
}

TEST(HttpDate, RefusesNullAndSetValues) {
  DateTime value;
  EXPECT_EQ(value.SetRFC850(nullptr), E_INVALIDARG);
  ASSERT_EQ(value.SetRFC850(u"Sun, 06 Nov 2016 08:49:37 GMT"), S_OK);
  EXPECT_EQ(value.SetRFC850(u"Sun, 06 Nov 2016 08:49:38 GMT"), HR_INVALID_STATE);
}

}  // namespace
