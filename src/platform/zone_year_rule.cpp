#include "platform/zone_year_rule.h"

#include <algorithm>
#include <set>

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

}  // namespace

SYSTEMTIME ToRelativeRuleDate(int64_t local_seconds) {
  SYSTEMTIME fields{};
  const FILETIME ticks = TicksToFileTime(static_cast<uint64_t>(local_seconds + kUnixEpochSeconds) * kTicksPerSecond);
  if (FAILED(FileTimeToSystemTime(&ticks, &fields))) return SYSTEMTIME{};
  const int day = fields.wDay;
  fields.wDay = static_cast<uint16_t>(day + 7 > DaysInMonth(fields.wYear, fields.wMonth) ? 5 : (day - 1) / 7 + 1);
  fields.wYear = 0;
  return fields;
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
  result.DaylightDate = begins != changes.end() ? ToRelativeRuleDate(begins->at + begins->before)
                                                : ToRelativeRuleDate(year_start);
  result.StandardDate = ends != changes.rend() ? ToRelativeRuleDate(ends->at + ends->before) : LastMomentOfYear(year);
  *rule = result;
  return S_OK;
}
