#include "platform/zone_year_rule.h"

#include <algorithm>
#include <set>
#include <vector>

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kUnixEpochSeconds = static_cast<int64_t>(kUnixEpochTicks / kTicksPerSecond);

SYSTEMTIME LastMomentOfYear(int year) {
  SYSTEMTIME date = ToRelativeRuleDate(UnixSecondsOfDate(year, 12, 31));
  date.wHour = 23;
  date.wMinute = 59;
  date.wSecond = 59;
  date.wMilliseconds = 999;
  return date;
}

// Years around the rule's own in which a candidate rule date is tried: the
// form that names the zone's changes in most of them is the one that carries
// on to the years the yearly rules do not reach.
constexpr int kYearsTriedBefore = 7;
constexpr int kYearsTriedAfter = 14;

// A wall-clock time (seconds since 1970 on the local clock) as calendar fields.
SYSTEMTIME LocalFields(int64_t local_seconds) {
  SYSTEMTIME fields{};
  const FILETIME ticks = TicksToFileTime(static_cast<uint64_t>(local_seconds + kUnixEpochSeconds) * kTicksPerSecond);
  if (FAILED(FileTimeToSystemTime(&ticks, &fields))) return SYSTEMTIME{};
  return fields;
}

// The relative forms that put a change at a wall-clock time in its own year.
// The week of a weekday that is both the fourth and the month's last can be
// either; a change at midnight can also be written as the day before at
// 23:59:59.999, the only way the relative form says "24:00" ("the day after
// the last Thursday", "the Sunday after the first Saturday").
std::vector<SYSTEMTIME> CandidateRuleDates(int64_t local_seconds) {
  std::vector<SYSTEMTIME> candidates;
  const auto add_with_weeks = [&](SYSTEMTIME date) {
    const int day = date.wDay;
    date.wDay = static_cast<uint16_t>(day + 7 > DaysInMonth(date.wYear, date.wMonth) ? 5 : (day - 1) / 7 + 1);
    date.wYear = 0;
    candidates.push_back(date);
    if (date.wDay == 5 && day <= 28) {
      date.wDay = 4;
      candidates.push_back(date);
    }
  };
  const SYSTEMTIME fields = LocalFields(local_seconds);
  if (fields.wMonth == 0) return candidates;
  add_with_weeks(fields);
  const bool at_midnight = fields.wHour == 0 && fields.wMinute == 0 && fields.wSecond == 0;
  if (at_midnight && !(fields.wMonth == 1 && fields.wDay == 1)) {
    SYSTEMTIME day_before = LocalFields(local_seconds - 1);
    day_before.wMilliseconds = 999;
    add_with_weeks(day_before);
  }
  return candidates;
}

// The wall-clock second from which a relative rule date's change holds in a
// year (23:59:59.999 counts as the midnight after it); INT64_MIN when the
// date does not occur.
int64_t RuleDateLocalSeconds(const SYSTEMTIME& date, int year) {
  const int day = RuleDateDayInYear(date, year);
  if (day == 0) return INT64_MIN;
  return UnixSecondsOfDate(year, date.wMonth, day) + date.wHour * 3600 + date.wMinute * 60 + date.wSecond +
         (date.wMilliseconds > 0 ? 1 : 0);
}

// The relative form of a change that also names the zone's changes in the
// most neighbouring years; on a tie, the plain form of the day itself.
SYSTEMTIME BestRuleDate(const OlsonZone& zone, int year, int64_t local_seconds) {
  const std::vector<SYSTEMTIME> candidates = CandidateRuleDates(local_seconds);
  if (candidates.empty()) return SYSTEMTIME{};
  if (candidates.size() == 1) return candidates.front();
  std::set<int64_t> change_times;
  for (const ZoneOffsetChange& change :
       zone.ChangesBetween(UnixSecondsOfDate(year - kYearsTriedBefore, 1, 1) - 2 * kSecondsPerDay,
                           UnixSecondsOfDate(year + kYearsTriedAfter + 1, 1, 1) + 2 * kSecondsPerDay)) {
    change_times.insert(change.at + change.before);
  }
  size_t best = 0;
  int best_score = -1;
  for (size_t i = 0; i < candidates.size(); ++i) {
    int score = 0;
    for (int tried = year - kYearsTriedBefore; tried <= year + kYearsTriedAfter; ++tried) {
      score += change_times.count(RuleDateLocalSeconds(candidates[i], tried)) != 0 ? 1 : 0;
    }
    if (score > best_score) {
      best = i;
      best_score = score;
    }
  }
  return candidates[best];
}

// The offset east of UTC, in seconds, that a one-rule zone gives an instant;
// INT32_MIN when the rule cannot be applied.
int32_t RuleOffsetAt(const TIME_ZONE_INFORMATION& rule, int64_t unix_seconds) {
  const FILETIME utc = TicksToFileTime(static_cast<uint64_t>(unix_seconds + kUnixEpochSeconds) * kTicksPerSecond);
  SYSTEMTIME utc_fields{};
  SYSTEMTIME local_fields{};
  FILETIME local{};
  if (FAILED(FileTimeToSystemTime(&utc, &utc_fields)) ||
      FAILED(SystemTimeToTzSpecificLocalTime(&rule, &utc_fields, &local_fields)) ||
      FAILED(SystemTimeToFileTime(&local_fields, &local))) {
    return INT32_MIN;
  }
  return static_cast<int32_t>((static_cast<int64_t>(FileTimeToTicks(local)) - static_cast<int64_t>(FileTimeToTicks(utc))) /
                              static_cast<int64_t>(kTicksPerSecond));
}

}  // namespace

