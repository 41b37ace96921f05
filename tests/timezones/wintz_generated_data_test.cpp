// WinTZ over the zone database the build generates from tzdata.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/machine_time_zone.h"
#include "platform/olson_zone.h"
#include "platform/posix_tz_rule.h"
#include "utilities/core/holders.h"
#include "utilities/wintz.h"
#include "utilities/wintz_tables.h"
#include "zone_test_support.h"

namespace {

using zone_test::At;
using zone_test::Take;
using zone_test::Text;

class GeneratedZoneDataTest : public ::testing::Test {
 protected:
  GeneratedZoneDataTest() { WinTZ::UnloadTablesForTesting(); }
  ~GeneratedZoneDataTest() override { WinTZ::UnloadTablesForTesting(); }

  static std::u16string OlsonFromLabel(const char16_t* label) {
    char16_t* id = nullptr;
    return WinTZ::TryGetOlsonIDFromLabel(label, &id) == S_OK ? Take(id) : u"(none)";
  }
};

TEST_F(GeneratedZoneDataTest, NamesAndLabels) {
  char16_t* id = nullptr;
  ASSERT_EQ(WinTZ::TryGetOlsonID(u"Pacific Standard Time", &id), S_OK);
  EXPECT_EQ(Take(id), u"America/Los_Angeles");
  EXPECT_EQ(OlsonFromLabel(u"Indiana (East)"), u"America/Indiana/Indianapolis");
  EXPECT_EQ(OlsonFromLabel(u"(UTC-05:00) Indiana (East)"), u"America/Indiana/Indianapolis");
  EXPECT_EQ(OlsonFromLabel(u"(UTC-08:00) Pacific Time (US & Canada)"), u"America/Los_Angeles");
  EXPECT_EQ(OlsonFromLabel(u"(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna"), u"Europe/Berlin");
  EXPECT_EQ(OlsonFromLabel(u"America/New_York"), u"America/New_York");
  EXPECT_EQ(OlsonFromLabel(u"Eastern (America/New_York)"), u"(none)");
  char16_t* label = nullptr;
  ASSERT_EQ(WinTZ::TryGetWindowsLabel(u"Europe/Vienna", &label), S_OK);
  EXPECT_EQ(Take(label), u"(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna");
  // Zones that the key table still lists but the database no longer has.
  TZI tzi{};
  EXPECT_EQ(WinTZ::TryGetOutlookTZI(u"America/Noronha", &tzi), S_OK);
  EXPECT_EQ(tzi.Bias, 120);
  FILETIME out{};
  EXPECT_EQ(WinTZ::TryGetOutlookTZI(u"america/new_york", &tzi), S_FALSE);
  EXPECT_EQ(WinTZ::ConvertFromUTC(u"america/new_york", &out, At(2026, 1, 1, 0, 0, 0)), E_FAIL);
}

TEST_F(GeneratedZoneDataTest, EveryZonesRuleLeadsBackToAZoneWithThatRule) {
  for (const WinTzNamePair& row : kWindowsZoneToOlson) {
    TZI tzi{};
    if (WinTZ::TryGetOutlookTZI(row.value, &tzi) != S_OK) continue;  // not in the database
    char16_t* found = nullptr;
    ASSERT_EQ(WinTZ::TryGetOlsonIDFromTzi(&tzi, &found), S_OK);
    const std::u16string found_id = Take(found);
    TZI found_tzi{};
    ASSERT_EQ(WinTZ::TryGetOutlookTZI(found_id.c_str(), &found_tzi), S_OK);
    char16_t hex[97];
    char16_t found_hex[97];
    ASSERT_EQ(WinTZ::TZIToHexString(&tzi, false, hex), S_OK);
    ASSERT_EQ(WinTZ::TZIToHexString(&found_tzi, false, found_hex), S_OK);
    EXPECT_EQ(std::u16string(hex), std::u16string(found_hex)) << Utf16ToUtf8(row.key);
  }
}

TEST_F(GeneratedZoneDataTest, TzDefinitionCarriesTheYearlyRules) {
  zone_test::ScopedFixedClock clock(At(2026, 6, 1, 0, 0, 0));
  zone_test::OutlookDefinition definition;
  ASSERT_EQ(zone_test::ReadOutlookDefinition(true, u"America/New_York", &definition), S_OK);
  EXPECT_EQ(definition.key_name, u"Eastern Standard Time");
  const uint16_t count = definition.count;
  const TZRULE* rules = definition.rules;
  // 2006 under the old US rule, 2007 on under the current one.
  ASSERT_EQ(count, 2);
  const int first_year = rules[0].Year;
  const int second_year = rules[1].Year;
  const int first_flags = rules[0].Flags;
  const int second_flags = rules[1].Flags;
  EXPECT_EQ(first_year, 2006);
  EXPECT_EQ(second_year, 2007);
  EXPECT_EQ(first_flags, 0);
  EXPECT_EQ(second_flags, 3);
  char16_t* id = nullptr;
  ASSERT_EQ(WinTZ::TryGetOlsonIDFromTzDef(definition.blob.get(), definition.size, &id), S_OK);
  EXPECT_EQ(Take(id), u"America/New_York");
}

// The year whose rules the generated data holds as each zone's current rule.
constexpr int kReferenceYear = MIVEX_ZONE_DATA_YEAR;
// The data is checked for this many years from the reference year on.
constexpr int kCheckedYears = 10;

// Instants around the daylight changes as `zdump -v` of Debian's tzdata 2025b
// prints them: UTC, and the wall-clock time at that instant.
struct ZdumpLine {
  const char16_t* zone;
  FILETIME utc;
  FILETIME local;
  bool unique;  // the wall-clock time occurs once (not in a repeated hour)
};

const ZdumpLine kZdumpLines[] = {
    {u"America/New_York", At(2024, 3, 10, 6, 59, 59), At(2024, 3, 10, 1, 59, 59), true},
    {u"America/New_York", At(2024, 3, 10, 7, 0, 0), At(2024, 3, 10, 3, 0, 0), true},
    {u"America/New_York", At(2024, 11, 3, 5, 59, 59), At(2024, 11, 3, 1, 59, 59), true},
    {u"America/New_York", At(2024, 11, 3, 6, 0, 0), At(2024, 11, 3, 1, 0, 0), false},
    {u"America/New_York", At(2025, 3, 9, 6, 59, 59), At(2025, 3, 9, 1, 59, 59), true},
    {u"America/New_York", At(2025, 3, 9, 7, 0, 0), At(2025, 3, 9, 3, 0, 0), true},
    {u"America/New_York", At(2025, 11, 2, 5, 59, 59), At(2025, 11, 2, 1, 59, 59), true},
    {u"America/New_York", At(2025, 11, 2, 6, 0, 0), At(2025, 11, 2, 1, 0, 0), false},
    {u"America/New_York", At(2026, 3, 8, 6, 59, 59), At(2026, 3, 8, 1, 59, 59), true},
    {u"America/New_York", At(2026, 3, 8, 7, 0, 0), At(2026, 3, 8, 3, 0, 0), true},
    {u"America/New_York", At(2026, 11, 1, 5, 59, 59), At(2026, 11, 1, 1, 59, 59), true},
    {u"America/New_York", At(2026, 11, 1, 6, 0, 0), At(2026, 11, 1, 1, 0, 0), false},
    {u"America/New_York", At(2030, 3, 10, 6, 59, 59), At(2030, 3, 10, 1, 59, 59), true},
    {u"America/New_York", At(2030, 3, 10, 7, 0, 0), At(2030, 3, 10, 3, 0, 0), true},
    {u"America/New_York", At(2030, 11, 3, 5, 59, 59), At(2030, 11, 3, 1, 59, 59), true},
    {u"America/New_York", At(2030, 11, 3, 6, 0, 0), At(2030, 11, 3, 1, 0, 0), false},
    {u"Australia/Sydney", At(2024, 4, 6, 15, 59, 59), At(2024, 4, 7, 2, 59, 59), true},
    {u"Australia/Sydney", At(2024, 4, 6, 16, 0, 0), At(2024, 4, 7, 2, 0, 0), false},
    {u"Australia/Sydney", At(2024, 10, 5, 15, 59, 59), At(2024, 10, 6, 1, 59, 59), true},
    {u"Australia/Sydney", At(2024, 10, 5, 16, 0, 0), At(2024, 10, 6, 3, 0, 0), true},
    {u"Australia/Sydney", At(2025, 4, 5, 15, 59, 59), At(2025, 4, 6, 2, 59, 59), true},
    {u"Australia/Sydney", At(2025, 4, 5, 16, 0, 0), At(2025, 4, 6, 2, 0, 0), false},
    {u"Australia/Sydney", At(2025, 10, 4, 15, 59, 59), At(2025, 10, 5, 1, 59, 59), true},
    {u"Australia/Sydney", At(2025, 10, 4, 16, 0, 0), At(2025, 10, 5, 3, 0, 0), true},
    {u"Australia/Sydney", At(2026, 4, 4, 15, 59, 59), At(2026, 4, 5, 2, 59, 59), true},
    {u"Australia/Sydney", At(2026, 4, 4, 16, 0, 0), At(2026, 4, 5, 2, 0, 0), false},
    {u"Australia/Sydney", At(2026, 10, 3, 15, 59, 59), At(2026, 10, 4, 1, 59, 59), true},
    {u"Australia/Sydney", At(2026, 10, 3, 16, 0, 0), At(2026, 10, 4, 3, 0, 0), true},
    {u"Australia/Sydney", At(2030, 4, 6, 15, 59, 59), At(2030, 4, 7, 2, 59, 59), true},
    {u"Australia/Sydney", At(2030, 4, 6, 16, 0, 0), At(2030, 4, 7, 2, 0, 0), false},
    {u"Australia/Sydney", At(2030, 10, 5, 15, 59, 59), At(2030, 10, 6, 1, 59, 59), true},
    {u"Australia/Sydney", At(2030, 10, 5, 16, 0, 0), At(2030, 10, 6, 3, 0, 0), true},
    // Changes at 24:00, in years in which "the day after" moves to another
    // week or month.
    {u"Africa/Cairo", At(2029, 4, 26, 21, 59, 59), At(2029, 4, 26, 23, 59, 59), true},
    {u"Africa/Cairo", At(2029, 4, 26, 22, 0, 0), At(2029, 4, 27, 1, 0, 0), true},
    {u"Africa/Cairo", At(2030, 10, 31, 20, 59, 59), At(2030, 10, 31, 23, 59, 59), true},
    {u"Africa/Cairo", At(2030, 10, 31, 21, 0, 0), At(2030, 10, 31, 23, 0, 0), false},
    {u"Africa/Cairo", At(2030, 10, 25, 21, 0, 0), At(2030, 10, 26, 0, 0, 0), true},
    {u"America/Santiago", At(2029, 4, 8, 2, 59, 59), At(2029, 4, 7, 23, 59, 59), true},
    {u"America/Santiago", At(2029, 4, 8, 3, 0, 0), At(2029, 4, 7, 23, 0, 0), false},
    {u"America/Santiago", At(2029, 4, 1, 3, 0, 0), At(2029, 4, 1, 0, 0, 0), true},
    {u"America/Santiago", At(2030, 9, 8, 3, 59, 59), At(2030, 9, 7, 23, 59, 59), true},
    {u"America/Santiago", At(2030, 9, 8, 4, 0, 0), At(2030, 9, 8, 1, 0, 0), true},
};

TEST_F(GeneratedZoneDataTest, ConversionsAgreeWithZdumpAcrossDaylightChanges) {
  for (const ZdumpLine& line : kZdumpLines) {
    const std::string where = Utf16ToUtf8(line.zone) + " " + Text(line.utc);
    FILETIME local{};
    ASSERT_EQ(WinTZ::ConvertFromUTC(line.zone, &local, line.utc), S_OK) << where;
    EXPECT_EQ(Text(local), Text(line.local)) << where;
    FILETIME utc{};
    ASSERT_EQ(WinTZ::ConvertToUTC(line.zone, &utc, line.local), S_OK) << where;
    if (line.unique) {
      EXPECT_EQ(Text(utc), Text(line.utc)) << where;
    } else {
      // A repeated wall-clock time reads as its first, daylight, occurrence.
      const FILETIME first = TicksToFileTime(FileTimeToTicks(line.utc) - kTicksPerHour);
      EXPECT_EQ(Text(utc), Text(first)) << where;
    }
  }
}

// The instants of the year at which the rule changes, as seconds since 1970.
std::vector<int64_t> RuleChanges(const TIME_ZONE_INFORMATION& zone, int year) {
  std::vector<int64_t> changes;
  if (zone.DaylightDate.wMonth == 0) return changes;
  const struct {
    const SYSTEMTIME& date;
    int32_t bias;
  } dates[] = {{zone.DaylightDate, zone.Bias + zone.StandardBias}, {zone.StandardDate, zone.Bias + zone.DaylightBias}};
  for (const auto& date : dates) {
    const int day = RuleDateDayInYear(date.date, year);
    changes.push_back(UnixSecondsOfDate(year, date.date.wMonth, day) + date.date.wHour * 3600 +
                      date.date.wMinute * 60 + date.date.wSecond + date.bias * 60);
  }
  return changes;
}

TEST_F(GeneratedZoneDataTest, EveryOlsonRowKeepsTheRulesOfItsZoneInTheReferenceYear) {
  const int year = kReferenceYear;
  std::vector<std::string> wrong;
  std::vector<std::string> unknown_to_tzdata;
  // The table's rows, and the current names of renamed zones with the key of
  // their former name.
  std::vector<WinTzNamePair> rows(std::begin(kOlsonToWindowsZone), std::end(kOlsonToWindowsZone));
  for (const WinTzNamePair& renamed : kRenamedOlsonZones) {
    for (const WinTzNamePair& row : kOlsonToWindowsZone) {
      if (std::u16string_view(row.key) == renamed.value) rows.push_back({renamed.key, row.value});
    }
  }
  ASSERT_EQ(rows.size(), kOlsonZoneCount + kRenamedOlsonZoneCount);
  for (const WinTzNamePair& row : rows) {
    const std::string id = Utf16ToUtf8(row.key);
    // "localtime" names whatever zone the machine keeps.
    if (id == "localtime") continue;
    if (!std::filesystem::exists(std::string(kSystemZoneInfoFolder) + "/" + id)) {
      unknown_to_tzdata.push_back(id);
      continue;
    }
    TZI tzi{};
    if (WinTZ::TryGetOutlookTZI(row.key, &tzi) != S_OK) {
      wrong.push_back(id + ": no zone data for " + Utf16ToUtf8(row.value));
      continue;
    }
    TIME_ZONE_INFORMATION zone{};
    ASSERT_EQ(WinTZ::ToSystemTZI(&tzi, &zone), S_OK);
    const zone_test::LibcZone libc(id);
    // Every six hours, and the second before and at each change of the rule.
    std::vector<int64_t> instants;
    for (int64_t at = UnixSecondsOfDate(year, 1, 1); at < UnixSecondsOfDate(year + 1, 1, 1); at += 6 * 3600) {
      instants.push_back(at);
    }
    for (const int64_t change : RuleChanges(zone, year)) {
      instants.push_back(change - 1);
      instants.push_back(change);
    }
    for (const int64_t at : instants) {
      if (zone_test::RuleOffsetAt(zone, at) != libc.OffsetAt(at)) {
        wrong.push_back(id + " -> " + Utf16ToUtf8(row.value) + ": at " + std::to_string(at) + " tzdata " +
                        std::to_string(libc.OffsetAt(at)) + " s, rule " + std::to_string(zone_test::RuleOffsetAt(zone, at)) +
                        " s");
        break;
      }
    }
  }
  std::string report;
  for (const std::string& line : wrong) report += "\n  " + line;
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " rows keep other rules than their zone:" << report;
  // Old names tzdata has dropped stay in the table unchecked.
  std::string dropped;
  for (const std::string& id : unknown_to_tzdata) dropped += id + " ";
  RecordProperty("ids_unknown_to_tzdata", dropped);
  EXPECT_GE(kOlsonZoneCount - unknown_to_tzdata.size(), 580u) << "too few rows checked; unknown: " << dropped;
}

TEST_F(GeneratedZoneDataTest, LabelsStateTheirZonesOffset) {
  for (const WinTzNamePair& row : kWindowsZoneToOlson) {
    TZI tzi{};
    if (WinTZ::TryGetOutlookTZI(row.value, &tzi) != S_OK) continue;
    char16_t* label = nullptr;
    ASSERT_EQ(WinTZ::TryGetWindowsLabel(row.value, &label), S_OK);
    const std::string text = Utf16ToUtf8(Take(label));
    int hours = 0;
    int minutes = 0;
    char sign = '+';
    int stated = 0;
    if (text.rfind("(UTC)", 0) != 0) {
      ASSERT_EQ(std::sscanf(text.c_str(), "(UTC%c%d:%d)", &sign, &hours, &minutes), 3) << text;
      stated = (sign == '-' ? -1 : 1) * (hours * 60 + minutes);
    }
    const int standard = -(tzi.Bias + tzi.StandardBias);
    const int daylight = -(tzi.Bias + tzi.DaylightBias);
    EXPECT_TRUE(stated == standard || (tzi.DaylightDate.wMonth != 0 && stated == daylight))
        << Utf16ToUtf8(row.key) << ": " << text << " for a rule of " << standard << " minutes";
  }
}

// The rules of one zone of the data: the current one and the yearly ones, as
// a reader takes them from the TZDEFINITION blob.
struct ZoneData {
  TIME_ZONE_INFORMATION current{};
  std::vector<std::pair<int, TIME_ZONE_INFORMATION>> yearly;  // first year the rule applies to, rule

