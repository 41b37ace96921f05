// Conversions between UTC and an Olson zone's wall-clock time, by the current
// rule of the zone's Windows time zone.
#include "utilities/core/function_frame.h"
#include "utilities/wintz.h"

namespace {

enum class Direction { kFromUtc, kToUtc };

HRESULT Convert(const char16_t* olson_id, Direction direction, const FILETIME& in, FILETIME* out) {
  FRAME_BEGIN(direction == Direction::kFromUtc ? "WinTZ::ConvertFromUTC" : "WinTZ::ConvertToUTC", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(olson_id != nullptr && out != nullptr);
  if (olson_id[0] == u'\0') {
    *out = in;
    FRAME_RETURN();
  }
  TZI tzi{};
  const HRESULT found = WinTZ::TryGetOutlookTZI(olson_id, &tzi);
  FRAME_CHECK_HR(found);
  if (found == S_FALSE) FRAME_FAIL(E_FAIL);
  TIME_ZONE_INFORMATION zone{};
  FRAME_CHECK_HR(WinTZ::ToSystemTZI(&tzi, &zone));
  SYSTEMTIME from{};
  SYSTEMTIME to{};
  FRAME_CHECK_HR(FileTimeToSystemTime(&in, &from));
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

}  // namespace

HRESULT WinTZ::ConvertFromUTC(const char16_t* olson_id, FILETIME* local, const FILETIME& utc) {
  return Convert(olson_id, Direction::kFromUtc, utc, local);
}

HRESULT WinTZ::ConvertToUTC(const char16_t* olson_id, FILETIME* utc, const FILETIME& local) {
  return Convert(olson_id, Direction::kToUtc, local, utc);
}
