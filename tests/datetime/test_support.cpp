/*
 * Shifts FILETIME values by a fixed number of minutes per zone id and builds the values the tests
 * compare with. Both conversions go through one helper, told apart by a sign, so a value converted
 * out and back is unchanged. The builders turn calendar fields into a SYSTEMTIME and from there
 * into ticks.
 */
#include "test_support.h"

#include "platform/wide_text.h"

namespace {

struct Zone {
  const char16_t* id;
  int offset_minutes;
};
constexpr Zone kZones[] = {{u"Europe/Berlin", 60}, {u"America/New_York", -300}};

}  // namespace

HRESULT FixedOffsetZones::IsValidOlsonId(const char16_t* olson_id, bool* valid) {
  if (olson_id == nullptr || valid == nullptr) return E_INVALIDARG;
  *valid = false;
  for (const Zone& zone : kZones) {
    if (WideCompareNoCase(zone.id, olson_id) == 0) *valid = true;
  }
  return S_OK;
}

HRESULT FixedOffsetZones::ConvertFromUTC(const char16_t* olson_id, FILETIME* local, const FILETIME& utc) {
  return Shift(olson_id, local, utc, 1);
}

HRESULT FixedOffsetZones::ConvertToUTC(const char16_t* olson_id, FILETIME* utc, const FILETIME& local) {
  return Shift(olson_id, utc, local, -1);
}

HRESULT FixedOffsetZones::Shift(const char16_t* olson_id, FILETIME* out, const FILETIME& in, int direction) {
  if (olson_id == nullptr || out == nullptr) return E_INVALIDARG;
  // An empty id means no shift; without this branch it would match no zone and end in E_FAIL.
  if (olson_id[0] == u'\0') {
    *out = in;
    return S_OK;
  }
  for (const Zone& zone : kZones) {
    if (WideCompare(zone.id, olson_id) == 0) {
      // A minute is 600,000,000 ticks of 100 ns, and the sum is signed so that an offset can be
      // taken away: New York from UTC gives 1 * -300 minutes, five hours back.
      const int64_t shift = static_cast<int64_t>(direction) * zone.offset_minutes * 600000000LL;
      *out = TicksToFileTime(static_cast<uint64_t>(static_cast<int64_t>(FileTimeToTicks(in)) + shift));
      return S_OK;
    }
  }
  return E_FAIL;
}

SYSTEMTIME Fields(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  SYSTEMTIME st{};
  st.wYear = static_cast<uint16_t>(year);
  st.wMonth = static_cast<uint16_t>(month);
  st.wDay = static_cast<uint16_t>(day);
  st.wHour = static_cast<uint16_t>(hour);
  st.wMinute = static_cast<uint16_t>(minute);
  st.wSecond = static_cast<uint16_t>(second);
  st.wMilliseconds = static_cast<uint16_t>(millisecond);
  return st;
}

uint64_t TicksOf(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  const SYSTEMTIME st = Fields(year, month, day, hour, minute, second, millisecond);
  FILETIME ft{};
  // Fields the conversion rejects give all ones, not a plausible zero.
  if (FAILED(SystemTimeToFileTime(&st, &ft))) return ~0ull;
  return FileTimeToTicks(ft);
}

std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != u'\0'; ++text) out.push_back(static_cast<char>(*text));
  return out;
}