  // The rule for a year: the last that applies from that year or earlier,
  // the first one for earlier years, the current one without yearly rules.
  const TIME_ZONE_INFORMATION& ForYear(int year) const {
    const TIME_ZONE_INFORMATION* found = yearly.empty() ? &current : &yearly.front().second;
    for (const auto& [first_year, rule] : yearly) {
      if (first_year <= year) found = &rule;
    }
    return *found;
  }
};

bool ReadZoneData(const char16_t* key_name, ZoneData* data) {
  char16_t* label = nullptr;
  TZI tzi{};
  BYTE* tzdef = nullptr;
  uint32_t size = 0;
  if (WinTZ::TryGetTZI(key_name, &label, &tzi, &tzdef, &size) != S_OK) return false;
  CoTaskMemFree(label);
  ScopedArray<BYTE> blob(tzdef);
  EXPECT_EQ(WinTZ::ToSystemTZI(&tzi, &data->current), S_OK);
  char16_t* name = nullptr;
  uint16_t count = 0;
  const TZRULE* rules = nullptr;
  EXPECT_EQ(WinTZ::ParseTzdefByteArray(blob.get(), size, &name, &count, &rules), S_OK);
  CoTaskMemFree(name);
  for (uint16_t i = 0; i < count; ++i) {
    const TZRULE rule = rules[i];
    if (rule.Year == 0) continue;
    TZI rule_tzi{};
    TIME_ZONE_INFORMATION system{};
    EXPECT_EQ(WinTZ::ConvertTZRuleToTzi(&rule, &rule_tzi), S_OK);
    EXPECT_EQ(WinTZ::ToSystemTZI(&rule_tzi, &system), S_OK);
    data->yearly.emplace_back(rule.Year, system);
  }
  return true;
}

// Zones whose changes in the checked years follow no one relative rule, so
// that their current rule alone cannot hold: Morocco's and the West Bank's
// changes follow Ramadan, Greenland changes on the Saturday before the last
// Sunday of March, Israel on the Friday on or after the 23rd of March.
const std::u16string_view kZonesWithoutOneRule[] = {u"Morocco Standard Time", u"West Bank Standard Time",
                                                    u"Greenland Standard Time", u"Israel Standard Time"};

TEST_F(GeneratedZoneDataTest, EveryZoneAgreesWithTzdataForTenYears) {
  // For each zone of the data and each checked year, the rule the data gives
  // for that year and, where one rule fits, the zone's current rule produce
  // the same offset changes (UTC instant, offsets) as the C library's tzdata.
  std::string report;
  std::string skipped;
  size_t zones = 0;
  for (const WinTzNamePair& row : kWindowsZoneToOlson) {
    ZoneData data;
    if (!ReadZoneData(row.key, &data)) continue;  // not in the database
    ++zones;
    const std::string id = Utf16ToUtf8(row.value);
    const bool one_rule = std::find(std::begin(kZonesWithoutOneRule), std::end(kZonesWithoutOneRule),
                                    std::u16string_view(row.key)) == std::end(kZonesWithoutOneRule);
    const zone_test::LibcZone libc(id);
    for (int year = kReferenceYear; year < kReferenceYear + kCheckedYears; ++year) {
      const int64_t from = UnixSecondsOfDate(year, 1, 1);
      const int64_t to = UnixSecondsOfDate(year + 1, 1, 1);
      const auto expected = zone_test::FindOffsetChanges([&](int64_t at) { return libc.OffsetAt(at); }, from, to);
      if (expected.size() > 2) {
        // More changes than the two of a rule.
        skipped += id + " " + std::to_string(year) + " ";
        continue;
      }
      const struct {
        const char* what;
        const TIME_ZONE_INFORMATION& rule;
        bool checked;
      } rules[] = {{"yearly rule", data.ForYear(year), true}, {"current rule", data.current, one_rule}};
      for (const auto& rule : rules) {
        if (!rule.checked) continue;
        const auto actual = zone_test::FindOffsetChanges(
            [&](int64_t at) { return zone_test::RuleOffsetAt(rule.rule, at); }, from, to);
        std::string differences = zone_test::CompareChanges(expected, actual);
        const int64_t middle = UnixSecondsOfDate(year, 7, 1);
        if (zone_test::RuleOffsetAt(rule.rule, middle) != libc.OffsetAt(middle)) {
          differences += "\n  offset on 1 July " + std::to_string(zone_test::RuleOffsetAt(rule.rule, middle)) +
                         " instead of " + std::to_string(libc.OffsetAt(middle));
        }
        if (!differences.empty()) {
          report += "\n" + Utf16ToUtf8(row.key) + " (" + id + "), " + rule.what + " in " + std::to_string(year) +
                    ":" + differences;
        }
      }
    }
  }
  EXPECT_EQ(report, "");
  EXPECT_GE(zones, 130u);
  RecordProperty("years_of_more_than_two_changes", skipped);
}

// Wall-clock times of past years and their UTC instants, as Python's
// zoneinfo gives them from tzdata. Today's rule of each zone gets every one of
// them wrong: Moscow kept UTC+4 from 2011 to 2014, Sao Paulo had daylight time
// until 2019, New York's daylight time began in April until 2006, Istanbul
// had winter time until 2016 (and kept summer time until 8 November 2015).
struct PastTime {
  const char16_t* zone;
  FILETIME local;
  FILETIME utc;
};
const PastTime kPastTimes[] = {
    {u"Europe/Moscow", At(2012, 12, 3, 10, 0, 0), At(2012, 12, 3, 6, 0, 0)},
    {u"Europe/Moscow", At(2012, 11, 12, 10, 0, 0), At(2012, 11, 12, 6, 0, 0)},
    {u"Europe/Moscow", At(2011, 3, 20, 10, 0, 0), At(2011, 3, 20, 7, 0, 0)},
    {u"Europe/Moscow", At(2014, 10, 20, 10, 0, 0), At(2014, 10, 20, 6, 0, 0)},
    {u"Europe/Moscow", At(2014, 11, 3, 10, 0, 0), At(2014, 11, 3, 7, 0, 0)},
    {u"America/Sao_Paulo", At(2018, 11, 5, 10, 0, 0), At(2018, 11, 5, 12, 0, 0)},
    {u"America/Sao_Paulo", At(2018, 2, 12, 10, 0, 0), At(2018, 2, 12, 12, 0, 0)},
    {u"America/Sao_Paulo", At(2018, 2, 19, 10, 0, 0), At(2018, 2, 19, 13, 0, 0)},
    {u"America/Sao_Paulo", At(2018, 11, 5, 0, 0, 0), At(2018, 11, 5, 2, 0, 0)},
    {u"America/New_York", At(2006, 3, 20, 10, 0, 0), At(2006, 3, 20, 15, 0, 0)},
    {u"America/New_York", At(2006, 4, 3, 10, 0, 0), At(2006, 4, 3, 14, 0, 0)},
    {u"America/New_York", At(2006, 3, 20, 0, 0, 0), At(2006, 3, 20, 5, 0, 0)},
    {u"Europe/Istanbul", At(2015, 1, 15, 10, 0, 0), At(2015, 1, 15, 8, 0, 0)},
    {u"Europe/Istanbul", At(2015, 11, 2, 10, 0, 0), At(2015, 11, 2, 7, 0, 0)},
    {u"Europe/Istanbul", At(2015, 12, 7, 10, 0, 0), At(2015, 12, 7, 8, 0, 0)},
    // Before the first yearly rule (2006): the zone's history in tzdata.
    // Sao Paulo's daylight time began on 2 November 2004; Mexico City had
    // none before 1996.
    {u"America/Sao_Paulo", At(2004, 11, 3, 10, 0, 0), At(2004, 11, 3, 12, 0, 0)},
    {u"America/Mexico_City", At(1995, 7, 1, 10, 0, 0), At(1995, 7, 1, 16, 0, 0)},
};

TEST_F(GeneratedZoneDataTest, PastTimesConvertByTheRulesOfTheirYear) {
  for (const PastTime& past : kPastTimes) {
    const std::string where = Utf16ToUtf8(past.zone) + " " + Text(past.local);
    FILETIME utc{};
    ASSERT_EQ(WinTZ::ConvertToUTC(past.zone, &utc, past.local), S_OK) << where;
    EXPECT_EQ(Text(utc), Text(past.utc)) << where;
    FILETIME local{};
    ASSERT_EQ(WinTZ::ConvertFromUTC(past.zone, &local, past.utc), S_OK) << where;
    EXPECT_EQ(Text(local), Text(past.local)) << where;
  }
  // A wall-clock time the clocks skipped reads with the offset before the
  // gap (RFC 5545): Sao Paulo went from 00:00 to 01:00 on 4 November 2018.
  FILETIME utc{};
  ASSERT_EQ(WinTZ::ConvertToUTC(u"America/Sao_Paulo", &utc, At(2018, 11, 4, 0, 0, 0)), S_OK);
  EXPECT_EQ(Text(utc), "2018-11-04 03:00:00");
  // So in tzdata's history: 00:30 on 2 November 2004 was skipped too.
  ASSERT_EQ(WinTZ::ConvertToUTC(u"America/Sao_Paulo", &utc, At(2004, 11, 2, 0, 30, 0)), S_OK);
  EXPECT_EQ(Text(utc), "2004-11-02 03:30:00");
}

TEST_F(GeneratedZoneDataTest, PastYearsAgreeWithTzdata) {
  // Every zone of the data, every year from 1990 to the reference year (by
  // tzdata's history before the yearly rules of 2006): twice a month the
  // conversion from UTC gives the C library's offset. From 2006, years with
  // more changes than one rule holds are left out, as are the zones no one
  // rule describes.
  std::string report;
  size_t checked = 0;
  for (const WinTzNamePair& row : kWindowsZoneToOlson) {
    ZoneData data;
    if (!ReadZoneData(row.key, &data)) continue;
    const bool one_rule = std::find(std::begin(kZonesWithoutOneRule), std::end(kZonesWithoutOneRule),
                                    std::u16string_view(row.key)) == std::end(kZonesWithoutOneRule);
    const std::string id = Utf16ToUtf8(row.value);
    const zone_test::LibcZone libc(id);
    for (int year = 1990; year < kReferenceYear; ++year) {
      const auto changes = zone_test::FindOffsetChanges([&](int64_t at) { return libc.OffsetAt(at); },
                                                        UnixSecondsOfDate(year, 1, 1), UnixSecondsOfDate(year + 1, 1, 1));
      if (year >= 2006 && (!one_rule || changes.size() > 2)) continue;
      for (int month = 1; month <= 12; ++month) {
        for (int day : {1, 15}) {
          const int64_t at = UnixSecondsOfDate(year, month, day) + 12 * 3600;
          const FILETIME utc = At(year, month, day, 12, 0, 0);
          FILETIME local{};
          if (WinTZ::ConvertFromUTC(row.value, &local, utc) != S_OK) {
            report += "\n" + id + " " + Text(utc) + ": no conversion";
            continue;
          }
          const int64_t offset = (static_cast<int64_t>(FileTimeToTicks(local)) - static_cast<int64_t>(FileTimeToTicks(utc))) /
                                 static_cast<int64_t>(kTicksPerSecond);
          ++checked;
          if (offset != libc.OffsetAt(at)) {
            report += "\n" + id + " " + Text(utc) + ": " + std::to_string(offset) + " instead of " +
                      std::to_string(libc.OffsetAt(at));
          }
        }
      }
    }
  }
  EXPECT_EQ(report, "");
  EXPECT_GE(checked, 100000u);
}

// An item's stored definition is outside input: rules of any content either
// convert, by no more than their biases, or fail; none crashes.
TEST(StoredZoneDefinitionTest, RulesOfAnyContentConvertWithinTheirBiasesOrFail) {
  std::mt19937 random(20121203);
  size_t converted = 0;
  for (int round = 0; round < 3000; ++round) {
    REG_TZI_FORMAT rule{};
    const bool wild = round % 3 == 0;
    rule.Bias = wild ? static_cast<int32_t>(random()) : static_cast<int32_t>(random() % 1500) - 750;
    rule.StandardBias = wild ? static_cast<int32_t>(random()) : static_cast<int32_t>(random() % 121) - 60;
    rule.DaylightBias = wild ? static_cast<int32_t>(random()) : static_cast<int32_t>(random() % 121) - 60;
    for (SYSTEMTIME* date : {&rule.StandardDate, &rule.DaylightDate}) {
      uint16_t* fields = &date->wYear;
      for (int i = 0; i < 8; ++i) fields[i] = static_cast<uint16_t>(wild ? random() : random() % (i == 0 ? 3 : 14));
    }
    BYTE* blob = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(S_OK, WinTZ::ConvertRegTZIArrayToTZDefinitionByteArray(&rule, sizeof(rule),
                                                                     static_cast<uint16_t>(random() % 2100),
                                                                     u"Somewhere", &blob, &size));
    ScopedArray<BYTE> definition(blob);
    const int64_t limit = (std::abs(static_cast<int64_t>(rule.Bias)) + std::abs(static_cast<int64_t>(rule.StandardBias)) +
                           std::abs(static_cast<int64_t>(rule.DaylightBias))) * 60;
    for (const FILETIME& at : {At(1990, 1, 1, 0, 0, 0), At(2012, 7, 1, 12, 0, 0), At(2038, 12, 31, 23, 59, 59)}) {
      FILETIME local{};
      if (WinTZ::ConvertFromUTCByDefinition(definition.get(), size, &local, at) != S_OK) continue;
      ++converted;
      const int64_t moved = (static_cast<int64_t>(FileTimeToTicks(local)) - static_cast<int64_t>(FileTimeToTicks(at))) /
                            static_cast<int64_t>(kTicksPerSecond);
      EXPECT_LE(std::abs(moved), limit) << round;
      FILETIME back{};
      (void)WinTZ::ConvertToUTCByDefinition(definition.get(), size, &back, local);
    }
  }
  EXPECT_GT(converted, 1000u);
}

// A zone the database renamed is known by its current and its former name
// alike: the same rule, label and conversions, and tzdata has the current one.
TEST_F(GeneratedZoneDataTest, RenamedZonesAnswerByTheirCurrentAndFormerNames) {
  for (const WinTzNamePair& renamed : kRenamedOlsonZones) {
    SCOPED_TRACE(Utf16ToUtf8(renamed.key));
    EXPECT_TRUE(std::filesystem::exists("/usr/share/zoneinfo/" + Utf16ToUtf8(renamed.key)));
    for (const char16_t* id : {renamed.key, renamed.value}) {
      bool valid = false;
      EXPECT_EQ(WinTZ::IsValidOlsonId(id, &valid), S_OK);
      EXPECT_TRUE(valid);
    }
    TZI current{};
    TZI former{};
    ASSERT_EQ(WinTZ::TryGetOutlookTZI(renamed.key, &current), S_OK);
    ASSERT_EQ(WinTZ::TryGetOutlookTZI(renamed.value, &former), S_OK);
    EXPECT_EQ(0, std::memcmp(&current, &former, sizeof(TZI)));
    char16_t* current_label = nullptr;
    char16_t* former_label = nullptr;
    ASSERT_EQ(WinTZ::TryGetWindowsLabel(renamed.key, &current_label), S_OK);
    ASSERT_EQ(WinTZ::TryGetWindowsLabel(renamed.value, &former_label), S_OK);
    EXPECT_EQ(Take(current_label), Take(former_label));
    for (const FILETIME& utc : {At(1975, 7, 14, 22, 0, 0), At(2026, 1, 15, 12, 0, 0), At(2026, 7, 15, 12, 0, 0)}) {
      FILETIME by_current{};
      FILETIME by_former{};
      ASSERT_EQ(WinTZ::ConvertFromUTC(renamed.key, &by_current, utc), S_OK);
      ASSERT_EQ(WinTZ::ConvertFromUTC(renamed.value, &by_former, utc), S_OK);
      EXPECT_EQ(Text(by_current), Text(by_former));
    }
  }
  // Greenland keeps UTC-02 with daylight time in the reference year.
  FILETIME local{};
  ASSERT_EQ(WinTZ::ConvertFromUTC(u"America/Nuuk", &local, At(kReferenceYear, 1, 15, 12, 0, 0)), S_OK);
  EXPECT_EQ(Text(local), Text(At(kReferenceYear, 1, 15, 10, 0, 0)));
  // A machine set to the current name keeps it as its zone.
  SetMachineTimeZoneForTesting("America/Nuuk");
  char16_t* machine = nullptr;
  EXPECT_EQ(WinTZ::TryGetCurrentOlsonId(&machine), S_OK);
  SetMachineTimeZoneForTesting(nullptr);
  EXPECT_EQ(Take(machine), u"America/Nuuk");
}

}  // namespace
