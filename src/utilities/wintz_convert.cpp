// Conversions between UTC and a zone's wall-clock time by the rule in force
// in the year of the time converted. A zone's definition (TZDEFINITION) holds
// one rule per year since its rules last changed, so a time of 2012 in Moscow
// converts by Moscow's rule of 2012 and not by today's; a year before the
// first rule takes the first rule, a year after the last the last one.
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/wintz.h"
#include "utilities/wintz_state.h"

namespace {

enum class Direction { kFromUtc, kToUtc };

// The year of the time converted chooses the rule: the UTC year from UTC, the
// local year to UTC.
HRESULT ConvertByRules(const BYTE* tzdef, uint32_t size, Direction direction, const FILETIME& in, FILETIME* out) {
  FRAME_BEGIN(direction == Direction::kFromUtc ? "WinTZ::ConvertFromUTC" : "WinTZ::ConvertToUTC", TRACE_CAT_PARSER);
  CoTaskMemStringW key_name;
  uint16_t rule_count = 0;
  const TZRULE* rules = nullptr;
  FRAME_CHECK_HR(WinTZ::ParseTzdefByteArray(tzdef, size, key_name.Receive(), &rule_count, &rules));
  if (rule_count == 0) FRAME_FAIL(E_FAIL);
  SYSTEMTIME from{};
  FRAME_CHECK_HR(FileTimeToSystemTime(&in, &from));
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
  FRAME_CHECK_HR(
      ConvertByRules(zone->tzdef.data(), static_cast<uint32_t>(zone->tzdef.size()), direction, in, out));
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