SYSTEMTIME ToRelativeRuleDate(int64_t local_seconds) {
  const std::vector<SYSTEMTIME> candidates = CandidateRuleDates(local_seconds);
  return candidates.empty() ? SYSTEMTIME{} : candidates.front();
}

HRESULT GetZoneRuleForYear(const OlsonZone& zone, int year, TIME_ZONE_INFORMATION* rule) {
  if (rule == nullptr || year < 1602 || year > 30826) return E_INVALIDARG;
  const int64_t year_start = UnixSecondsOfDate(year, 1, 1);
  const int64_t next_year_start = UnixSecondsOfDate(year + 1, 1, 1);
  // Changes whose wall-clock time (before the change) lies in the year.
  std::vector<ZoneOffsetChange> changes;
  for (const ZoneOffsetChange& change : zone.ChangesBetween(year_start - 2 * kSecondsPerDay,
                                                            next_year_start + 2 * kSecondsPerDay)) {
    const int64_t local = change.at + change.before;
    if (local >= year_start && local < next_year_start) changes.push_back(change);
  }
  TIME_ZONE_INFORMATION result{};
  if (changes.empty()) {
    result.Bias = -zone.OffsetAt(year_start + kSecondsPerDay) / 60;
    *rule = result;
    return S_OK;
  }
  std::set<int32_t> offsets;
  for (const ZoneOffsetChange& change : changes) {
    offsets.insert(change.before);
    offsets.insert(change.after);
  }
  if (offsets.size() > 2) {
    const ZoneOffsetChange last = changes.back();
    std::erase_if(changes, [&](const ZoneOffsetChange& change) {
      return (change.before != last.before && change.before != last.after) ||
             (change.after != last.before && change.after != last.after);
    });
  }
  const int32_t standard = std::min(changes.back().before, changes.back().after);
  const int32_t daylight = std::max(changes.back().before, changes.back().after);
  result.Bias = -standard / 60;
  result.DaylightBias = -(daylight - standard) / 60;
  const auto begins = std::find_if(changes.begin(), changes.end(),
                                   [&](const ZoneOffsetChange& change) { return change.after == daylight; });
  const auto ends = std::find_if(changes.rbegin(), changes.rend(),
                                 [&](const ZoneOffsetChange& change) { return change.after == standard; });
  // Daylight time that ends on the year's first wall-clock instant (Dhaka's
  // of 2009, which ended at 24:00 on 31 December) lasts no time in the year:
  // the year keeps standard time throughout.
  if (begins == changes.end() && ends != changes.rend() && ends->at + ends->before == year_start) {
    result = TIME_ZONE_INFORMATION{};
    result.Bias = -standard / 60;
    *rule = result;
    return S_OK;
  }
  result.DaylightDate = begins != changes.end() ? BestRuleDate(zone, year, begins->at + begins->before)
                                                : ToRelativeRuleDate(year_start);
  result.StandardDate =
      ends != changes.rend() ? BestRuleDate(zone, year, ends->at + ends->before) : LastMomentOfYear(year);
  *rule = result;
  return S_OK;
}

bool ZoneRuleKeepsYear(const OlsonZone& zone, const TIME_ZONE_INFORMATION& rule, int year) {
  const int64_t year_start = UnixSecondsOfDate(year, 1, 1);
  const int64_t next_year_start = UnixSecondsOfDate(year + 1, 1, 1);
  // The year's first second, its middle, both sides of each of the zone's
  // changes and of the rule's own two.
  std::vector<int64_t> instants = {year_start, UnixSecondsOfDate(year, 7, 1)};
  for (const ZoneOffsetChange& change : zone.ChangesBetween(year_start, next_year_start)) {
    instants.push_back(change.at - 1);
    instants.push_back(change.at);
  }
  if (rule.DaylightDate.wMonth != 0) {
    const struct {
      const SYSTEMTIME& date;
      int32_t bias;
    } dates[] = {{rule.DaylightDate, rule.Bias + rule.StandardBias}, {rule.StandardDate, rule.Bias + rule.DaylightBias}};
    for (const auto& date : dates) {
      const int64_t local = RuleDateLocalSeconds(date.date, year);
      if (local == INT64_MIN) return false;
      instants.push_back(local + date.bias * 60 - 1);
      instants.push_back(local + date.bias * 60);
    }
  }
  return std::all_of(instants.begin(), instants.end(),
                     [&](int64_t at) { return RuleOffsetAt(rule, at) == zone.OffsetAt(at); });
}

int ZoneChangeCountInYear(const OlsonZone& zone, int year) {
  return static_cast<int>(zone.ChangesBetween(UnixSecondsOfDate(year, 1, 1), UnixSecondsOfDate(year + 1, 1, 1)).size());
}
