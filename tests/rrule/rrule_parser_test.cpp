// The RFC 2445 side: keyword tables, the BYDAY container, content lines, the
// recurrence-text parser and the RRULE writer, with malformed and oversized
// input.
#include <gtest/gtest.h>

#include <string>

#include "platform/code_page.h"
#include "rrule_test_support.h"
#include "support/temp_folder.h"
#include "support/trace_capture.h"
#include "sync/calendar/recurrence/pair_array.h"
#include "sync/calendar/recurrence/rfc2445_keywords.h"
#include "vorlix/calendar/rfc2445_lines.h"

namespace {

// Tests the reading of recurrence text from the smallest piece up: a word, a line, a date or
// number list, one rule, then a whole text with its warnings in the trace. After a refusal many of
// the tests look at the output too, which must be null, unset or -1 and not hold what an earlier
// call left. Accepted rules are written out again and compared with the expected text. The tests
// of single rules share this start and the end below, so that only the RRULE line varies.
const char kStart[] = "DTSTART:20210104T090000Z";
const char kEnd[] = "DTEND:20210104T100000Z";

// The rule of a text with a fixed DTSTART and DTEND and the given RRULE line.
HRESULT ParseWithRRule(const std::string& rrule, OwnedPtr<VCalRecurrencePattern>* rule) {
  return ParseRule(RuleText(kStart, kEnd, rrule), rule);
}

TEST(RRuleKeywordTest, LooksUpTheFirstWordThatBeginsWithTheText) {
  const struct {
    const char16_t* text;
    bool weekday;
    HRESULT try_result;
    HRESULT fail_result;
    int32_t value;
  } cases[] = {
      {u"tu", true, S_OK, S_OK, 2},
      {u"Mo", true, S_OK, S_OK, 1},
      {u"S", true, S_OK, S_OK, 0},         // "SU" is the first word with it
      {u"", true, S_OK, S_OK, 0},          // the empty text finds the first row
      {u"MON", true, S_FALSE, E_FAIL, -1},  // longer than every key
      {u"X", true, S_FALSE, E_FAIL, -1},
      {u"d", false, S_OK, S_OK, 3},
      {u"SEC", false, S_OK, S_OK, 0},
      {u"m", false, S_OK, S_OK, 1},  // "MINUTELY" comes before "MONTHLY"
      {u"yearly", false, S_OK, S_OK, 6},
      {u"DAILYX", false, S_FALSE, E_FAIL, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    const std::u16string text(c.text);
    const char16_t* begin = text.c_str();
    const char16_t* end = begin + text.size();
    // No row expects 99, so the checks for -1 on a miss show that the output was written.
    int32_t value = 99;
    if (c.weekday) {
      // The Try form answers a miss with S_FALSE, which SUCCEEDED takes for success, so its
      // callers have to compare with S_OK. The other form answers the same miss with E_FAIL.
      EXPECT_EQ(TryLookUpWeekday(begin, end, &value), c.try_result);
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(LookUpWeekday(begin, end, &value), c.fail_result);
    } else {
      EXPECT_EQ(LookUpFrequency(begin, end, &value), c.fail_result);
    }
    EXPECT_EQ(value, c.value);
  }
  int32_t value = 0;
  // A null range is an error of the caller and not an empty text, which would find the first row
  // and give 0.
  EXPECT_EQ(LookUpWeekday(nullptr, nullptr, &value), E_INVALIDARG);
  EXPECT_EQ(GetWeekdayWord(7), nullptr);
  EXPECT_EQ(std::u16string(GetFrequencyWord(4)), u"WEEKLY");
}

TEST(RRuleKeywordTest, PairArrayGrowsBy32AndKeepsThePairs) {
  PairArray pairs;
  for (int i = 0; i < 32; ++i) ASSERT_EQ(pairs.Append(i, i % 7), S_OK);
  EXPECT_EQ(pairs.GetCapacity(), 32u);
  ASSERT_EQ(pairs.Append(-1, 5), S_OK);  // the 33rd
  EXPECT_EQ(pairs.GetCapacity(), 64u);
  ASSERT_EQ(pairs.GetCount(), 33u);
  // The growth must carry the old pairs over. The last one of the first 32 was stored with the
  // weekday 31 % 7 = 3.
  EXPECT_EQ(pairs[31].ordinal, 31);
  EXPECT_EQ(pairs[31].weekday, 3);
  EXPECT_EQ(pairs[32].ordinal, -1);
  EXPECT_EQ(pairs[32].weekday, 5);
}

// CRLF, a lone LF and a lone CR all end a line, and empty lines are passed over. A line end
// followed by a space or a tab is a fold, which goes together with that one character: WE, fold,
// EKLY gives WEEKLY.
TEST(RRuleContentLineTest, UnfoldsLinesAsRfc2445Says) {
  const struct {
    const char16_t* text;
    std::vector<std::string> lines;
  } cases[] = {
      {u"RRULE:FREQ=WE\r\n EKLY\r\nDTSTART:1", {"RRULE:FREQ=WEEKLY", "DTSTART:1"}},
      {u"A:x\r\n  y", {"A:x y"}},  // only the first blank of a fold goes
      {u"A:1\n\n\nB:2", {"A:1", "B:2"}},
      {u"A:1\rB:2\r\n", {"A:1", "B:2"}},
      {u"A:1\n\tcontinued\nB", {"A:1continued", "B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    const char16_t* cursor = c.text;
    std::vector<std::string> lines;
    while (*cursor != u'\0') {
      CoTaskMemStringW line;
      ASSERT_EQ(GetUnfoldedContentLine(&cursor, &line), S_OK);
      lines.push_back(Narrow(line));
    }
    EXPECT_EQ(lines, c.lines);
  }
}

// The name is the range from line to name_end, so name_end points into the caller's own buffer,
// which has to stay alive while it is used. The colon inside the quoted "b:c" does not end the
// parameters.
TEST(RRuleContentLineTest, SplitsLinesAndParameters) {
  const char16_t* name_end = nullptr;
  const char16_t* params_begin = nullptr;
  const char16_t* params_end = nullptr;
  const char16_t* value = nullptr;
  const char16_t line[] = u"EXDATE;TZID=\"Europe/Berlin\";X-A=1,\"b:c\":20210101T000000";
  ASSERT_EQ(SplitContentLine(line, &name_end, &params_begin, &params_end, &value), S_OK);
  EXPECT_EQ(std::u16string(line, name_end), u"EXDATE");
  EXPECT_EQ(std::u16string(params_begin, params_end), u"TZID=\"Europe/Berlin\";X-A=1,\"b:c\"");
  EXPECT_EQ(std::u16string(value), u"20210101T000000");

  const char16_t plain[] = u"RRULE:FREQ=DAILY";
  ASSERT_EQ(SplitContentLine(plain, &name_end, &params_begin, &params_end, &value), S_OK);
  // The pointers still hold the parameters of the line above, so null here shows that a line
  // without any resets them. Callers have to test for null before making a range.
  EXPECT_EQ(params_begin, nullptr);
  EXPECT_EQ(params_end, nullptr);

  const struct {
    const char16_t* line;
    HRESULT expected;
  } refused[] = {
      {u"DTSTART;TZID=\"Europe/Berlin:20210101T000000", E_FAIL},  // unterminated quote
      {u"DTSTART 20210101", E_FAIL},                             // no ":"
      {u"DTSTART;TZID:20210101", E_FAIL},                        // parameter without "="
      {u"DTSTART;X=a\u00F9b:20210101", E_FAIL},                  // a value ends above 0xF8
      {u"DTSTART;X=a\u00F8b:20210101", S_OK},
      {nullptr, E_INVALIDARG},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(SplitContentLine(c.line, &name_end, &params_begin, &params_end, &value), c.expected);
    if (FAILED(c.expected)) {
      // The row before the null line succeeds and leaves a value, so even E_INVALIDARG has to
      // clear it.
      EXPECT_EQ(value, nullptr);
    }
  }
}

TEST(RRuleContentLineTest, ReadsTimeParametersAndDates) {
  bool date_only = true;
  CoTaskMemStringW tzid;
  ASSERT_EQ(ParseTimeParams(u"DTSTART;VALUE=date;TZID=Europe/Berlin:20210101", &date_only, &tzid), S_OK);
  EXPECT_TRUE(date_only);
  EXPECT_EQ(Narrow(tzid), "Europe/Berlin");
  // A second TZID is refused, and the zone that the call above read must not stay behind in tzid.
  EXPECT_EQ(ParseTimeParams(u"DTSTART;TZID=A;TZID=B:20210101", &date_only, &tzid), E_FAIL);
  EXPECT_TRUE(tzid.IsNull());
  ASSERT_EQ(ParseTimeParams(u"DTSTART;TZID=:20210101T000000", &date_only, &tzid), S_OK);
  EXPECT_TRUE(tzid.IsNull());  // an empty TZID is none

  const struct {
    const char16_t* line;
    HRESULT expected;
    int32_t kind;
    // In these rows the zone passed to ParseDTXXX is used for the date without a TZID. A time
    // without one gets Etc/UTC instead, with or without the Z; the Z decides whether the kind is
    // kUtc or kZoned.
    const char* zone;
    const char* text;
  } cases[] = {
      {u"DTSTART;VALUE=DATE:20210301", S_OK, DateTime::kDateOnly, "America/New_York", "20210301"},
      {u"DTSTART;VALUE=DATE;TZID=Europe/Berlin:20210301", S_OK, DateTime::kDateOnly, "Europe/Berlin", "20210301"},
      {u"DTSTART:20210301T100000", S_OK, DateTime::kZoned, "Etc/UTC", "20210301T100000"},
      {u"DTSTART:20210301T100000Z", S_OK, DateTime::kUtc, "Etc/UTC", "20210301T100000Z"},
      {u"DTSTART;TZID=Europe/Berlin:20210301T100000", S_OK, DateTime::kZoned, "Europe/Berlin", "20210301T100000"},
      {u"DTSTART;VALUE=DATE:20210301T100000", E_FAIL, 0, "", ""},
      {u"DTSTART;TZID=Nowhere/City:20210301T100000", E_FAIL, 0, "", ""},
      {u"DTSTART:2021051\u0013", E_FAIL, 0, "", ""},  // only digits make a date
      {u"DTSTART:20210301T1000001", E_FAIL, 0, "", ""},
      {u"DTSTART:20210301X100000", E_FAIL, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.line));
    DateTime date;
    CoTaskMemStringW zone;
    ASSERT_EQ(ParseDTXXX(c.line, u"America/New_York", &date, &zone), c.expected);
    if (FAILED(c.expected)) {
      EXPECT_TRUE(date.unset());
      continue;
    }
    EXPECT_EQ(date.kind(), c.kind);
    EXPECT_EQ(Narrow(zone), c.zone);
    // The written text has no zone in it: the Berlin row with a time gives 20210301T100000, so the
    // zone has to travel beside the date.
    CoTaskMemStringW text;
    ASSERT_EQ(date.GetRFC2445(&text), S_OK);
    EXPECT_EQ(Narrow(text), c.text);
  }
}

TEST(RRuleContentLineTest, ReadsAndWritesIntegerLists) {
  const struct {
    const char16_t* value;
    int32_t minimum;
    int32_t maximum;
    // Ranges such as -31 to 31 run across 0, which is no day of a month, so 0 needs a switch of
    // its own; for 0 to 59 it is a proper value.
    bool zero_forbidden;
    HRESULT expected;
    std::vector<int32_t> numbers;
  } cases[] = {
      {u"1,-1, +15", -31, 31, true, S_OK, {1, -1, 15}},
      {u"5,", -31, 31, true, S_OK, {5}},  // a last "," is accepted
      {u"", -31, 31, true, S_OK, {}},
      {u"0", -31, 31, true, E_FAIL, {}},
      {u"0", 0, 59, false, S_OK, {0}},
      {u"32", -31, 31, true, E_FAIL, {}},
      {u"4294967297", -366, 366, true, E_FAIL, {}},  // wraps to 1 in 32 bits
      {u"1;2", 0, 59, false, E_FAIL, {}},
      {u"a", 0, 59, false, E_FAIL, {}},
      {u",", 0, 59, false, E_FAIL, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.value));
    const std::u16string value(c.value);
    DynamicArray<int32_t> list;
    ASSERT_EQ(ParseIntList(value.c_str(), value.c_str() + value.size(), &list, c.minimum, c.maximum,
                           c.zero_forbidden),
              c.expected);
    if (FAILED(c.expected)) continue;
    EXPECT_EQ(std::vector<int32_t>(list.begin(), list.end()), c.numbers);
    CoTaskMemStringW text;
    ASSERT_EQ(text.Assign(u"X"), S_OK);
    const HRESULT written = TryGetIntList(u"BYMONTHDAY", list, c.minimum, c.maximum, c.zero_forbidden, &text);
    EXPECT_EQ(written, c.numbers.empty() ? S_FALSE : S_OK);
  }
  // Filled by hand and not by the parser, so the 0 reaches the writer, which has to check the
  // range itself.
  DynamicArray<int32_t> out_of_range;
  ASSERT_EQ(out_of_range.Append(0), S_OK);
  CoTaskMemStringW text;
  ASSERT_EQ(text.Assign(u""), S_OK);
  EXPECT_EQ(TryGetIntList(u"BYMONTHDAY", out_of_range, -31, 31, true, &text), E_FAIL);
}

// The written rule is a normal form: words in capitals and in full, no plus sign, unknown parts
// gone. "rrule:freq=d;count=3" comes out as "RRULE:FREQ=DAILY;COUNT=3", because "d" finds DAILY as
// the first word that begins with it.
TEST(RRuleParserTest, ParsesAndWritesRules) {
  const struct {
    const char* rrule;
    const char* written;
  } cases[] = {
      {"RRULE:FREQ=WEEKLY;INTERVAL=2;UNTIL=20241231T235900Z;BYDAY=MO,WE;WKST=MO",
       "RRULE:FREQ=WEEKLY;INTERVAL=2;UNTIL=20241231T235900Z;BYDAY=MO,WE;WKST=MO"},
      {"RRULE:FREQ=MONTHLY;BYDAY=1MO,-1FR", "RRULE:FREQ=MONTHLY;BYDAY=1MO,-1FR"},
      {"RRULE:FREQ=MONTHLY;BYDAY=+2TU", "RRULE:FREQ=MONTHLY;BYDAY=2TU"},
      {"rrule:freq=d;count=3", "RRULE:FREQ=DAILY;COUNT=3"},
      {"RRULE:FREQ=DAILY;BYSECOND=0;BYMINUTE=5;BYHOUR=9;BYMONTHDAY=1;BYYEARDAY=-1;BYWEEKNO=3;BYMONTH=2;BYSETPOS=1",
       "RRULE:FREQ=DAILY;BYSECOND=0;BYMINUTE=5;BYHOUR=9;BYMONTHDAY=1;BYYEARDAY=-1;BYWEEKNO=3;BYMONTH=2;BYSETPOS=1"},
      {"RRULE:FREQ=DAILY;WKST=SU;WKST=TU", "RRULE:FREQ=DAILY;WKST=TU"},  // a later WKST replaces
      {"RRULE:FREQ=DAILY;X-NAME=1;", "RRULE:FREQ=DAILY"},              // unknown parts are passed over
      {"RRULE:FREQ=DAILY;UNTIL=20210110", "RRULE:FREQ=DAILY;UNTIL=20210110"},
      {"RRULE:FREQ=DAILY;UNTIL=20210110T090000", "RRULE:FREQ=DAILY;UNTIL=20210110T090000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rrule);
    OwnedPtr<VCalRecurrencePattern> rule;
    ASSERT_EQ(ParseWithRRule(c.rrule, &rule), S_OK);
    EXPECT_EQ(RRuleOf(*rule), c.written);
    CoTaskMemStringW text;
    ASSERT_EQ(rule->GetVDataRecurrenceString(&text), S_OK);
    // The start and end are spelled out again, so a change to kStart or kEnd has to be made here
    // too. Lines are joined by CRLF, with none after the last.
    EXPECT_EQ(Narrow(text), std::string("DTSTART:20210104T090000Z\r\nDTEND:20210104T100000Z\r\n") + c.written);
  }
}

// Accepted rows mark the edge of a range beside a refused neighbour: -53MO passes and 54MO does
// not; INTERVAL=2147483647, the largest signed 32-bit number, passes and 2147483648 does not.
// "UNTIL=2021011 " with its blank has the eight characters of a date, so the length alone must not
// decide.
TEST(RRuleParserTest, RefusesMalformedAndOversizedRules) {
  const struct {
    const char* rrule;
    HRESULT expected;
  } cases[] = {
      {"RRULE:FREQ=WEEKLY;;X", E_FAIL},
      {"RRULE:FREQ=WEEKLY;BYDAY=1", E_FAIL},
      {"RRULE:FREQ=WEEKLY;BYDAY=MO,", E_FAIL},
      {"RRULE:FREQ=WEEKLY;BYDAY=MOX", E_FAIL},
      {"RRULE:FREQ=WEEKLY;BYDAY=0MO", E_FAIL},
      {"RRULE:FREQ=WEEKLY;BYDAY=54MO", E_FAIL},
      {"RRULE:FREQ=WEEKLY;BYDAY=65536MO", E_FAIL},  // its square wraps in 32 bits
      {"RRULE:FREQ=WEEKLY;BYDAY=-53MO", S_OK},
      {"RRULE:FREQ=WEEKLY;BYDAY=XX", E_FAIL},
      {"RRULE:FREQ=DAILY;INTERVAL=4294967297", E_FAIL},  // wraps to 1 in 32 bits
      {"RRULE:FREQ=DAILY;INTERVAL=2147483648", E_FAIL},
      {"RRULE:FREQ=DAILY;INTERVAL=2147483647", S_OK},
      {"RRULE:FREQ=DAILY;INTERVAL=0", E_FAIL},
      {"RRULE:FREQ=DAILY;INTERVAL=2x", E_FAIL},
      {"RRULE:FREQ=DAILY;COUNT=-1", E_FAIL},
      {"RRULE:FREQ=DAILY;COUNT=99999999999", E_FAIL},
      {"RRULE:FREQ=DAILY;INTERVAL=2;INTERVAL=3", E_FAIL},
      {"RRULE:FREQ=DAILY;FREQ=DAILY", E_FAIL},
      {"RRULE:FREQ=FORTNIGHTLY", E_FAIL},
      {"RRULE:FREQ=DAILY;BYMONTHDAY=0", E_FAIL},
      {"RRULE:FREQ=DAILY;BYMONTHDAY=1;BYMONTHDAY=2", E_FAIL},
      {"RRULE:FREQ=DAILY;BYMONTH=13", E_FAIL},
      {"RRULE:FREQ=DAILY;UNTIL=2021", E_FAIL},
      {"RRULE:FREQ=DAILY;UNTIL=2021011 ", E_FAIL},
      {"RRULE:FREQ=DAILY;UNTIL=20210101;UNTIL=20210102", E_FAIL},
      {"RRULE:FREQ=DAILY;WKST=XY", E_FAIL},
      {"RRULE:FREQ=DAILY;FREQ", E_FAIL},
      {"RRULE:FREQ=DAILY;BYDAY=MO;X=\"open", E_FAIL},
      {"RRULE:INTERVAL=2", E_FAIL},  // no FREQ
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rrule);
    OwnedPtr<VCalRecurrencePattern> rule;
    EXPECT_EQ(ParseWithRRule(c.rrule, &rule), c.expected);
    EXPECT_EQ(static_cast<bool>(rule), SUCCEEDED(c.expected));
  }
}

// A text without an RRULE is a single instance, written as a daily rule with COUNT=1. In the
// nested block row, the DTSTART and RRULE between BEGIN and END have to be passed over; taken in,
// they would make two of each, which other rows refuse. An EXDATE before DTSTART or an RDATE costs
// a warning and not the rule.
TEST(RRuleParserTest, WholeTexts) {
  // Declared before trace and so destroyed after it: the folder outlives the capture that was
  // started in it.
  TempFolder folder;
  TraceCapture trace;
  ASSERT_TRUE(trace.Start(folder.path()));
  const struct {
    const char* name;
    const char* text;
    HRESULT expected;
    const char* rrule;
    const char* trace;
  } cases[] = {
      {"no RRULE", "DTSTART:20210104T090000Z\r\nDTEND:20210104T100000Z\r\n", S_OK,
       "RRULE:FREQ=DAILY;INTERVAL=1;COUNT=1", "No RRULEs found"},
      {"two RRULEs", "DTSTART:20210104T090000Z\r\nDTEND:20210104T100000Z\r\nRRULE:FREQ=DAILY\r\nRRULE:FREQ=WEEKLY\r\n",
       E_FAIL, "", "Multiple RRULEs found"},
      {"no DTSTART", "DTEND:20210104T100000Z\r\nRRULE:FREQ=DAILY\r\n", E_FAIL, "", "No DTSTART found"},
      {"no DTEND", "DTSTART:20210104T090000Z\r\nRRULE:FREQ=DAILY\r\n", E_FAIL, "", ""},
      {"two DTSTARTs", "DTSTART:20210104T090000Z\r\nDTSTART:20210104T090000Z\r\n", E_FAIL, "", ""},
      {"zones differ", "DTSTART;TZID=Europe/Berlin:20210104T090000\r\nDTEND:20210104T100000Z\r\nRRULE:FREQ=DAILY",
       E_FAIL, "", ""},
      {"nested block",
       "BEGIN:VTIMEZONE\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nRRULE:FREQ=YEARLY\r\nEND:STANDARD\r\n"
       "END:VTIMEZONE\r\nDTSTART:20210104T090000Z\r\nDTEND:20210104T100000Z\r\nRRULE:FREQ=WEEKLY\r\n",
       S_OK, "RRULE:FREQ=WEEKLY", ""},
      {"EXDATE first",
       "EXDATE:20210105T090000Z\r\nDTSTART:20210104T090000Z\r\nDTEND:20210104T100000Z\r\nRRULE:FREQ=DAILY",
       S_OK, "RRULE:FREQ=DAILY", "Invalid EXATE specified. Extra instance may appear: EXDATE:20210105T090000Z."},
      {"RDATE and EXRULE",
       "DTSTART:20210104T090000Z\r\nDTEND:20210104T100000Z\r\nRDATE:20210110T090000Z\r\nEXRULE:FREQ=DAILY\r\n"
       "X-OTHER:1\r\nRRULE:FREQ=DAILY",
       S_OK, "RRULE:FREQ=DAILY", "RDATE specified. Some instances will be lost."},
      {"DTSTART with a bad parameter", "DTSTART;X=a\xC3\xB9:20210104T090000Z\r\nDTEND:20210104T100000Z\r\n", E_FAIL,
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedPtr<VCalRecurrencePattern> rule;
    ASSERT_EQ(ParseRule(Utf8ToUtf16(c.text), &rule), c.expected);
    EXPECT_EQ(static_cast<bool>(rule), SUCCEEDED(c.expected));
    if (rule) {
      EXPECT_EQ(RRuleOf(*rule), c.rrule);
    }
    // An empty text means that the row does not look at the trace. The capture is started once for
    // all rows, so a new row needs a message that no earlier row brings about.
    if (*c.trace != '\0') {
      EXPECT_FALSE(trace.LinesWith(c.trace).empty());
    }
  }
  VCalRecurrencePattern* out = nullptr;
  EXPECT_EQ(VCalRecurrencePattern::CreateInstance(u"", u"Etc/UTC", &out), E_INVALIDARG);
  // DTSTART alone would be refused with E_FAIL for want of a DTEND, as a row above shows, so
  // E_INVALIDARG here means that the zone is checked first.
  EXPECT_EQ(VCalRecurrencePattern::CreateInstance(u"DTSTART:20210104", u"Nowhere/City", &out), E_INVALIDARG);
  EXPECT_EQ(VCalRecurrencePattern::CreateInstance(u"DTSTART:20210104", nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
}

TEST(RRuleParserTest, ExDates) {
  TempFolder folder;
  TraceCapture trace;
  ASSERT_TRUE(trace.Start(folder.path()));
  OwnedPtr<VCalRecurrencePattern> rule;
  ASSERT_EQ(ParseRule(u"DTSTART;TZID=Europe/Berlin:20210104T090000\r\nDTEND;TZID=Europe/Berlin:20210104T100000\r\n"
                      u"RRULE:FREQ=DAILY\r\nEXDATE;TZID=Nowhere/City:20210105T090000,20210106T090000\r\n"
                      u"EXDATE;VALUE=DATE:20210107T090000\r\nEXDATE:20210108T080000Z,bad,20210109T080000Z\r\n",
                      &rule),
            S_OK);
  // The refused zone gives way to DTSTART's; items before a bad one stay.
  ASSERT_EQ(rule->exdates.GetCount(), 4u);
  EXPECT_EQ(std::u16string(rule->exdates[0]->zone_id()), u"Europe/Berlin");
  EXPECT_EQ(std::u16string(rule->exdates[1]->zone_id()), u"Europe/Berlin");
  EXPECT_EQ(rule->exdates[2]->kind(), DateTime::kZoned);
  EXPECT_EQ(rule->exdates[3]->kind(), DateTime::kUtc);
  // Faulty EXDATE lines do not fail the text; each of the three leaves a warning of its own in the
  // trace.
  EXPECT_FALSE(trace.LinesWith("Invalid EXDATE timezone: EXDATE;TZID=Nowhere/City").empty());
  EXPECT_FALSE(trace.LinesWith("EXDATE specified date only but was a time").empty());
  EXPECT_FALSE(trace.LinesWith("Invalid EXATE specified. Extra instance may appear").empty());
}

TEST(RRuleParserTest, GetRRuleRefusesCountWithUntil) {
  OwnedPtr<VCalRecurrencePattern> rule;
  // Reading takes COUNT and UNTIL together, although RFC 2445 lets a rule have only one of them,
  // and the refusal comes when the rule is written. A rule that was read can therefore not always
  // be written, and callers have to check the result.
  ASSERT_EQ(ParseWithRRule("RRULE:FREQ=DAILY;COUNT=3;UNTIL=20210110T000000Z", &rule), S_OK);
  CoTaskMemStringW text;
  EXPECT_EQ(rule->GetRRule(&text), E_FAIL);
  EXPECT_TRUE(text.IsNull());
  EXPECT_EQ(rule->GetVDataRecurrenceString(&text), E_FAIL);
  EXPECT_TRUE(text.IsNull());
}

}  // namespace
