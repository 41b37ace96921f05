// Conversions between UTC and a zone's wall-clock time by the rule in force
// in the year of the time converted. A zone's definition (TZDEFINITION) holds
// one rule per year since its rules last changed, so a time of 2012 in Moscow
// converts by Moscow's rule of 2012 and not by today's; a year after the last
// rule takes the last one. A year before an Olson zone's first yearly rule
// (or before 2006 for a zone of one rule) converts by the zone's history in
// tzdata where the system has it, else by the first rule; a blob of an item's
// own converts by its rules alone.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/code_page.h"
#include "platform/olson_zone.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/wintz.h"
#include "utilities/wintz_state.h"

namespace {

enum class Direction { kFromUtc, kToUtc };

constexpr int64_t kUnixEpochTicks = 116444736000000000LL;  // 1970-01-01 as FILETIME ticks
constexpr int64_t kTicksPerSecondSigned = 10000000LL;
constexpr int64_t kSecondsPerDay = 86400;
// The first year of the zone data's yearly rules (the zone data generator's).
constexpr uint16_t kFirstYearOfZoneData = 2006;

// The system's compiled zone of an Olson id, read once; null when it has none.
std::shared_ptr<const OlsonZone> SystemZone(const char16_t* olson_id) {
  static std::mutex lock;
  static std::map<std::u16string, std::shared_ptr<const OlsonZone>> zones;
  std::lock_guard<std::mutex> guard(lock);
  const auto found = zones.find(olson_id);
  if (found != zones.end()) return found->second;
  auto zone = std::make_shared<OlsonZone>();
  std::shared_ptr<const OlsonZone> kept;
  if (SUCCEEDED(zone->Load(Utf16ToUtf8(olson_id)))) kept = std::move(zone);
  zones.emplace(olson_id, kept);
  return kept;
}

// By tzdata's offsets. A wall-clock time the clocks skipped takes the offset
// before the gap; a repeated one its first occurrence. E_INVALIDARG for a
// result before 1601.
HRESULT ConvertByHistory(const OlsonZone& zone, Direction direction, const FILETIME& in, FILETIME* out) {
  const int64_t seconds =
      (static_cast<int64_t>(FileTimeToTicks(in)) - kUnixEpochTicks) / kTicksPerSecondSigned;
  const int64_t rest = (static_cast<int64_t>(FileTimeToTicks(in)) - kUnixEpochTicks) % kTicksPerSecondSigned;
  int64_t result = 0;
  if (direction == Direction::kFromUtc) {
    result = seconds + zone.OffsetAt(seconds);
  } else {
    const int32_t before = zone.OffsetAt(seconds - kSecondsPerDay);
    const int32_t after = zone.OffsetAt(seconds + kSecondsPerDay);
    const bool before_holds = zone.OffsetAt(seconds - before) == before;
    const bool after_holds = zone.OffsetAt(seconds - after) == after;
    if (before_holds && after_holds) {
      result = std::min(seconds - before, seconds - after);
    } else if (after_holds) {
      result = seconds - after;
    } else {
      result = seconds - before;
    }
  }
  const int64_t ticks = result * kTicksPerSecondSigned + rest + kUnixEpochTicks;
  if (ticks < 0) return E_INVALIDARG;
  *out = TicksToFileTime(static_cast<uint64_t>(ticks));
  return S_OK;
}

// The year of the time converted chooses the rule: the UTC year from UTC, the
// local year to UTC.
HRESULT ConvertByRules(const BYTE* tzdef, uint32_t size, Direction direction, const FILETIME& in, FILETIME* out,
                       const char16_t* history_id = nullptr) {
  FRAME_BEGIN(direction == Direction::kFromUtc ? "WinTZ::ConvertFromUTC" : "WinTZ::ConvertToUTC", TRACE_CAT_PARSER);
  CoTaskMemStringW key_name;
  uint16_t rule_count = 0;
  const TZRULE* rules = nullptr;
  FRAME_CHECK_HR(WinTZ::ParseTzdefByteArray(tzdef, size, key_name.Receive(), &rule_count, &rules));
  if (rule_count == 0) FRAME_FAIL(E_FAIL);
  SYSTEMTIME from{};
  FRAME_CHECK_HR(FileTimeToSystemTime(&in, &from));
  if (history_id != nullptr) {
    // A zone without yearly rules holds its one rule from the first year of
    // the zone data's yearly rules.
    uint16_t first_year = rules[0].Year;
    for (uint16_t i = 1; i < rule_count; ++i) first_year = std::min(first_year, rules[i].Year);
    if (first_year == 0) first_year = kFirstYearOfZoneData;
    if (from.wYear < first_year) {
      if (const std::shared_ptr<const OlsonZone> zone = SystemZone(history_id)) {
        FRAME_CHECK_HR(ConvertByHistory(*zone, direction, in, out));
        FRAME_RETURN();
      }
    }
  }
  TZI tzi{};
  FRAME_CHECK_HR(WinTZ::ConvertTZRuleToTzi(&rules[TzRuleInEffect(rule_count, rules, from.wYear)], &tzi));
  TIME_ZONE_INFORMATION zone{};
  FRAME_CHECK_HR(WinTZ::ToSystemTZI(&tzi, &zone));
  SYSTEMTIME to{};
  if (direction == Direction::kFromUtc) {
    FRAME_CHECK_HR(SystemTimeToTzSpecificLocalTime(&zone, &from, &to));
  } else {
    FRAME_CHECK_HR(TzSpecificLocalTimeToSystemTime(&zone, &from, &to));
  }
  FILETIME result{};
  FRAME_CHECK_HR(SystemTimeToFileTime(&to, &result));
  *out = result;
  FRAME_RETURN();
}

HRESULT Convert(const char16_t* olson_id, Direction direction, const FILETIME& in, FILETIME* out) {
  FRAME_BEGIN(direction == Direction::kFromUtc ? "WinTZ::ConvertFromUTC" : "WinTZ::ConvertToUTC", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(olson_id != nullptr && out != nullptr);
  if (olson_id[0] == u'\0') {
    *out = in;
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(WinTZ::LoadTables());
  const WinTzOlsonZone* zone = FindLoadedOlsonZone(olson_id);
  if (zone == nullptr || zone->tzdef.empty()) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Can't find the rules of olson_id %s", olson_id);
    FRAME_FAIL(E_FAIL);
  }
  FRAME_CHECK_HR(ConvertByRules(zone->tzdef.data(), static_cast<uint32_t>(zone->tzdef.size()), direction, in, out,
                                olson_id));
  FRAME_RETURN();
}

HRESULT ConvertByDefinition(const BYTE* tzdef, uint32_t size, Direction direction, const FILETIME& in,
                            FILETIME* out) {
  FRAME_BEGIN(direction == Direction::kFromUtc ? "WinTZ::ConvertFromUTC" : "WinTZ::ConvertToUTC", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(tzdef != nullptr && out != nullptr);
  FRAME_CHECK_HR(ConvertByRules(tzdef, size, direction, in, out));
  FRAME_RETURN();
}

}  // namespace

HRESULT WinTZ::ConvertFromUTC(const char16_t* olson_id, FILETIME* local, const FILETIME& utc) {
  return Convert(olson_id, Direction::kFromUtc, utc, local);
}

HRESULT WinTZ::ConvertToUTC(const char16_t* olson_id, FILETIME* utc, const FILETIME& local) {
  return Convert(olson_id, Direction::kToUtc, local, utc);
}

HRESULT WinTZ::ConvertFromUTCByDefinition(const BYTE* tzdef, uint32_t size, FILETIME* local, const FILETIME& utc) {
  return ConvertByDefinition(tzdef, size, Direction::kFromUtc, utc, local);
}

HRESULT WinTZ::ConvertToUTCByDefinition(const BYTE* tzdef, uint32_t size, FILETIME* utc, const FILETIME& local) {
  return ConvertByDefinition(tzdef, size, Direction::kToUtc, local, utc);
}
