// WinTZ over zones of the test's own: loading, the lookups, and table order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "hardening/task_watchdog.h"
#include "utilities/core/holders.h"
#include "utilities/windows_zone_file.h"
#include "utilities/wintz.h"
#include "zone_test_support.h"

namespace {

using zone_test::At;
using zone_test::EuRule;
using zone_test::FakeZoneSource;
using zone_test::OutlookDefinition;
using zone_test::ReadOutlookDefinition;
using zone_test::Rule;
using zone_test::RuleDate;
using zone_test::ScopedFixedClock;
using zone_test::ScopedZoneSource;
using zone_test::Take;
using zone_test::TziOf;
using zone_test::UsRule;

// The US rule before 2007: first Sunday of April to last Sunday of October.
REG_TZI_FORMAT OldUsRule(int bias) { return Rule(bias, RuleDate(10, 0, 5, 2), RuleDate(4, 0, 1, 2)); }

// Fixture whose source_ holds five zones. The constructor fills the source without installing it:
// a test first adds or breaks zones of its own and then writes USE_SOURCE(). GoogleTest builds a
// new fixture for every test, so zones added in one test do not reach the next.
class WinTzLookupTest : public ::testing::Test {
 protected:
  WinTzLookupTest() {
    source_.AddZone(u"Eastern Standard Time", u"(UTC-05:00) Eastern Time (US & Canada)", UsRule(300));
    // The list gives consecutive years from 2006 on, so the old rule belongs to 2006 and the
    // current one to 2007. The second entry equals the zone's main rule, as the lookups by yearly
    // rule and by definition rely on.
    source_.AddYearlyRules(u"Eastern Standard Time", 2006, {OldUsRule(300), UsRule(300)});
    // The same rule under a later row of the key table.
    source_.AddZone(u"US Eastern Standard Time", u"(UTC-05:00) Indiana (East)", UsRule(300));
    source_.AddZone(u"Pacific Standard Time", u"(UTC-08:00) Pacific Time (US & Canada)", UsRule(480));
    source_.AddZone(u"W. Europe Standard Time", u"(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna",
                    EuRule(-60));
    // A zone without daylight time; the normalisation test uses it for a daylight bias that has no
    // date to go with it.
    source_.AddZone(u"India Standard Time", u"(UTC+05:30) Chennai, Kolkata, Mumbai, New Delhi", Rule(-330));
  }

  // Turns a rule lookup into a string that can be compared: the id for S_OK, "(none)" for S_FALSE.
  // Another result is reported as a failure and also reads as "(none)". The id is taken over only
  // on S_OK. Being static, it can be called from the thread lambdas without capturing the fixture.
  static std::u16string FromTzi(const TZI& tzi) {
    char16_t* id = nullptr;
    const HRESULT hr = WinTZ::TryGetOlsonIDFromTzi(&tzi, &id);
    EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
    return hr == S_OK ? Take(id) : u"(none)";
  }

  // The same for label lookups; tests that expect an error code call TryGetOlsonIDFromLabel
  // directly instead.
  static std::u16string FromLabel(const char16_t* label) {
    char16_t* id = nullptr;
    const HRESULT hr = WinTZ::TryGetOlsonIDFromLabel(label, &id);
    EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
    return hr == S_OK ? Take(id) : u"(none)";
  }

