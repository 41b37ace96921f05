#include "platform/time_zone_information.h"

#include "platform/posix_tz_rule.h"

namespace {

const HRESULT kInvalidParameter = HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);

// A bias and its standard or daylight part in ticks, summed in 64 bits (a
// stored definition may carry any values).
int64_t BiasTicks(int32_t bias, int32_t part) {
  return (static_cast<int64_t>(bias) + part) * static_cast<int64_t>(kTicksPerMinute);
}

bool HasDaylight(const TIME_ZONE_INFORMATION& zone) {
  return zone.DaylightDate.wMonth != 0 && zone.StandardDate.wMonth != 0;
}

bool IsValidTimeOfDay(const SYSTEMTIME& date) {
  return date.wHour <= 23 && date.wMinute <= 59 && date.wSecond <= 59 && date.wMilliseconds <= 999;
}

// Ticks of the instant at which a rule date falls in a year, on the clock in
// which the date is given.
HRESULT RuleDateTicks(const SYSTEMTIME& rule_date, int year, int64_t* ticks) {
  const int day = RuleDateDayInYear(rule_date, year);
  if (day == 0) return kInvalidParameter;
  SYSTEMTIME at = rule_date;
  at.wYear = static_cast<uint16_t>(year);
  at.wDay = static_cast<uint16_t>(day);
  FILETIME file_time{};
  const HRESULT hr = SystemTimeToFileTime(&at, &file_time);
  if (FAILED(hr)) return hr;
  *ticks = static_cast<int64_t>(FileTimeToTicks(file_time));
  return S_OK;
}

HRESULT YearOfTicks(int64_t ticks, int* year) {
  if (ticks < 0) return kInvalidParameter;
  const FILETIME file_time = TicksToFileTime(static_cast<uint64_t>(ticks));
  SYSTEMTIME fields{};
  const HRESULT hr = FileTimeToSystemTime(&file_time, &fields);
  if (FAILED(hr)) return hr;
  *year = fields.wYear;
  return S_OK;
}

// Whether daylight time holds at a UTC instant.
HRESULT IsDaylightAt(const TIME_ZONE_INFORMATION& zone, int64_t utc, bool* daylight) {
  *daylight = false;
  if (!HasDaylight(zone)) return S_OK;
  const int64_t standard_bias = BiasTicks(zone.Bias, zone.StandardBias);
  const int64_t daylight_bias = BiasTicks(zone.Bias, zone.DaylightBias);
  int year = 0;
  HRESULT hr = YearOfTicks(utc - standard_bias, &year);
  if (FAILED(hr)) return hr;
  int64_t begins = 0;
  int64_t ends = 0;
  hr = RuleDateTicks(zone.DaylightDate, year, &begins);
  if (SUCCEEDED(hr)) hr = RuleDateTicks(zone.StandardDate, year, &ends);
  if (FAILED(hr)) return hr;
  begins += standard_bias;
  ends += daylight_bias;
  // A southern zone is in daylight time at the turn of the year.
  *daylight = begins < ends ? (utc >= begins && utc < ends) : (utc < ends || utc >= begins);
  return S_OK;
}

HRESULT ToTicks(const SYSTEMTIME* time, int64_t* ticks) {
  FILETIME file_time{};
  const HRESULT hr = SystemTimeToFileTime(time, &file_time);
  if (FAILED(hr)) return hr;
  *ticks = static_cast<int64_t>(FileTimeToTicks(file_time));
  return S_OK;
}

HRESULT FromTicks(int64_t ticks, SYSTEMTIME* time) {
  if (ticks < 0) return kInvalidParameter;
  const FILETIME file_time = TicksToFileTime(static_cast<uint64_t>(ticks));
  return FileTimeToSystemTime(&file_time, time);
}

// Local time of a UTC instant by the rule.
HRESULT LocalTicks(const TIME_ZONE_INFORMATION& zone, int64_t utc, int64_t* local, bool* daylight) {
  const HRESULT hr = IsDaylightAt(zone, utc, daylight);
  if (FAILED(hr)) return hr;
  *local = utc - BiasTicks(zone.Bias, *daylight ? zone.DaylightBias : zone.StandardBias);
  return S_OK;
}

}  // namespace

int RuleDateDayInYear(const SYSTEMTIME& rule_date, int year) {
  const int days = DaysInMonth(year, rule_date.wMonth);
  if (days == 0 || !IsValidTimeOfDay(rule_date)) return 0;
  if (rule_date.wYear != 0) return rule_date.wDay >= 1 && rule_date.wDay <= days ? rule_date.wDay : 0;
  if (rule_date.wDayOfWeek > 6 || rule_date.wDay < 1 || rule_date.wDay > 5) return 0;
  return NthWeekdayOfMonth(year, rule_date.wMonth, rule_date.wDayOfWeek, rule_date.wDay);
}

HRESULT SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc,
                                        SYSTEMTIME* local) {
  if (zone == nullptr || utc == nullptr || local == nullptr) return kInvalidParameter;
  int64_t utc_ticks = 0;
  HRESULT hr = ToTicks(utc, &utc_ticks);
  if (FAILED(hr)) return hr;
  int64_t local_ticks = 0;
  bool daylight = false;
  hr = LocalTicks(*zone, utc_ticks, &local_ticks, &daylight);
  if (FAILED(hr)) return hr;
  return FromTicks(local_ticks, local);
}

HRESULT TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local,
                                        SYSTEMTIME* utc) {
  if (zone == nullptr || local == nullptr || utc == nullptr) return kInvalidParameter;
  int64_t local_ticks = 0;
  HRESULT hr = ToTicks(local, &local_ticks);
  if (FAILED(hr)) return hr;
  // Try the daylight reading first (the earlier instant of a repeated hour),
  // then the standard one; a time that neither reproduces lies in the
  // skipped hour and keeps the standard reading.
  const int64_t as_standard = local_ticks + BiasTicks(zone->Bias, zone->StandardBias);
  int64_t chosen = as_standard;
  if (HasDaylight(*zone)) {
    const int64_t as_daylight = local_ticks + BiasTicks(zone->Bias, zone->DaylightBias);
    int64_t back = 0;
    bool daylight = false;
    hr = LocalTicks(*zone, as_daylight, &back, &daylight);
    if (FAILED(hr)) return hr;
    if (daylight && back == local_ticks) chosen = as_daylight;
  }
  return FromTicks(chosen, utc);
}
