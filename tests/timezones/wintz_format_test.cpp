// The binary and text forms of WinTZ: TZI hex, TZDEFINITION blobs, and the
// descriptive texts of trace lines.
#include <gtest/gtest.h>

#include <string>

#include "platform/code_page.h"
#include "utilities/core/byte_buffer.h"
#include "utilities/core/holders.h"
#include "utilities/wintz.h"
#include "zone_test_support.h"

namespace {

using zone_test::Rule;
using zone_test::RuleDate;
using zone_test::Take;
using zone_test::TziOf;
using zone_test::UsRule;

// The 48 bytes of a TZI, little-endian: E0010000 is the bias 480, then a standard bias of 0, and
// C4FFFFFF is the daylight bias -60. A year and a SYSTEMTIME follow for standard time and again
// for daylight time. Month 0B00 with day 0100 means the first Sunday of November, as the day field
// holds the week in a relative date.
constexpr char16_t kPacificHex[] =
    u"E001000000000000C4FFFFFF"
    u"0000"
    u"00000B00000001000200000000000000"
    u"0000"
    u"00000300000002000200000000000000";

std::u16string Hex(const TZI& tzi, bool normalise) {
  // 96 digits and the terminator.
  char16_t hex[97];
  EXPECT_EQ(WinTZ::TZIToHexString(&tzi, normalise, hex), S_OK);
  return hex;
}

std::vector<BYTE> Blob(const std::vector<REG_TZI_FORMAT>& rules, uint16_t first_year, const char16_t* key_name) {
  BYTE* tzdef = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(WinTZ::ConvertRegTZIArrayToTZDefinitionByteArray(
                rules.data(), static_cast<uint32_t>(rules.size() * sizeof(REG_TZI_FORMAT)), first_year, key_name,
                &tzdef, &size),
            S_OK);
  // Owns the returned array until the function ends; the vector is filled before that.
  ScopedArray<BYTE> held(tzdef);
  return std::vector<BYTE>(tzdef, tzdef + size);
}

TEST(TziHexTest, ExactFormIsTheBytesInUpperCaseHex) {
  EXPECT_EQ(Hex(TziOf(UsRule(480)), false), kPacificHex);
  // Without a daylight date the daylight bias is written as 0.
  TZI plain = TziOf(Rule(-330));
  plain.DaylightBias = -60;
  // Digits 16 to 23 are the third four-byte field, the daylight bias. The -60 set above must not
  // show up, since this rule has no daylight date.
  EXPECT_EQ(Hex(plain, false).substr(16, 8), u"00000000");
  TZI back{};
  ASSERT_EQ(WinTZ::StringToTzi(kPacificHex, &back), S_OK);
  EXPECT_EQ(Hex(back, false), kPacificHex);
}

TEST(TziHexTest, NormalisedFormIgnoresYearsHoursAndTheFourthWeek) {
  TZI tzi = TziOf(UsRule(480));
  tzi.StandardYear = 2026;
  tzi.DaylightYear = 2026;
  // The day becomes week 2, Sunday, although the weekday field says 6. The hour 7 is dropped but
  // the 30 minutes stay, which is why the expected rule keeps them.
  tzi.DaylightDate = SYSTEMTIME{2026, 3, 6, 8, 7, 30, 0, 0};  // 8 March 2026, a Sunday; the weekday is recomputed
  tzi.StandardDate = SYSTEMTIME{2026, 11, 0, 1, 1, 0, 0, 0};
  TZI expected = TziOf(UsRule(480));
  expected.DaylightDate.wHour = 0;
  expected.DaylightDate.wMinute = 30;
  expected.StandardDate.wHour = 0;
  EXPECT_EQ(Hex(tzi, true), Hex(expected, false));
  // Week 4 is written as week 5, and the hours 3 and 2 become 0, so this rule gives the same
  // digits as the one for the last Sunday.
  TZI fourth = TziOf(Rule(-60, RuleDate(10, 0, 4, 3), RuleDate(3, 0, 4, 2)));
  TZI last = TziOf(Rule(-60, RuleDate(10, 0, 5, 0), RuleDate(3, 0, 5, 0)));
  EXPECT_EQ(Hex(fourth, true), Hex(last, false));
  // A date that is no calendar date cannot be made relative.
  TZI bad = tzi;
  bad.DaylightDate.wDay = 31;
  bad.DaylightDate.wMonth = 2;
  char16_t hex[97];
  EXPECT_LT(WinTZ::TZIToHexString(&bad, true, hex), 0);
}

TEST(TziHexTest, StringToTziWantsNinetySixUpperCaseDigits) {
  TZI tzi{};
  std::u16string lower(kPacificHex);
  // The first digit of the constant is the E of E0, so this makes exactly one digit lower case.
  lower[0] = u'e';
  EXPECT_EQ(WinTZ::StringToTzi(lower.c_str(), &tzi), E_INVALIDARG);
  EXPECT_EQ(WinTZ::StringToTzi(std::u16string(kPacificHex).substr(0, 95).c_str(), &tzi), E_INVALIDARG);
  EXPECT_EQ(WinTZ::StringToTzi((std::u16string(kPacificHex) + u"0").c_str(), &tzi), E_INVALIDARG);
  EXPECT_EQ(WinTZ::StringToTzi(nullptr, &tzi), E_INVALIDARG);
}

TEST(RelativeDateTest, AbsoluteDatesBecomeWeekdayAndWeek) {
  // 29 March 2026 is a Sunday and the fifth of its month, so the day becomes 5 and the year 0,
  // while the hour stays.
  SYSTEMTIME date{2026, 3, 0, 29, 2, 0, 0, 0};
  ASSERT_EQ(ConvertAbsoluteToRelativeSystemtime(&date), S_OK);
  EXPECT_EQ(date.wYear, 0);
  EXPECT_EQ(date.wDayOfWeek, 0);
  EXPECT_EQ(date.wDay, 5);
  EXPECT_EQ(date.wHour, 2);
  // A year of 0 marks a date that is already relative; it passes through with its week number
  // unchanged.
  SYSTEMTIME relative = RuleDate(3, 0, 2, 2);
  ASSERT_EQ(ConvertAbsoluteToRelativeSystemtime(&relative), S_OK);
  EXPECT_EQ(relative.wDay, 2);
  SYSTEMTIME impossible{2026, 2, 0, 30, 0, 0, 0, 0};
  EXPECT_LT(ConvertAbsoluteToRelativeSystemtime(&impossible), 0);
}

TEST(TzDefinitionTest, HeaderAndRulesAreLaidOutByteForByte) {
  const std::vector<BYTE> blob = Blob({UsRule(480), Rule(-60)}, 2006, u"AB");
  // Ten fixed header bytes, four for the two letters of the name, and 66 for each rule: 146 in
  // all.
  ASSERT_EQ(blob.size(), 10u + 4 + 2 * 66);
  // After the version bytes, 0x0A counts what follows up to the first rule: 2 reserved, 2 name
  // length, 4 name and 2 rule count. The name length is in characters, and the name has no
  // terminator.
  const std::vector<BYTE> header = {0x02, 0x01, 0x0A, 0x00, 0x02, 0x00, 0x02, 0x00, 'A', 0, 'B', 0, 0x02, 0x00};
  EXPECT_EQ(std::vector<BYTE>(blob.begin(), blob.begin() + 14), header);
  const BYTE* rule = blob.data() + 14;
  // 0x3E is 62, the size of the rule after its first four bytes. The flags are 0 and D6 07 is the
  // start year 2006; the 14 zero bytes checked next are the rest of that start date.
  EXPECT_EQ(std::vector<BYTE>(rule, rule + 8), (std::vector<BYTE>{0x02, 0x01, 0x3E, 0x00, 0x00, 0x00, 0xD6, 0x07}));
  EXPECT_EQ(std::vector<BYTE>(rule + 8, rule + 22), std::vector<BYTE>(14, 0));
  // From the bias on, the rule's 44 registry bytes.
  const std::vector<BYTE> pacific = zone_test::Bytes(UsRule(480));
  EXPECT_EQ(std::vector<BYTE>(rule + 22, rule + 66), pacific);
  EXPECT_EQ(rule[66 + 6], 0xD7);  // the second rule's year, 2007

  BYTE* tzdef = nullptr;
  uint32_t size = 0;
  const REG_TZI_FORMAT one = UsRule(480);
  // 43 bytes are one short of a single 44-byte rule. The refused call leaves the out pointer null.
  EXPECT_EQ(WinTZ::ConvertRegTZIArrayToTZDefinitionByteArray(&one, 43, 0, u"AB", &tzdef, &size), E_INVALIDARG);
  EXPECT_EQ(tzdef, nullptr);
}

TEST(TzDefinitionTest, ParsingGivesKeyNameAndRules) {
  const std::vector<BYTE> blob = Blob({UsRule(480), UsRule(300)}, 2006, u"Pacific Standard Time");
  char16_t* key_name = nullptr;
  uint16_t count = 0;
  const TZRULE* rules = nullptr;
  ASSERT_EQ(WinTZ::ParseTzdefByteArray(blob.data(), static_cast<uint32_t>(blob.size()), &key_name, &count, &rules),
            S_OK);
  EXPECT_EQ(Take(key_name), u"Pacific Standard Time");
  ASSERT_EQ(count, 2);
  TZI tzi{};
  ASSERT_EQ(WinTZ::ConvertTZRuleToTzi(&rules[1], &tzi), S_OK);
  EXPECT_EQ(Hex(tzi, false), Hex(TziOf(UsRule(300)), false));

  const std::vector<BYTE> unnamed = Blob({Rule(0)}, 0, u"");
  ASSERT_EQ(WinTZ::ParseTzdefByteArray(unnamed.data(), static_cast<uint32_t>(unnamed.size()), &key_name, &count,
                                       &rules),
            S_OK);
  // An empty name comes back as an empty string, not as null.
  ASSERT_NE(key_name, nullptr);
  EXPECT_EQ(Take(key_name), u"");

  struct Cut {
    uint32_t size;
    const char* what;
  } const cuts[] = {{9, "nine bytes"}, {10, "key name cut"}, {10 + 42, "rule count cut"}, {10 + 42 + 66, "rules cut"}};
  // The name's 21 letters take 42 bytes after the first 8, and the rule count 2 more, so the rules
  // begin at byte 52. A size of 52 holds no rule, and 118 holds only the first of the two. Each
  // failure must also reset both out pointers.
  for (const Cut& cut : cuts) {
    EXPECT_EQ(WinTZ::ParseTzdefByteArray(blob.data(), cut.size, &key_name, &count, &rules), E_UNEXPECTED) << cut.what;
    EXPECT_EQ(key_name, nullptr);
    EXPECT_EQ(rules, nullptr);
  }
}

TEST(TzDefinitionTest, InitializeWritesTheHeaderOnly) {
  ByteBuffer buffer;
  // Old content must be gone afterwards, so the buffer starts out with some.
  ASSERT_EQ(buffer.AppendString("left over"), S_OK);
  ASSERT_EQ(WinTZ::InitializeTZDef(u"AB", 0, &buffer), S_OK);
  EXPECT_EQ(std::vector<BYTE>(buffer.GetData(), buffer.GetData() + buffer.GetSize()),
            (std::vector<BYTE>{0x02, 0x01, 0x0A, 0x00, 0x02, 0x00, 0x02, 0x00, 'A', 0, 'B', 0, 0x00, 0x00}));
  EXPECT_GE(buffer.GetCapacity(), 14u);
  EXPECT_EQ(WinTZ::InitializeTZDef(u"AB", -1, &buffer), E_INVALIDARG);
  EXPECT_EQ(WinTZ::InitializeTZDef(nullptr, 1, &buffer), E_INVALIDARG);
}

TEST(TzDefinitionTest, RewritingFlagsTheRuleInEffect) {
  const std::vector<BYTE> blob = Blob({UsRule(480), UsRule(481), UsRule(482)}, 2024, u"X");
  // With a one-letter name the rules begin at byte 12: 8 bytes, 2 for the name and 2 for the
  // count.
  const TZRULE* rules = reinterpret_cast<const TZRULE*>(blob.data() + 12);
  // The rules start in 2024, 2025 and 2026. The flag goes to the latest one that has begun by the
  // clock's year, so 2040 picks the last; 2023 lies before all of them and picks the first.
  struct Case {
    int year;
    int flagged;
  } const cases[] = {{2023, 0}, {2024, 0}, {2025, 1}, {2026, 2}, {2040, 2}};
  for (const Case& c : cases) {
    zone_test::ScopedFixedClock clock(zone_test::At(c.year, 1, 1, 0, 0, 0));
    BYTE* tzdef = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(WinTZ::ConvertTZRulesToTZDefinitionByteArray(false, 3, rules, u"X", &tzdef, &size), S_OK);
    ScopedArray<BYTE> held(tzdef);
    ASSERT_EQ(size, blob.size());
    for (int i = 0; i < 3; ++i) {
      TZRULE rule{};
      std::memcpy(&rule, tzdef + 12 + 66 * i, sizeof(rule));
      // Copied to a plain int because EXPECT_EQ binds its arguments by reference, which a packed
      // field does not allow.
      const int flags = rule.Flags;
      EXPECT_EQ(flags, i == c.flagged ? 2 : 0) << c.year << " rule " << i;
    }
  }
  // Equal years: the earlier rule.
  std::vector<BYTE> same_years = Blob({UsRule(480), UsRule(481)}, 2020, u"X");
  // Only the low byte of the year needs copying, as 2020 and 2021 are 0x07E4 and 0x07E5.
  same_years[12 + 66 + 6] = same_years[12 + 6];  // both rules from 2020
  zone_test::ScopedFixedClock clock(zone_test::At(2026, 1, 1, 0, 0, 0));
  BYTE* tzdef = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(WinTZ::ConvertTZRulesToTZDefinitionByteArray(
                true, 2, reinterpret_cast<const TZRULE*>(same_years.data() + 12), u"X", &tzdef, &size),
            S_OK);
  ScopedArray<BYTE> held(tzdef);
  // Byte 4 of a rule holds the low byte of its flags. Passing true adds 1 to the 2 of the rule in
  // effect, and the other rule keeps 0.
  EXPECT_EQ(tzdef[12 + 4], 3);
  EXPECT_EQ(tzdef[12 + 66 + 4], 0);
}

TEST(WinTzTextTest, DescriptiveTexts) {
  const SYSTEMTIME date{2026, 3, 0, 8, 2, 5, 9, 7};
  char16_t* text = nullptr;
  ASSERT_EQ(SYSTEMTIMEToString(&date, &text), S_OK);
  EXPECT_EQ(Take(text), u"2026-03-08T02:05:09.007 DayOfWeek(00)");

  const TZI pacific = TziOf(UsRule(480));
  ASSERT_EQ(WinTZ::GetTZIDescriptiveString(&pacific, &text), S_OK);
  // In relative dates the place of the day shows the week, so "0000-11-01" stands for the first
  // Sunday of November.
  EXPECT_EQ(Take(text),
            u"bias/standard bias/daylight bias (480/0/-60).  Standard/daylight year (0/0).  Standard/daylight time: "
            u"(0000-11-01T02:00:00.000 DayOfWeek(00)/0000-03-02T02:00:00.000 DayOfWeek(00)).");

  const std::vector<BYTE> blob = Blob({UsRule(480)}, 2007, u"PST");
  ASSERT_EQ(WinTZ::GetTZDefinitionDescriptiveString(blob.data(), static_cast<uint32_t>(blob.size()), &text), S_OK);
  EXPECT_EQ(Take(text),
            u"major/minor version, count_header, reserved: 2/1, 12, 2.  Keyname length/keyname, rules_count: 3/PST, "
            u"1.\tRULE #0: major/minor version, reserved, flags: 2/1, 62, 0.  Start: 2007-00-00T00:00:00.000 "
            u"DayOfWeek(00).  bias/standard bias/daylight bias (480/0/-60).  Standard/daylight time: "
            u"(0000-11-01T02:00:00.000 DayOfWeek(00)/0000-03-02T02:00:00.000 DayOfWeek(00)).\t");
  EXPECT_EQ(WinTZ::GetTZDefinitionDescriptiveString(blob.data(), 9, &text), E_UNEXPECTED);
}

TEST(WinTzTextTest, OlsonIdCandidateOfALabel) {
  struct Case {
    const char16_t* label;
    const char16_t* candidate;  // null: S_FALSE
  } const cases[] = {
      {u"America/New_York", u"America/New_York"},
      {u"(UTC-05:00) Eastern America/New_York", u"America/New_York"},
      {u"Eastern America/New_York time", u"America/New_York"},
      {u"Eastern (America/New_York)", u"(America/New_York)"},
      {u"a/b c/d", u"a/b"},
      {u"/", u"/"},
      {u"Eastern Time (US & Canada)", nullptr},
  };
  // The candidate is the first space-separated word that contains a slash. It is not looked up
  // anywhere, so "/" and a word with its brackets come back as they are, and "a/b c/d" gives
  // "a/b".
  for (const Case& c : cases) {
    char16_t* candidate = nullptr;
    const HRESULT hr = WinTZ::TryGetOlsonIdFromWindowsLabel(c.label, &candidate);
    if (c.candidate == nullptr) {
      EXPECT_EQ(hr, S_FALSE);
      EXPECT_EQ(candidate, nullptr);
    } else {
      ASSERT_EQ(hr, S_OK);
      EXPECT_EQ(Take(candidate), c.candidate);
    }
  }
}

TEST(WinTzTextTest, SystemRuleCopies) {
  TIME_ZONE_INFORMATION system{};
  system.Bias = 300;
  system.DaylightBias = -60;
  system.StandardDate = SYSTEMTIME{2026, 11, 0, 1, 2, 0, 0, 0};
  system.DaylightDate = RuleDate(3, 0, 2, 2);
  system.StandardName[0] = u'X';
  TZI tzi{};
  ASSERT_EQ(WinTZ::ConvertSystemTziToTzi(&system, &tzi), S_OK);
  const int standard_year = tzi.StandardYear;
  const int daylight_year = tzi.DaylightYear;
  // The year of each date is carried over into its own TZI field: 2026 for the absolute date, 0
  // for the relative one.
  EXPECT_EQ(standard_year, 2026);
  EXPECT_EQ(daylight_year, 0);
  TIME_ZONE_INFORMATION back{};
  ASSERT_EQ(WinTZ::ToSystemTZI(&tzi, &back), S_OK);
  EXPECT_EQ(back.Bias, 300);
  EXPECT_EQ(back.StandardDate.wYear, 2026);
  // A TZI has no place for names, so the "X" set above is lost on the way, while the dates come
  // back with their years.
  EXPECT_EQ(back.StandardName[0], u'\0');
  EXPECT_EQ(std::memcmp(&back.DaylightDate, &system.DaylightDate, sizeof(SYSTEMTIME)), 0);
}

}  // namespace