  FakeZoneSource source_;
};

// A source installed for the test body only (after the fixture filled it).
#define USE_SOURCE() ScopedZoneSource scoped_source_(&source_)

// Two ways in which several zones can claim one rule: two current rules that are equal, and a
// current rule that equals another zone's yearly rule. The first is settled by the order of the
// key table, the second by whether the match is exact or normalised.
TEST_F(WinTzLookupTest, TableOrderDecidesBetweenZonesWithIdenticalRules) {
  // Listed in the source in reverse table order: the key table decides.
  source_.AddZone(u"AUS Eastern Standard Time", u"(UTC+09:30) Eastern copy", Rule(-570));
  source_.AddZone(u"AUS Central Standard Time", u"(UTC+09:30) Darwin", Rule(-570));
  // Alaska's yearly 2006 rule is the current rule of Yukon, a later row.
  source_.AddZone(u"Alaskan Standard Time", u"(UTC-09:00) Alaska", UsRule(540));
  // Gives Alaska the old US rule for 2006 and the current one for 2007, so the old rule with bias
  // 540 belongs both to Alaska's past and to Yukon's present.
  source_.AddYearlyRules(u"Alaskan Standard Time", 2006, {OldUsRule(540), UsRule(540)});
  source_.AddZone(u"Yukon Standard Time", u"(UTC-09:00) Yukon copy", OldUsRule(540));
  // Stands after the additions because tables once loaded are not read from the source again; a
  // zone added after the first lookup would go unnoticed.
  USE_SOURCE();

  EXPECT_EQ(FromTzi(TziOf(Rule(-570))), u"Australia/Darwin");
  EXPECT_EQ(FromTzi(TziOf(UsRule(300))), u"America/New_York");
  // Exactly Yukon's current rule: the exact table answers.
  EXPECT_EQ(FromTzi(TziOf(OldUsRule(540))), u"America/Whitehorse");
  // The same rule at other hours only matches normalised, where Alaska's
  // yearly rule came first.
  TZI shifted = TziOf(OldUsRule(540));
  // The rule's hour is 2, so hour 3 rules out an exact match. The normalised comparison ignores
  // hours and finds the old rule under both zones.
  shifted.DaylightDate.wHour = 3;
  EXPECT_EQ(FromTzi(shifted), u"America/Anchorage");
}

// Each case changes one aspect of a rule the source knows. The first six differences must be
// ignored and the zone still found; the last three must prevent a match.
TEST_F(WinTzLookupTest, NormalisedMatches) {
  USE_SOURCE();
  struct Case {
    const char* what;
    TZI tzi;
    const char16_t* expected;
  };
  std::vector<Case> cases;
  TZI absolute = TziOf(UsRule(300));
  // A year in the date makes it a calendar day rather than "nth weekday of the month". 8 March
  // 2026 is a Sunday and the eighth day, so it becomes the second Sunday of March, which is the US
  // rule. The stored weekday 4 (Thursday) must not be used, or the rule would turn into a Thursday
  // rule.
  absolute.DaylightDate = SYSTEMTIME{2026, 3, 4, 8, 2, 0, 0, 0};    // 8 March 2026, weekday left wrong
  // 1 November 2026 is a Sunday as well, so it becomes the first Sunday of November; here too the
  // stored weekday, 2, contradicts the date.
  absolute.StandardDate = SYSTEMTIME{2026, 11, 2, 1, 2, 0, 0, 0};   // 1 November 2026
  cases.push_back({"absolute dates", absolute, u"America/New_York"});
  TZI hours = TziOf(UsRule(300));
  hours.DaylightDate.wHour = 0;
  hours.StandardDate.wHour = 5;
  cases.push_back({"other hours", hours, u"America/New_York"});
  TZI years = TziOf(UsRule(480));
  // The years say when a rule applies and are not part of the rule itself, so they must not keep
  // it from matching a current rule that has none.
  years.StandardYear = 2026;
  years.DaylightYear = 2026;
  cases.push_back({"years", years, u"America/Los_Angeles"});
  TZI fourth = TziOf(EuRule(-60));
  // In a relative date wDay is the week of the month, and 5 means the last one. A writer that
  // counts the last Sunday as the fourth still has to find the European rule.
  fourth.DaylightDate.wDay = 4;
  fourth.StandardDate.wDay = 4;
  cases.push_back({"week 4 for the last week", fourth, u"Europe/Berlin"});
  TZI no_daylight = TziOf(Rule(-330));
  // Without a daylight date the bias has no period in which it could apply, so it is dropped
  // before rules are compared.
  no_daylight.DaylightBias = -60;
  cases.push_back({"daylight bias without daylight date", no_daylight, u"Asia/Kolkata"});
  TZI old_rule = TziOf(OldUsRule(300));
  // The current Eastern rule differs from this one, so the match can only come from the zone's
  // yearly rule for 2006.
  old_rule.StandardYear = 2006;
  cases.push_back({"a yearly rule", old_rule, u"America/New_York"});
  // One minute off is enough to miss: biases are compared as they are, without a tolerance.
  TZI other_bias = TziOf(UsRule(301));
  cases.push_back({"another bias", other_bias, u"(none)"});
  TZI other_week = TziOf(UsRule(300));
  // Only weeks 4 and 5 count as the same; the third Sunday is a different rule from the second.
  other_week.DaylightDate.wDay = 3;
  cases.push_back({"another week", other_week, u"(none)"});
  TZI other_day = absolute;
  other_day.DaylightDate.wDay = 9;  // a Monday: another weekday once relative
  cases.push_back({"another day", other_day, u"(none)"});
  for (const Case& c : cases) EXPECT_EQ(FromTzi(c.tzi), c.expected) << c.what;
}

// A text may be a full label, an Olson id, a key name, a label without its UTC prefix, or words
// that contain an id. Which of these it is decides whether case matters.
TEST_F(WinTzLookupTest, LabelLookups) {
  USE_SOURCE();
  EXPECT_EQ(FromLabel(u"(UTC-08:00) Pacific Time (US & Canada)"), u"America/Los_Angeles");
  EXPECT_EQ(FromLabel(u"America/New_York"), u"America/New_York");
  // An alias comes back as it was given; it is not replaced by the main id of its zone.
  EXPECT_EQ(FromLabel(u"US/Eastern"), u"US/Eastern");
  EXPECT_EQ(FromLabel(u"pacific standard time"), u"America/Los_Angeles");
  // The label without its "(UTC-05:00)" prefix is found, and the next line shows that case does
  // not matter for this form, unlike for the full label.
  EXPECT_EQ(FromLabel(u"Indiana (East)"), u"America/Indiana/Indianapolis");
  EXPECT_EQ(FromLabel(u"indiana (east)"), u"America/Indiana/Indianapolis");
  // An id is recognised as a word of its own among others. In the next line the parentheses cling
  // to it, so the word is no id and the lookup finds nothing.
  EXPECT_EQ(FromLabel(u"Eastern Time America/New_York"), u"America/New_York");
  EXPECT_EQ(FromLabel(u"Eastern (America/New_York)"), u"(none)");
  // A slash alone does not make a word an id; it has to be a known one.
  EXPECT_EQ(FromLabel(u"Somewhere/Else time"), u"(none)");
  EXPECT_EQ(FromLabel(u"(UTC-08:00) pacific time (us & canada)"), u"(none)");  // labels compare exactly
  EXPECT_EQ(FromLabel(u""), u"(none)");
  char16_t* id = nullptr;
  EXPECT_EQ(WinTZ::TryGetOlsonIDFromLabel(nullptr, &id), E_INVALIDARG);
  EXPECT_EQ(WinTZ::TryGetOlsonIDFromLabel(u"x", nullptr), E_INVALIDARG);
}

TEST_F(WinTzLookupTest, ADuplicateLabelKeepsTheEarlierZone) {
  source_.AddZone(u"Mountain Standard Time", u"(UTC-08:00) Pacific Time (US & Canada)", UsRule(420));
  USE_SOURCE();
  // Mountain comes before Pacific in the key table.
  EXPECT_EQ(FromLabel(u"(UTC-08:00) Pacific Time (US & Canada)"), u"America/Denver");
  // The clash concerns the label only. The rules differ, 420 against 480, so a lookup by rule
  // still reaches Pacific.
  EXPECT_EQ(FromTzi(TziOf(UsRule(480))), u"America/Los_Angeles");
}

TEST_F(WinTzLookupTest, OlsonTablesCoverEveryAliasOfAZone) {
  USE_SOURCE();
  // All four ids belong to Eastern Standard Time in the static table, so each must give the data
  // of the one zone loaded for it.
  for (const char16_t* id : {u"America/New_York", u"US/Eastern", u"EST5EDT", u"posixrules"}) {
    TZI tzi{};
    EXPECT_EQ(WinTZ::TryGetOutlookTZI(id, &tzi), S_OK);
    const int bias = tzi.Bias;
    const int month = tzi.DaylightDate.wMonth;
    EXPECT_EQ(bias, 300);
    EXPECT_EQ(month, 3);
    char16_t* label = nullptr;
    ASSERT_EQ(WinTZ::TryGetWindowsLabel(id, &label), S_OK);
    EXPECT_EQ(Take(label), u"(UTC-05:00) Eastern Time (US & Canada)");
  }
  // The loaded tables compare exactly; the static table does not.
  TZI tzi{};
  EXPECT_EQ(WinTZ::TryGetOutlookTZI(u"america/new_york", &tzi), S_FALSE);
  bool valid = false;
  for (const char16_t* id : {u"america/new_york", u"Zulu", u"localtime", u"posixrules", u"ETC/GMT+12"}) {
    EXPECT_EQ(WinTZ::IsValidOlsonId(id, &valid), S_OK);
    // Narrows the id unit by unit for the failure message, which is enough because these ids are
    // plain ASCII.
    EXPECT_TRUE(valid) << std::string(id, id + std::char_traits<char16_t>::length(id));
  }
  EXPECT_EQ(WinTZ::IsValidOlsonId(u"Mars/Olympus_Mons", &valid), S_OK);
  EXPECT_FALSE(valid);
  // A zone missing from the source has no data, though its id is valid.
  char16_t* label = nullptr;
  EXPECT_EQ(WinTZ::TryGetWindowsLabel(u"Asia/Tokyo", &label), S_FALSE);
  // The out pointer is null after S_FALSE, so a caller may free or test it without looking at the
  // result first.
  EXPECT_EQ(label, nullptr);
}

TEST_F(WinTzLookupTest, TryGetOlsonIdSearchesTheKeyTableOnly) {
  // No source at all: the key table is static.
  char16_t* id = nullptr;
  ASSERT_EQ(WinTZ::TryGetOlsonID(u"Pacific Standard Time", &id), S_OK);
  EXPECT_EQ(Take(id), u"America/Los_Angeles");
  ASSERT_EQ(WinTZ::TryGetOlsonID(u"pacific standard time", &id), S_OK);
  EXPECT_EQ(Take(id), u"America/Los_Angeles");
  ASSERT_EQ(WinTZ::TryGetOlsonID(u"Mid-Atlantic Standard Time", &id), S_OK);
  EXPECT_EQ(Take(id), u"America/Noronha");
  // A display label is not a key name, so this lookup does not find it, although
  // TryGetOlsonIDFromLabel would with the source installed.
  EXPECT_EQ(WinTZ::TryGetOlsonID(u"(UTC-08:00) Pacific Time (US & Canada)", &id), S_FALSE);
  EXPECT_EQ(id, nullptr);
}

// Seven zones are broken, each in its own way. Loading must still succeed, drop those zones as a
// whole and keep the intact ones.
TEST_F(WinTzLookupTest, ABrokenZoneFailsAloneAndTheOthersLoad) {
  // LastEntry before FirstEntry.
  WindowsZoneKey& backwards = source_.Key(u"Pacific Standard Time\\Dynamic DST");
  backwards.Set(u"FirstEntry", WindowsZoneValue::Dword(2010));
  backwards.Set(u"LastEntry", WindowsZoneValue::Dword(2009));
  // A yearly value of 40 bytes.
  source_.AddZone(u"Mountain Standard Time", u"(UTC-07:00) Mountain Time (US & Canada)", UsRule(420));
  source_.AddYearlyRules(u"Mountain Standard Time", 2006, {OldUsRule(420), UsRule(420)});
  WindowsZoneValue short_rule = WindowsZoneValue::Binary(zone_test::Bytes(UsRule(420)));
  // A rule in the registry's binary form takes 44 bytes, so 40 cut off its end.
  short_rule.bytes.resize(40);
  source_.Key(u"Mountain Standard Time\\Dynamic DST").Set(u"2007", short_rule);
  // FirstEntry that is no DWORD.
  source_.AddZone(u"Central Standard Time", u"(UTC-06:00) Central Time (US & Canada)", UsRule(360));
  source_.AddYearlyRules(u"Central Standard Time", 2006, {OldUsRule(360), UsRule(360)});
  source_.Key(u"Central Standard Time\\Dynamic DST").Set(u"FirstEntry", WindowsZoneValue::String(u"2006"));
  // A missing yearly value, a "TZI" of the wrong size, an overlong label.
  source_.AddZone(u"Alaskan Standard Time", u"(UTC-09:00) Alaska", UsRule(540));
  source_.AddYearlyRules(u"Alaskan Standard Time", 2006, {OldUsRule(540), UsRule(540)});
  // The range now runs to 2008 while values exist for 2006 and 2007 only.
  source_.Key(u"Alaskan Standard Time\\Dynamic DST").Set(u"LastEntry", WindowsZoneValue::Dword(2008));
  source_.AddZone(u"Hawaiian Standard Time", u"(UTC-10:00) Hawaii", Rule(600));
  // 48 bytes are too many where the 40 above were too few: the size has to be exactly that of the
  // structure.
  source_.Key(u"Hawaiian Standard Time").Set(u"TZI", WindowsZoneValue::Binary(std::vector<BYTE>(48)));
  source_.AddZone(u"Tokyo Standard Time", std::u16string(256, u'x'), Rule(-540));
  source_.AddZone(u"Korea Standard Time", u"(UTC+09:00) Seoul", Rule(-540));
  // Makes the source fail for a zone whose values are otherwise in order.
  source_.FailKey(u"Korea Standard Time");
  USE_SOURCE();

  EXPECT_EQ(WinTZ::LoadTables(), S_OK);
  TZI tzi{};
  for (const char16_t* id : {u"America/Los_Angeles", u"America/Denver", u"America/Chicago", u"America/Anchorage",
                             u"Pacific/Honolulu", u"Asia/Tokyo", u"Asia/Seoul"}) {
    EXPECT_EQ(WinTZ::TryGetOutlookTZI(id, &tzi), S_FALSE);
  }
  EXPECT_EQ(WinTZ::TryGetOutlookTZI(u"America/New_York", &tzi), S_OK);
  EXPECT_EQ(WinTZ::TryGetOutlookTZI(u"Europe/Berlin", &tzi), S_OK);
  // Mountain's current rule was well formed; only its value for 2007 was short. The rule is still
  // not found, so a zone with one bad yearly value leaves nothing behind in the rule tables.
  EXPECT_EQ(FromTzi(TziOf(UsRule(420))), u"(none)");
}

TEST_F(WinTzLookupTest, TryGetTziReadsOneZone) {
  USE_SOURCE();
  char16_t* label = nullptr;
  TZI tzi{};
  BYTE* tzdef = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(WinTZ::TryGetTZI(u"eastern standard time", &label, &tzi, &tzdef, &size), S_OK);
  // Takes ownership at once, because tzdef is reused for the failing call further down.
  ScopedArray<BYTE> held(tzdef);
  EXPECT_EQ(Take(label), u"(UTC-05:00) Eastern Time (US & Canada)");
  const int bias = tzi.Bias;
  const int standard_year = tzi.StandardYear;
  EXPECT_EQ(bias, 300);
  EXPECT_EQ(standard_year, 0);
  // Header of 10 + 2 x 21 bytes and two yearly rules.
  EXPECT_EQ(size, 10u + 2 * 21 + 2 * 66);
  EXPECT_EQ(WinTZ::TryGetTZI(u"Nowhere Standard Time", &label, &tzi, &tzdef, &size), S_FALSE);
  EXPECT_EQ(label, nullptr);
  // The variable still held the address of the first blob, which held owns. A miss has to clear
  // it, or a caller that frees the result would free that blob twice.
  EXPECT_EQ(tzdef, nullptr);
}

TEST_F(WinTzLookupTest, TzDefinitionLookups) {
  USE_SOURCE();
  // A known key name answers whatever the rules say.
  const REG_TZI_FORMAT pacific = UsRule(480);
  BYTE* tzdef = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(WinTZ::ConvertRegTZIArrayToTZDefinitionByteArray(&pacific, sizeof(pacific), 0, u"Eastern Standard Time",
                                                             &tzdef, &size),
            S_OK);
  ScopedArray<BYTE> known(tzdef);
  char16_t* id = nullptr;
  ASSERT_EQ(WinTZ::TryGetOlsonIDFromTzDef(known.get(), size, &id), S_OK);
  EXPECT_EQ(Take(id), u"America/New_York");

  // An unknown key name: the rule in effect first, then the others in order.
  const REG_TZI_FORMAT rules[2] = {UsRule(480), UsRule(300)};
  ASSERT_EQ(WinTZ::ConvertRegTZIArrayToTZDefinitionByteArray(rules, sizeof(rules), 2006, u"Nowhere", &tzdef, &size),
            S_OK);
  ScopedArray<BYTE> unknown(tzdef);
  ASSERT_EQ(WinTZ::TryGetOlsonIDFromTzDef(unknown.get(), size, &id), S_OK);
  EXPECT_EQ(Take(id), u"America/Los_Angeles");
  TZRULE second{};
  // Offset of the second rule: 10 bytes of fixed header, 7 UTF-16 units of "Nowhere" and one rule
  // of 66 bytes, together 90.
  const uint32_t second_at = 10 + 2 * 7 + 66;
  // Copied out, changed and copied back rather than edited through a pointer, since byte 90 is not
  // aligned for the rule's 32-bit fields.
  std::memcpy(&second, unknown.get() + second_at, sizeof(second));
  second.Flags = kTzRuleFlagEffective;
  std::memcpy(unknown.get() + second_at, &second, sizeof(second));
  ASSERT_EQ(WinTZ::TryGetOlsonIDFromTzDef(unknown.get(), size, &id), S_OK);
  // The Pacific rule still comes first in the blob, so only the flag can have moved the answer to
  // New York.
  EXPECT_EQ(Take(id), u"America/New_York");

  const REG_TZI_FORMAT nowhere = Rule(-123);
  ASSERT_EQ(WinTZ::ConvertRegTZIArrayToTZDefinitionByteArray(&nowhere, sizeof(nowhere), 0, u"", &tzdef, &size), S_OK);
  ScopedArray<BYTE> unmatched(tzdef);
  EXPECT_EQ(WinTZ::TryGetOlsonIDFromTzDef(unmatched.get(), size, &id), S_FALSE);
  EXPECT_EQ(id, nullptr);
}

TEST_F(WinTzLookupTest, ShortTzDefinitionsAreRefused) {
  USE_SOURCE();
  const REG_TZI_FORMAT rules[2] = {UsRule(480), UsRule(300)};
  BYTE* tzdef = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(WinTZ::ConvertRegTZIArrayToTZDefinitionByteArray(rules, sizeof(rules), 2006, u"Nowhere", &tzdef, &size),
            S_OK);
  ScopedArray<BYTE> blob(tzdef);
  char16_t* id = nullptr;
  // 9 bytes are less than the fixed header of 10 and count as a bad argument; from 10 bytes on, a
  // blob that ends too early is E_UNEXPECTED.
  EXPECT_EQ(WinTZ::TryGetOlsonIDFromTzDef(blob.get(), 9, &id), E_INVALIDARG);
  EXPECT_EQ(WinTZ::TryGetOlsonIDFromTzDef(blob.get(), 10, &id), E_UNEXPECTED);  // the key name is cut
  EXPECT_EQ(WinTZ::TryGetOlsonIDFromTzDef(blob.get(), size - 1, &id), E_UNEXPECTED);  // the rules are cut
  // Room for the header, the 14 bytes of the name and one whole rule, but the header announces
  // two.
  EXPECT_EQ(WinTZ::TryGetOlsonIDFromTzDef(blob.get(), 10 + 14 + 66, &id), E_UNEXPECTED);
  EXPECT_EQ(WinTZ::TryGetOlsonIDFromTzDef(nullptr, size, &id), E_INVALIDARG);
  EXPECT_EQ(id, nullptr);
}

TEST_F(WinTzLookupTest, TzDefinitionFlagsTheRuleOfTheCurrentYear) {
  // Yearly rules from 2006 to 2030, each with its own bias to tell them apart.
  std::vector<REG_TZI_FORMAT> yearly;
  // The bias grows by one minute a year, from 360 in 2006 to 384 in 2030, which makes 25 rules
  // that can be told apart.
  for (int year = 2006; year <= 2030; ++year) yearly.push_back(UsRule(360 + (year - 2006)));
  source_.AddZone(u"Central Standard Time", u"(UTC-06:00) Central Time (US & Canada)", UsRule(360));
  source_.AddYearlyRules(u"Central Standard Time", 2006, yearly);
  USE_SOURCE();

  // 0x0002 marks the rule in effect, and a definition for a recurrence adds 0x0001. A year outside
  // the range takes the nearest rule: 2045 the one of 2030, 2001 the one of 2006.
  struct Case {
    int year;
    bool recurrence;
    int flagged_year;
    uint16_t flags;
  } const cases[] = {
      {2026, false, 2026, 0x0002}, {2026, true, 2026, 0x0003}, {2045, false, 2030, 0x0002},
      {2001, true, 2006, 0x0003},  {2006, false, 2006, 0x0002},
  };
  for (const Case& c : cases) {
    // The clock decides which year counts as current; it is set anew for every case and restored
    // before the next.
    ScopedFixedClock clock(At(c.year, 6, 1, 0, 0, 0));
    OutlookDefinition definition;
    ASSERT_EQ(ReadOutlookDefinition(c.recurrence, u"US/Central", &definition), S_OK);
    EXPECT_EQ(definition.key_name, u"Central Standard Time");
    const uint16_t count = definition.count;
    const TZRULE* rules = definition.rules;
    ASSERT_EQ(count, 25);
    for (uint16_t i = 0; i < count; ++i) {
      // The fields are copied into locals because GoogleTest's macros bind their operands by
      // reference, and rules that follow each other at 66 bytes are not all aligned for 32-bit
      // fields.
      const int year = rules[i].Year;
      const int bias = rules[i].Bias;
      const int flags = rules[i].Flags;
      EXPECT_EQ(year, 2006 + i);
      EXPECT_EQ(bias, 360 + i);
      EXPECT_EQ(flags, year == c.flagged_year ? c.flags : 0) << c.year << " rule " << year;
    }
  }
  // A zone without yearly rules: one rule of year 0.
  ScopedFixedClock clock(At(2026, 6, 1, 0, 0, 0));
  for (const bool recurrence : {false, true}) {
    BYTE* tzdef = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(WinTZ::TryGetOutlookTZDefinition(recurrence, u"Europe/Amsterdam", &tzdef, &size), S_OK);
    ScopedArray<BYTE> blob(tzdef);
    // The key name "W. Europe Standard Time" has 23 units, so the single rule starts at byte 56
    // and the blob is 122 bytes long.
    ASSERT_EQ(size, 10u + 2 * 23 + 66);
    TZRULE rule{};
    std::memcpy(&rule, blob.get() + 10 + 2 * 23, sizeof(rule));
    const int year = rule.Year;
    const int flags = rule.Flags;
    const int bias = rule.Bias;
    EXPECT_EQ(year, 0);
    EXPECT_EQ(flags, recurrence ? 0x0003 : 0x0002);
    EXPECT_EQ(bias, -60);
  }
  BYTE* tzdef = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(WinTZ::TryGetOutlookTZDefinition(false, u"Asia/Tokyo", &tzdef, &size), S_FALSE);
  EXPECT_EQ(tzdef, nullptr);
}

TEST_F(WinTzLookupTest, ConversionsNeedZoneData) {
  USE_SOURCE();
  const FILETIME noon = At(2026, 7, 1, 12, 0, 0);
  FILETIME out{};
  ASSERT_EQ(WinTZ::ConvertFromUTC(u"", &out, noon), S_OK);
  EXPECT_EQ(zone_test::Text(out), "2026-07-01 12:00:00");
  ASSERT_EQ(WinTZ::ConvertToUTC(u"", &out, noon), S_OK);
  EXPECT_EQ(zone_test::Text(out), "2026-07-01 12:00:00");
  // Daylight time is in force in July: 480 - 60 = 420 minutes behind UTC, so 12:00 becomes 05:00.
  ASSERT_EQ(WinTZ::ConvertFromUTC(u"US/Pacific", &out, noon), S_OK);
  EXPECT_EQ(zone_test::Text(out), "2026-07-01 05:00:00");
  ASSERT_EQ(WinTZ::ConvertToUTC(u"US/Pacific", &out, At(2026, 7, 1, 5, 0, 0)), S_OK);
  EXPECT_EQ(zone_test::Text(out), "2026-07-01 12:00:00");
  // Where the lookups answer S_FALSE, a conversion without zone data fails, so that the caller
  // does not go on with an unconverted time. An id in the wrong case and a zone the source lacks
  // are treated alike.
  EXPECT_EQ(WinTZ::ConvertFromUTC(u"america/new_york", &out, noon), E_FAIL);
  EXPECT_EQ(WinTZ::ConvertToUTC(u"Asia/Tokyo", &out, noon), E_FAIL);
  EXPECT_EQ(WinTZ::ConvertFromUTC(nullptr, &out, noon), E_INVALIDARG);
  EXPECT_EQ(WinTZ::ConvertToUTC(u"US/Pacific", nullptr, noon), E_INVALIDARG);
}

TEST_F(WinTzLookupTest, TablesLoadOnceForAllThreads) {
  USE_SOURCE();
  // Sized before the threads start, so each thread writes an element of its own and no lock is
  // needed.
  std::vector<std::u16string> answers(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&answers, i] { answers[i] = FromTzi(TziOf(EuRule(-60))); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::u16string& answer : answers) EXPECT_EQ(answer, u"Europe/Berlin");
  // Read after the joins. A second load by any thread would open the zones again and raise the
  // count.
  const int opens = source_.opens();
  // Each of the 144 zones opened once, and the "Dynamic DST" key of each found zone.
  EXPECT_EQ(opens, 144 + 5);
  EXPECT_EQ(FromTzi(TziOf(UsRule(480))), u"America/Los_Angeles");
  EXPECT_EQ(source_.opens(), opens);
}

TEST_F(WinTzLookupTest, ReloadedTablesAnswerFromTheNewData) {
  // What an Olson id maps to is kept decoded once loaded; a reload must
  // replace it, not keep answering from the first source.
  const FILETIME noon = At(2024, 7, 1, 12, 0, 0);
  {
    // The inner block ends this installation before the other source is installed, which is the
    // reload under test.
    USE_SOURCE();
    TZI tzi{};
    ASSERT_EQ(WinTZ::TryGetOutlookTZI(u"America/New_York", &tzi), S_OK);
    EXPECT_EQ(tzi.Bias, 300);
    FILETIME local{};
    ASSERT_EQ(WinTZ::ConvertFromUTC(u"America/New_York", &local, noon), S_OK);
    EXPECT_EQ(zone_test::Text(local), "2024-07-01 08:00:00");
    EXPECT_EQ(WinTZ::TryGetOutlookTZI(u"Asia/Tokyo", &tzi), S_FALSE);
  }
  FakeZoneSource other;
  // A standing rule whose registry value still carries a daylight bias: the
  // TZI handed out has none, as its hex form has none.
  REG_TZI_FORMAT standing = Rule(180);
  standing.DaylightBias = -60;
  other.AddZone(u"Eastern Standard Time", u"(UTC-03:00) Eastern, standing", standing);
  other.AddZone(u"Tokyo Standard Time", u"(UTC+09:00) Osaka, Sapporo, Tokyo", Rule(-540));
  ScopedZoneSource scoped(&other);
  TZI tzi{};
  ASSERT_EQ(WinTZ::TryGetOutlookTZI(u"America/New_York", &tzi), S_OK);
  EXPECT_EQ(tzi.Bias, 180);
  EXPECT_EQ(tzi.DaylightBias, 0);
  EXPECT_EQ(tzi.DaylightDate.wMonth, 0);
  FILETIME local{};
  ASSERT_EQ(WinTZ::ConvertFromUTC(u"America/New_York", &local, noon), S_OK);
  // Bias 180 gives 09:00. Had the stray daylight bias of -60 been applied, the result would be
  // 10:00.
  EXPECT_EQ(zone_test::Text(local), "2024-07-01 09:00:00");
  ASSERT_EQ(WinTZ::ConvertFromUTC(u"Asia/Tokyo", &local, noon), S_OK);
  EXPECT_EQ(zone_test::Text(local), "2024-07-01 21:00:00");
  char16_t* label = nullptr;
  ASSERT_EQ(WinTZ::TryGetWindowsLabel(u"US/Eastern", &label), S_OK);
  EXPECT_EQ(Take(label), u"(UTC-03:00) Eastern, standing");
  // One rule: the zone has no yearly rules in this source.
  OutlookDefinition definition;
  ASSERT_EQ(ReadOutlookDefinition(false, u"America/New_York", &definition), S_OK);
  EXPECT_EQ(definition.key_name, u"Eastern Standard Time");
  // The first source had two yearly rules for this zone; a definition left over from it would show
  // a count of 2.
  ASSERT_EQ(definition.count, 1);
  const int bias = definition.rules[0].Bias;
  EXPECT_EQ(bias, 180);
  // Zones only the first source had are gone.
  EXPECT_EQ(WinTZ::TryGetOutlookTZI(u"Europe/Berlin", &tzi), S_FALSE);
}

TEST_F(WinTzLookupTest, LookupsAndConversionsRaceTheFirstLoad) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  TaskWatchdog watchdog(std::chrono::seconds(120));
  USE_SOURCE();
  const FILETIME noon = At(2024, 1, 15, 12, 0, 0);
  // Starting gate: each thread counts itself in and spins until all eight are there, so their
  // first calls overlap with the loading of the tables.
  std::atomic<int> ready{0};
  // The threads only count wrong answers; the single check follows after the joins.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&ready, &wrong, noon, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        // Every thread asks in its own order so that some start with the load.
        bool valid = false;
        TZI tzi{};
        FILETIME local{};
        // In round 0 the threads with an even t begin with Berlin and the others with Los Angeles,
        // and each alternates from there.
        const char16_t* id = (round + t) % 2 == 0 ? u"Europe/Berlin" : u"America/Los_Angeles";
        // These spellings differ in case from the table's, which the validity check allows. The
        // two lookups below need the exact spelling.
        if (WinTZ::IsValidOlsonId((round + t) % 3 == 0 ? u"EUROPE/berlin" : u"us/pacific", &valid) != S_OK ||
            !valid) {
          wrong.fetch_add(1);
        }
        if (WinTZ::TryGetOutlookTZI(id, &tzi) != S_OK || tzi.Bias != (id[0] == u'E' ? -60 : 480)) {
          wrong.fetch_add(1);
        }
        // In January both zones keep standard time: 12:00 UTC is 13:00 in Berlin and 04:00 in Los
        // Angeles.
        if (WinTZ::ConvertFromUTC(id, &local, noon) != S_OK ||
            zone_test::Text(local) != (id[0] == u'E' ? "2024-01-15 13:00:00" : "2024-01-15 04:00:00")) {
          wrong.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(WinTzLookupTest, AFailingSourceLeavesEveryZoneWithoutData) {
  // The source file missing altogether.
  WindowsZoneFile missing("/nonexistent/windows_time_zones.txt");
  ScopedZoneSource scoped(&missing);
  // A source that yields nothing is not a load error: the tables load empty, and the lookup below
  // answers S_FALSE as for any zone without data.
  EXPECT_EQ(WinTZ::LoadTables(), S_OK);
  TZI tzi{};
  EXPECT_EQ(WinTZ::TryGetOutlookTZI(u"America/New_York", &tzi), S_FALSE);
}

}  // namespace
