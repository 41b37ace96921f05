// Translation between the Outlook pattern and the RFC 2445 rule in both
// directions: the published sample blobs, the shapes Outlook can and cannot
// hold, and the corrected cases (days 29 and 30, all-day ends, periods, long
// counts).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/code_page.h"
#include "recurrence_test_support.h"
#include "rrule_test_support.h"
#include "support/temp_folder.h"
#include "support/trace_capture.h"
#include "sync/calendar/recurrence/outlook_version.h"

namespace {

// Builds the rule from the pattern and returns its RRULE line. *hr holds the result of building
// the rule only: a failure of GetRRule shows as an empty string, and a failure of
// GetVDataRecurrenceString leaves *vdata as it was.
std::string RuleOfPattern(const OutlookRecurrencePattern& pattern, HRESULT* hr, std::string* vdata = nullptr) {
  VCalRecurrencePattern* created = nullptr;
  *hr = VCalRecurrencePattern::CreateInstance(&pattern, &created);
  // Takes ownership before the result is checked, so that the early return below needs no cleanup
  // of its own.
  OwnedPtr<VCalRecurrencePattern> rule(created);
  if (FAILED(*hr)) return "";
  if (vdata != nullptr) {
    CoTaskMemStringW text;
    if (SUCCEEDED(rule->GetVDataRecurrenceString(&text))) *vdata = Narrow(text);
  }
  return RRuleOf(*rule);
}

// Reads each sample blob and compares both the single RRULE line and the full text with DTSTART
// and DTEND. The weekly sample ends by count, the daily one by date, where UNTIL is the start of
// the last instance: every third day from 7 April reaches 4 May as the tenth. The text expected
// for the daily sample has no EXDATE line.
TEST(RRuleTranslationTest, PublishedSamplesGiveTheirRules) {
  const struct {
    const char* fixture;
    const char* rrule;
    const char* vdata;
  } cases[] = {
      {"recurrence_weekly", "RRULE:FREQ=WEEKLY;INTERVAL=1;COUNT=12;BYDAY=MO,TH,FR",
       "DTSTART;TZID=Etc/UTC:20070326T100000\r\nDTEND;TZID=Etc/UTC:20070326T103000\r\n"
       "RRULE:FREQ=WEEKLY;INTERVAL=1;COUNT=12;BYDAY=MO,TH,FR"},
      {"recurrence_daily_deleted", "RRULE:FREQ=DAILY;INTERVAL=3;UNTIL=20110504T080000Z",
       "DTSTART;TZID=Etc/UTC:20110407T080000\r\nDTEND;TZID=Etc/UTC:20110407T083000\r\n"
       "RRULE:FREQ=DAILY;INTERVAL=3;UNTIL=20110504T080000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    OwnedPtr<OutlookRecurrencePattern> pattern;
    ASSERT_EQ(ParseBlob(LoadFixture(c.fixture), &pattern), S_OK);
    HRESULT hr = E_FAIL;
    std::string vdata;
    EXPECT_EQ(RuleOfPattern(*pattern, &hr, &vdata), c.rrule);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(vdata, c.vdata);
  }
}

// The opposite direction, compared byte for byte. Here the daily sample needs its EXDATE line: 19
// and 22 April are the fifth and sixth starts of the series, and the blob would differ without
// them.
TEST(RRuleTranslationTest, RulesOfTheSamplesGiveTheirBlobs) {
  const struct {
    const char* fixture;
    const char* text;
    size_t writer_version2_offset;
    uint32_t recurrence_type;
  } cases[] = {
      {"recurrence_weekly",
       "DTSTART;TZID=Etc/UTC:20070326T100000\r\nDTEND;TZID=Etc/UTC:20070326T103000\r\n"
       "RRULE:FREQ=WEEKLY;INTERVAL=1;COUNT=12;BYDAY=MO,TH,FR\r\n",
       58, 2},
      {"recurrence_daily_deleted",
       "DTSTART;TZID=Etc/UTC:20110407T080000\r\nDTEND;TZID=Etc/UTC:20110407T083000\r\n"
       "RRULE:FREQ=DAILY;INTERVAL=3;UNTIL=20110504T080000Z\r\n"
       "EXDATE;TZID=Etc/UTC:20110419T080000,20110422T080000\r\n",
       62, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    OwnedPtr<OutlookRecurrencePattern> pattern;
    ASSERT_EQ(PatternOfText(Utf8ToUtf16(c.text), &pattern), S_OK);
    EXPECT_EQ(pattern->recurrence_type, c.recurrence_type);
    EXPECT_FALSE(pattern->lossy);
    Bytes expected = LoadFixture(c.fixture);
    // The expected bytes take the version value that WriteBlob is to emit, at an offset given for
    // each fixture. The other bytes must match the fixture as loaded.
    PutUInt32(&expected, c.writer_version2_offset, kRecurWriterVersion2);
    EXPECT_EQ(ToHex(WriteBlob(*pattern)), ToHex(expected));
  }
}

// One rule translated into a pattern: the code, the fields that matter for
// the case, the lossy flag and a warning.
struct RuleCase {
  const char* name;
  const char* dtstart;
  const char* dtend;
  const char* rrule;
  HRESULT expected;
  // The values from here on describe a successful translation. Rows that expect a failure can
  // leave them out, or fill them with zeros to reach the warning at the end.
  uint32_t pattern_type = 0;
  uint32_t period = 0;
  uint32_t mask = 0;  // weekly or nth mask
  uint32_t nth = 0;
  uint32_t day_of_month = 0;
  // Zero means that the start date is not compared. The two optional fields below do the same with
  // nullopt, since zero would be a real expectation there.
  uint32_t start_date = 0;
  std::optional<uint32_t> end_date = std::nullopt;
  std::optional<uint32_t> occurrence_count = std::nullopt;
  bool lossy = false;
  const char* warning = "";
};

// Translates one row and compares only what its pattern type uses. An ASSERT that fails here
// leaves this function but not the caller's loop, so the remaining rows still run.
void CheckRuleCase(const RuleCase& c, TraceCapture* trace) {
  SCOPED_TRACE(c.name);
  OwnedPtr<OutlookRecurrencePattern> pattern;
  ASSERT_EQ(PatternOfText(RuleText(c.dtstart, c.dtend, c.rrule), &pattern), c.expected);
  // Looked up before the failure branch, because refused rules can name the warning they must log
  // as well.
  if (*c.warning != '\0') {
    EXPECT_FALSE(trace->LinesWith(c.warning).empty()) << c.warning;
  }
  if (FAILED(c.expected)) {
    // Holds because PatternOfText empties its result first and a refused rule must not hand out a
    // pattern.
    EXPECT_FALSE(pattern);
    return;
  }
  EXPECT_EQ(pattern->pattern_type, c.pattern_type);
  EXPECT_EQ(pattern->period, c.period);
  // The mask column serves two fields, and the pattern type decides which one is compared. Bits
  // run from Sunday as 1 to Saturday as 64, so Monday to Friday is 2+4+8+16+32 = 62.
  if (c.pattern_type == kPatternTypeWeek) {
    EXPECT_EQ(pattern->weekly_day_mask, c.mask);
  }
  if (c.pattern_type == kPatternTypeMonthNth) {
    EXPECT_EQ(pattern->nth_weekday_mask, c.mask);
    EXPECT_EQ(pattern->nth, c.nth);
  }
  if (c.pattern_type == kPatternTypeMonth) {
    EXPECT_EQ(pattern->day_of_month, c.day_of_month);
  }
  if (c.start_date != 0) {
    EXPECT_EQ(pattern->start_date, c.start_date);
  }
  if (c.end_date) {
    EXPECT_EQ(pattern->end_date, *c.end_date);
  }
  if (c.occurrence_count) {
    EXPECT_EQ(pattern->occurrence_count, *c.occurrence_count);
  }
  EXPECT_EQ(pattern->lossy, c.lossy);
}

// 4 January 2021 is a Monday, which is why a weekly rule without BYDAY is expected to give mask 2.
constexpr char kMonday9[] = "DTSTART:20210104T090000Z";
constexpr char kMonday10[] = "DTEND:20210104T100000Z";

// Pins which rules become a pattern, which are refused, and which are accepted with the lossy
// flag. The flag marks a pattern whose instances differ from the rule's. For BYDAY=5FR with
// COUNT=4 the pattern takes the last Friday of each month, so it ends on 30 April 2021 after 29
// January, 26 February and 26 March, while a strict fifth Friday would skip February and March.
TEST(RRuleTranslationTest, RuleShapes) {
  TempFolder folder;
  TraceCapture trace;
  ASSERT_TRUE(trace.Start(folder.path()));
  // The period unit depends on the type: minutes for daily patterns (999 days is 999 * 1440),
  // weeks for weekly ones, months for the rest, so a yearly rule gives 12. An nth of 5 means the
  // last one. A DTSTART that the rule itself does not produce sets lossy, and in the monthly and
  // yearly rows it also moves the start: BYMONTHDAY=15 from 20 April starts on 15 May.
  const RuleCase cases[] = {
      {"weekdays daily", kMonday9, kMonday10, "RRULE:FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR", S_OK, kPatternTypeWeek, 1, 62},
      {"all days daily", kMonday9, kMonday10, "RRULE:FREQ=DAILY;BYDAY=SU,MO,TU,WE,TH,FR,SA", S_OK, kPatternTypeDay,
       1440},
      {"every other day on Monday", kMonday9, kMonday10, "RRULE:FREQ=DAILY;INTERVAL=2;BYDAY=MO", E_FAIL},
      {"daily 1000", kMonday9, kMonday10, "RRULE:FREQ=DAILY;INTERVAL=1000", E_FAIL},
      {"daily 999", kMonday9, kMonday10, "RRULE:FREQ=DAILY;INTERVAL=999", S_OK, kPatternTypeDay, 999 * 1440},
      {"weekly 100", kMonday9, kMonday10, "RRULE:FREQ=WEEKLY;INTERVAL=100", E_FAIL},
      {"hourly", kMonday9, kMonday10, "RRULE:FREQ=HOURLY", E_FAIL},
      {"weekly without BYDAY", kMonday9, kMonday10, "RRULE:FREQ=WEEKLY", S_OK, kPatternTypeWeek, 1, 2},
      {"second Tuesday", "DTSTART:20210112T090000Z", "DTEND:20210112T100000Z", "RRULE:FREQ=MONTHLY;BYDAY=2TU", S_OK, kPatternTypeMonthNth, 1, 4, 2},
      {"last Tuesday", "DTSTART:20210126T090000Z", "DTEND:20210126T100000Z", "RRULE:FREQ=MONTHLY;BYDAY=TU;BYSETPOS=-1", S_OK, kPatternTypeMonthNth,
       1, 4, 5},
      {"last weekday", "DTSTART:20210129T090000Z", "DTEND:20210129T100000Z",
       "RRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", S_OK,
       kPatternTypeMonthNth, 1, 62, 5},
      {"Tuesday monthly", kMonday9, kMonday10, "RRULE:FREQ=MONTHLY;BYDAY=TU", E_FAIL},
      {"ordinal and BYSETPOS", kMonday9, kMonday10, "RRULE:FREQ=MONTHLY;BYDAY=2TU;BYSETPOS=1", E_FAIL},
      {"fifth Friday", "DTSTART:20210129T090000Z", "DTEND:20210129T100000Z", "RRULE:FREQ=MONTHLY;BYDAY=5FR;COUNT=4",
       S_OK, kPatternTypeMonthNth, 1, 32, 5, 0, Minutes(2021, 1, 29), Minutes(2021, 4, 30), 4u, true,
       "Recurence on the 5th xxxday of month. Translating to the last xxxday."},
      {"last day", "DTSTART:20210410T090000Z", "DTEND:20210410T100000Z", "RRULE:FREQ=MONTHLY;BYMONTHDAY=-1", S_OK,
       kPatternTypeMonth, 1, 0, 0, 31, Minutes(2021, 4, 30), std::nullopt, std::nullopt, true},
      {"15th after the 20th", "DTSTART:20210420T090000Z", "DTEND:20210420T100000Z",
       "RRULE:FREQ=MONTHLY;BYMONTHDAY=15", S_OK, kPatternTypeMonth, 1, 0, 0, 15, Minutes(2021, 5, 15), std::nullopt, std::nullopt, true},
      {"BYMONTHDAY -2", kMonday9, kMonday10, "RRULE:FREQ=MONTHLY;BYMONTHDAY=-2", E_FAIL},
      {"March from May", "DTSTART:20210510T090000Z", "DTEND:20210510T100000Z", "RRULE:FREQ=YEARLY;BYMONTH=3", S_OK,
       kPatternTypeMonth, 12, 0, 0, 10, Minutes(2022, 3, 10), std::nullopt, std::nullopt, true},
      {"February from 31 January", "DTSTART:20210131T090000Z", "DTEND:20210131T100000Z",
       "RRULE:FREQ=YEARLY;BYMONTH=2", E_INVALIDARG},
      {"31st from April", "DTSTART:20210410T090000Z", "DTEND:20210410T100000Z", "RRULE:FREQ=MONTHLY;BYMONTHDAY=31",
       E_INVALIDARG},
      // Days that some months lack: the rule skips those months, a pattern
      // would move onto their last day.
      {"31st monthly", "DTSTART:20210131T090000Z", "DTEND:20210131T100000Z", "RRULE:FREQ=MONTHLY;BYMONTHDAY=31",
       E_FAIL, 0, 0, 0, 0, 0, 0, std::nullopt, std::nullopt, false, "skips the months without that day"},
      {"30th monthly", "DTSTART:20210130T090000Z", "DTEND:20210130T100000Z", "RRULE:FREQ=MONTHLY", E_FAIL},
      {"29 February yearly", "DTSTART:20240229T090000Z", "DTEND:20240229T100000Z", "RRULE:FREQ=YEARLY", E_FAIL, 0,
       0, 0, 0, 0, 0, std::nullopt, std::nullopt, false, "Recurrence on day 29 of the month skips"},
      {"31 July yearly", "DTSTART:20210731T090000Z", "DTEND:20210731T100000Z", "RRULE:FREQ=YEARLY", S_OK,
       kPatternTypeMonth, 12, 0, 0, 31, Minutes(2021, 7, 31)},
      {"28th monthly", "DTSTART:20210128T090000Z", "DTEND:20210128T100000Z", "RRULE:FREQ=MONTHLY", S_OK,
       kPatternTypeMonth, 1, 0, 0, 28, Minutes(2021, 1, 28)},
      {"COUNT and UNTIL", kMonday9, kMonday10, "RRULE:FREQ=DAILY;COUNT=2;UNTIL=20210110T000000Z", E_FAIL},
      {"no end", kMonday9, kMonday10, "RRULE:FREQ=DAILY", S_OK, kPatternTypeDay, 1440, 0, 0, 0, 0, kRecurNoEndDate,
       10u},
      {"UNTIL before the start time", "DTSTART:20210601T090000Z", "DTEND:20210601T100000Z",
       "RRULE:FREQ=DAILY;UNTIL=20210630T080000Z", S_OK, kPatternTypeDay, 1440, 0, 0, 0, 0, Minutes(2021, 6, 29),
       29u},
      {"no DTEND at 10:00", kMonday9, "", "RRULE:FREQ=DAILY", E_FAIL},
      {"ends before it starts", kMonday9, "DTEND:20210104T080000Z", "RRULE:FREQ=DAILY", S_OK, kPatternTypeDay, 1440,
       0, 0, 0, 0, std::nullopt, std::nullopt, false, "Event ends before it starts"},
      {"Monday and Wednesday from a Sunday", "DTSTART:20210103T090000Z", "DTEND:20210103T100000Z",
       "RRULE:FREQ=WEEKLY;BYDAY=MO,WE;WKST=MO", S_OK, kPatternTypeWeek, 1, 10, 0, 0, Minutes(2021, 1, 3),
       std::nullopt, std::nullopt, true, "First meeting instance potentially missing for recurrence"},
      {"Monday and Friday from a Wednesday", "DTSTART:20210106T090000Z", "DTEND:20210106T100000Z",
       "RRULE:FREQ=WEEKLY;BYDAY=MO,FR;COUNT=3", S_OK, kPatternTypeWeek, 1, 34, 0, 0, 0, Minutes(2021, 1, 11), 3u,
       true},
      {"zones differ", "DTSTART;TZID=Europe/Berlin:20210104T090000", "DTEND;TZID=Europe/Paris:20210104T100000",
       "RRULE:FREQ=DAILY", E_FAIL},
      {"month-end 31 yearly in June", "DTSTART:20210630T090000Z", "DTEND:20210630T100000Z",
       "RRULE:FREQ=YEARLY;BYMONTH=6;BYMONTHDAY=-1", S_OK, kPatternTypeMonth, 12, 0, 0, 31, Minutes(2021, 6, 30)},
  };
  // Two rows show how the end is found. UNTIL at 08:00 on 30 June cuts off that day's 09:00 start,
  // which leaves 1 to 29 June, 29 instances. With BYDAY=MO,FR and COUNT=3 from Wednesday 6
  // January, the expected end of 11 January fits a count that includes the DTSTART: 6, 8 and 11
  // January.
  for (const RuleCase& c : cases) CheckRuleCase(c, &trace);
}

TEST(RRuleTranslationTest, WeekStartAndExDates) {
  TempFolder folder;
  TraceCapture trace;
  ASSERT_TRUE(trace.Start(folder.path()));
  OwnedPtr<OutlookRecurrencePattern> pattern;
  // WKST sets the first day of the week, with Monday as 1. A rule without it is expected to give
  // 0.
  ASSERT_EQ(PatternOfText(RuleText(kMonday9, kMonday10, "RRULE:FREQ=WEEKLY;WKST=MO"), &pattern), S_OK);
  EXPECT_EQ(pattern->first_day_of_week, 1u);
  ASSERT_EQ(PatternOfText(RuleText(kMonday9, kMonday10, "RRULE:FREQ=WEEKLY"), &pattern), S_OK);
  EXPECT_EQ(pattern->first_day_of_week, 0u);

  // The EXDATE lines travel inside the RRULE argument, which RuleText appends unchanged. The
  // exception at 09:30 matches no 09:00 start and is dropped, and the repeated one is kept once.
  // Both are logged.
  ASSERT_EQ(PatternOfText(RuleText(kMonday9, kMonday10,
                                   "RRULE:FREQ=DAILY\r\nEXDATE:20210105T093000Z\r\n"
                                   "EXDATE:20210106T090000Z,20210106T090000Z"),
                          &pattern),
            S_OK);
  ASSERT_EQ(pattern->deleted_instance_dates.GetCount(), 1u);
  // A deleted instance is held as the midnight of its day, without the 09:00 start time.
  EXPECT_EQ(pattern->deleted_instance_dates[0], Minutes(2021, 1, 6));
  EXPECT_FALSE(trace.LinesWith("EXDATE 20210105T093000Z is not valid for recurrence").empty());
  EXPECT_FALSE(trace.LinesWith("Multiple of EXDATE 20210106T090000Z in recurrence").empty());
  // Dropped and repeated exceptions do not count as a loss, as the remaining instances are still
  // those of the rule.
  EXPECT_FALSE(pattern->lossy);
}

// A yearly rule every two years: Outlook 2003 holds it as a monthly pattern.
HRESULT Outlook2003(uint32_t* kind, uint32_t* major) {
  *kind = kOutlookKind2003;
  *major = 11;
  return S_OK;
}
// Fails without setting its outputs, which drives the fallback to Outlook 2007 that the last row
// below expects.
HRESULT NoOutlook(uint32_t*, uint32_t*) { return E_FAIL; }

// The same yearly rule is translated under different reported Outlook versions. With 2003 an
// interval above one year becomes a monthly frequency and type, while a plain yearly rule stays
// yearly. Nine years are still accepted there, but with a warning.
TEST(RRuleTranslationTest, YearlyRulesFollowTheOutlookKind) {
  TempFolder folder;
  TraceCapture trace;
  ASSERT_TRUE(trace.Start(folder.path()));
  const struct {
    OutlookVersionSource source;
    const char* rrule;
    uint32_t frequency;
    uint32_t recurrence_type;
    const char* warning;
  } cases[] = {
      {nullptr, "RRULE:FREQ=YEARLY;INTERVAL=2", kRecurFrequencyYearly, 4, ""},
      {Outlook2003, "RRULE:FREQ=YEARLY;INTERVAL=2", kRecurFrequencyMonthly, 3, ""},
      {Outlook2003, "RRULE:FREQ=YEARLY;INTERVAL=9", kRecurFrequencyMonthly, 3,
       "Yearly recurrence every 9 years on Outlook 2003."},
      {Outlook2003, "RRULE:FREQ=YEARLY", kRecurFrequencyYearly, 4, ""},
      {NoOutlook, "RRULE:FREQ=YEARLY;INTERVAL=2", kRecurFrequencyYearly, 4,
       "Could not find Outlook version, defaulting to OUTLOOK_VER_2007"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rrule);
    SetOutlookVersionSourceForTesting(c.source);
    OwnedPtr<OutlookRecurrencePattern> pattern;
    const HRESULT hr = PatternOfText(RuleText(kMonday9, kMonday10, c.rrule), &pattern);
    // Put back before the result is asserted: a failing ASSERT returns from the test, and the
    // replaced source would then stay in force for later tests.
    SetOutlookVersionSourceForTesting(nullptr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(pattern->recurrence_frequency, c.frequency);
    EXPECT_EQ(pattern->recurrence_type, c.recurrence_type);
    // The period counts months under either frequency, so INTERVAL=2 must still give a multiple of
    // 12.
    EXPECT_EQ(pattern->period % 12, 0u);
    if (*c.warning != '\0') {
      EXPECT_FALSE(trace.LinesWith(c.warning).empty());
    }
  }
}

// Sets pattern fields directly and checks the RRULE written for them. WKST appears for the
// two-week interval but not for the one-week one, as the week start only affects which weeks are
// skipped. A single weekday carries its position as 2TU, while a set of days needs BYSETPOS.
// BYMONTH=1 in the yearly rows comes from the January start date.
TEST(RRuleTranslationTest, OutlookPatternShapes) {
  TempFolder folder;
  TraceCapture trace;
  ASSERT_TRUE(trace.Start(folder.path()));
  const struct {
    const char* name;
    uint32_t pattern_type;
    uint32_t period;
    uint32_t day_of_month;
    uint32_t mask;
    uint32_t nth;
    uint32_t first_day_of_week;
    HRESULT expected;
    const char* rrule;
  } cases[] = {
      {"yearly last day", kPatternTypeMonth, 12, 31, 0, 0, 0, S_OK, "RRULE:FREQ=YEARLY;INTERVAL=1;BYMONTHDAY=-1;BYMONTH=1"},
      {"monthly last day", kPatternTypeMonth, 1, 31, 0, 0, 0, S_OK, "RRULE:FREQ=MONTHLY;INTERVAL=1;BYMONTHDAY=-1"},
      {"weekly once", kPatternTypeWeek, 1, 0, 0x22, 0, 1, S_OK, "RRULE:FREQ=WEEKLY;INTERVAL=1;BYDAY=MO,FR"},
      {"weekly twice", kPatternTypeWeek, 2, 0, 0x22, 0, 1, S_OK,
       "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR;WKST=MO"},
      {"second Tuesday", kPatternTypeMonthNth, 1, 0, 4, 2, 0, S_OK, "RRULE:FREQ=MONTHLY;INTERVAL=1;BYDAY=2TU"},
      {"last weekday", kPatternTypeMonthNth, 2, 0, 62, 5, 0, S_OK,
       "RRULE:FREQ=MONTHLY;INTERVAL=2;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1"},
      {"yearly first weekend day", kPatternTypeMonthNth, 24, 0, 65, 1, 0, S_OK,
       "RRULE:FREQ=YEARLY;INTERVAL=2;BYDAY=SU,SA;BYMONTH=1;BYSETPOS=1"},
      {"month end", kPatternTypeMonthEnd, 1, 0, 0, 0, 0, E_FAIL, ""},
      {"unknown type", 7, 1, 0, 0, 0, 0, E_FAIL, ""},
      {"nth 6", kPatternTypeMonthNth, 1, 0, 4, 6, 0, E_FAIL, ""},
      {"weekly without days", kPatternTypeWeek, 1, 0, 0, 0, 0, E_FAIL, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 540 and 600 are minutes of the day, 09:00 and 10:00.
    OwnedPtr<OutlookRecurrencePattern> pattern =
        MakePattern(c.pattern_type, c.period, Minutes(2021, 1, 12), kRecurNoEndDate, 540, 600);
    pattern->day_of_month = c.day_of_month;
    // One mask column fills both fields, so that a row works for weekly and nth patterns alike.
    pattern->weekly_day_mask = c.mask;
    pattern->nth_weekday_mask = c.mask;
    pattern->nth = c.nth;
    pattern->first_day_of_week = c.first_day_of_week;
    pattern->first_date_time = Minutes(1601, 1, 1);
    HRESULT hr = E_FAIL;
    // Refused rows expect an empty string here, which is what RuleOfPattern returns when the rule
    // cannot be built.
    EXPECT_EQ(RuleOfPattern(*pattern, &hr), c.rrule);
    EXPECT_EQ(hr, c.expected);
  }
  EXPECT_FALSE(trace.LinesWith("Outlook recurrence pattern type MONTH_END not supported.").empty());
}

// The corrected cases, each against what went wrong before.
TEST(RRuleTranslationTest, Mends) {
  TempFolder folder;
  TraceCapture trace;
  ASSERT_TRUE(trace.Start(folder.path()));

  // Days 29 and 30 land on the last day of a shorter month both ways.
  for (const uint32_t day : {29u, 30u}) {
    SCOPED_TRACE(day);
    OwnedPtr<OutlookRecurrencePattern> pattern =
        MakePattern(kPatternTypeMonth, 1, Minutes(2021, 1, day), kRecurNoEndDate, 540, 600);
    pattern->day_of_month = day;
    HRESULT hr = E_FAIL;
    std::string vdata;
    // The rule lists every day from 28 up to the wanted one, and BYSETPOS=-1 picks the last that
    // the month has. For day 30 that gives 28 February and 30 March 2021, whereas a plain
    // BYMONTHDAY=30 would skip February.
    const std::string rrule = RuleOfPattern(*pattern, &hr, &vdata);
    EXPECT_EQ(rrule, day == 29 ? "RRULE:FREQ=MONTHLY;INTERVAL=1;BYMONTHDAY=28,29;BYSETPOS=-1"
                               : "RRULE:FREQ=MONTHLY;INTERVAL=1;BYMONTHDAY=28,29,30;BYSETPOS=-1");
    const std::vector<std::string> walked = WalkPattern(*pattern, 3);
    ASSERT_EQ(walked.size(), 3u);
    EXPECT_EQ(walked[1], "20210228T090000");
    // substr(6) removes "RRULE:", which libical does not take as part of the value. The first
    // walked start serves as DTSTART, so both lists begin at the same instance and use the same
    // text form.
    EXPECT_EQ(LibicalStarts(rrule.substr(6), walked[0], 3), walked);
    OwnedPtr<OutlookRecurrencePattern> back;
    // Back through the text: the list of days must be recognised as one day of the month again,
    // without the lossy flag and with the same instances.
    ASSERT_EQ(PatternOfText(Utf8ToUtf16(vdata), &back), S_OK);
    EXPECT_EQ(back->pattern_type, kPatternTypeMonth);
    EXPECT_EQ(back->day_of_month, day);
    EXPECT_FALSE(back->lossy);
    EXPECT_EQ(WalkPattern(*back, 3), walked);
  }
  // A rule that starts in February keeps day 30 and starts on the 28th.
  OwnedPtr<OutlookRecurrencePattern> february;
  ASSERT_EQ(PatternOfText(RuleText("DTSTART:20210205T090000Z", "DTEND:20210205T100000Z",
                                   "RRULE:FREQ=MONTHLY;BYMONTHDAY=28,29,30;BYSETPOS=-1;COUNT=3"),
                          &february),
            S_OK);
  EXPECT_EQ(february->day_of_month, 30u);
  EXPECT_EQ(february->start_date, Minutes(2021, 2, 28));
  // Three instances from the moved start: 28 February, 30 March and 30 April.
  EXPECT_EQ(february->end_date, Minutes(2021, 4, 30));

  // An all-day series ending by date ends on its last day, as a date.
  OwnedPtr<OutlookRecurrencePattern> all_day;
  // Tokyo is nine hours ahead of UTC, so a local midnight falls on the previous day in UTC. An end
  // date taken from the UTC day would come out one day early.
  ASSERT_EQ(PatternOfText(u"DTSTART;VALUE=DATE:20210104\r\nDTEND;VALUE=DATE:20210105\r\n"
                          u"RRULE:FREQ=DAILY;UNTIL=20210110\r\n",
                          &all_day, u"Asia/Tokyo"),
            S_OK);
  ASSERT_TRUE(all_day->all_day);
  EXPECT_EQ(all_day->end_date, Minutes(2021, 1, 10));
  HRESULT hr = E_FAIL;
  EXPECT_EQ(RuleOfPattern(*all_day, &hr), "RRULE:FREQ=DAILY;INTERVAL=1;UNTIL=20210110");
  // 4 to 10 January inclusive is seven days. The limit of 100 is far above that, so the walk has
  // to stop by itself at the end date.
  EXPECT_EQ(WalkPattern(*all_day, 100).size(), 7u);

  // Periods that give no INTERVAL.
  const struct {
    uint32_t pattern_type;
    uint32_t period;
  } no_interval[] = {{kPatternTypeDay, 0}, {kPatternTypeDay, 720}, {kPatternTypeDay, 1441}, {kPatternTypeWeek, 0},
                     {kPatternTypeMonth, 0}, {kPatternTypeMonthNth, 0}};
  // Daily periods must be whole days in minutes: 720 is half a day and 1441 is one minute more
  // than a day. Zero is refused for each of the four types.
  for (const auto& c : no_interval) {
    SCOPED_TRACE(c.period);
    OwnedPtr<OutlookRecurrencePattern> pattern =
        MakePattern(c.pattern_type, c.period, Minutes(2021, 1, 4), kRecurNoEndDate, 540, 600);
    // The other fields get usable values whatever the type, so that the period is the only reason
    // left for a refusal.
    pattern->weekly_day_mask = 2;
    pattern->nth_weekday_mask = 2;
    pattern->nth = 1;
    pattern->day_of_month = 4;
    EXPECT_EQ(RuleOfPattern(*pattern, &hr), "");
    EXPECT_EQ(hr, E_FAIL);
  }

  // Shapes the pattern would change or the blob reader would refuse.
  TraceCapture* capture = &trace;
  // Most rows are refused, and the accepted ones mark the border. With a position, the day sets 65
  // (weekend), 127 (all days) and, in RuleShapes, 62 (Monday to Friday) pass, while Monday with
  // Tuesday or three weekdays do not. A yearly BYMONTHDAY=4 without BYMONTH would mean the 4th of
  // every month, which a pattern with a twelve-month period cannot express.
  const RuleCase refused[] = {
      {"BYYEARDAY", kMonday9, kMonday10, "RRULE:FREQ=YEARLY;BYYEARDAY=4", E_FAIL},
      {"BYWEEKNO", kMonday9, kMonday10, "RRULE:FREQ=YEARLY;BYWEEKNO=1;BYMONTH=1", E_FAIL},
      {"yearly BYDAY without BYMONTH", kMonday9, kMonday10, "RRULE:FREQ=YEARLY;BYDAY=1MO", E_FAIL},
      {"yearly BYMONTHDAY without BYMONTH", kMonday9, kMonday10, "RRULE:FREQ=YEARLY;BYMONTHDAY=4", E_FAIL},
      {"Monday and Tuesday mask", kMonday9, kMonday10, "RRULE:FREQ=MONTHLY;BYDAY=MO,TU;BYSETPOS=1", E_FAIL},
      {"three weekdays", kMonday9, kMonday10, "RRULE:FREQ=MONTHLY;BYDAY=TU,WE,TH;BYSETPOS=3", E_FAIL},
      {"weekend days", "DTSTART:20210102T090000Z", "DTEND:20210102T100000Z", "RRULE:FREQ=MONTHLY;BYDAY=SA,SU;BYSETPOS=1", S_OK, kPatternTypeMonthNth,
       1, 65, 1},
      {"every day", "DTSTART:20210131T090000Z", "DTEND:20210131T100000Z",
       "RRULE:FREQ=MONTHLY;BYDAY=SU,MO,TU,WE,TH,FR,SA;BYSETPOS=-1", S_OK,
       kPatternTypeMonthNth, 1, 127, 5},
      {"seconds", kMonday9, kMonday10, "RRULE:FREQ=DAILY;BYSECOND=30", E_FAIL},
      {"long count", "DTSTART:20110407T080000Z", "DTEND:20110407T083000Z", "RRULE:FREQ=DAILY;COUNT=2832773", E_FAIL},
      {"count to 4500", "DTSTART:20110407T080000Z", "DTEND:20110407T083000Z", "RRULE:FREQ=WEEKLY;COUNT=2000000000",
       E_FAIL},
      {"monthly count past 4500", kMonday9, kMonday10, "RRULE:FREQ=MONTHLY;INTERVAL=99;COUNT=400", E_FAIL},
      {"nth count past 4500", kMonday9, kMonday10, "RRULE:FREQ=MONTHLY;BYDAY=1MO;COUNT=40000", E_FAIL},
      {"UNTIL before DTSTART", kMonday9, kMonday10, "RRULE:FREQ=DAILY;UNTIL=20201231T000000Z", E_FAIL},
      {"long daily count within range", "DTSTART:20110407T080000Z", "DTEND:20110407T083000Z",
       "RRULE:FREQ=DAILY;COUNT=10000", S_OK, kPatternTypeDay, 1440, 0, 0, 0, Minutes(2011, 4, 7),
       Minutes(2038, 8, 22)},
  };
  // The count rows check where the last instance falls. COUNT=10000 from 7 April 2011 ends 9999
  // days later, on 22 August 2038, and is accepted. INTERVAL=99 with COUNT=400 spans 399 * 99 =
  // 39501 months, which leads from January 2021 to October 5312 and is refused.
  for (const RuleCase& c : refused) CheckRuleCase(c, capture);
}

}  // namespace
