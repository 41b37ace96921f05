/*
 * Converts between a stored UTC instant and a local calendar time, using one zone rule fetched
 * from the machine on each call. Reading goes from UTC to local wall time and then to the nearest
 * midnight; writing goes from wall time to UTC without rounding. When the zone or a conversion
 * fails, both directions trace a warning and carry on in UTC.
 */
#include "utilities/stored_date.h"

#include "platform/machine_time_zone.h"
#include "platform/time_zone_information.h"
#include "utilities/core/tracer.h"

HRESULT StoredMidnightDate(const FILETIME& stored, const char16_t* field_name, SYSTEMTIME* day) {
  if (day == nullptr) return E_INVALIDARG;
  *day = SYSTEMTIME{};
  SYSTEMTIME utc{};
  const HRESULT hr = FileTimeToSystemTime(&stored, &utc);
  if (FAILED(hr)) return hr;
  MachineTimeZone zone;
  SYSTEMTIME wall{};
  FILETIME local{};
  const bool by_rule = SUCCEEDED(GetMachineTimeZone(&zone)) &&
                       SUCCEEDED(SystemTimeToTzSpecificLocalTime(&zone.rule, &utc, &wall)) &&
                       SUCCEEDED(SystemTimeToFileTime(&wall, &local));
  if (!by_rule) {
    // Replaces whatever a partly successful conversion chain left in local, so the rounding below
    // works on the UTC value.
    local = stored;
    TRACE_LINE("StoredMidnightDate", TRACE_LEVEL_WARNING, TRACE_CAT_CONTACT,
               u"The machine's zone has no rule; the contact's %s date is read in UTC.",
               field_name != nullptr ? field_name : u"");
  }
  const uint64_t ticks = FileTimeToTicks(local);
  // Adding half a day and cutting the remainder rounds to the nearest midnight: 23:00 on 4 May
  // becomes 11:00 on 5 May, then 5 May 00:00, and 01:00 on 5 May gives the same day. Exactly noon
  // goes up to the next day.
  const uint64_t rounded = ticks + kTicksPerDay / 2;
  // The last half day of the FILETIME range has no next midnight.
  const uint64_t midnight = rounded < ticks ? ticks - ticks % kTicksPerDay : rounded - rounded % kTicksPerDay;
  const FILETIME date = TicksToFileTime(midnight);
  return FileTimeToSystemTime(&date, day);
}

HRESULT StoredFromLocal(const SYSTEMTIME& local, const char16_t* field_name, FILETIME* stored) {
  if (stored == nullptr) return E_INVALIDARG;
  *stored = FILETIME{};
  MachineTimeZone zone;
  SYSTEMTIME utc{};
  if (SUCCEEDED(GetMachineTimeZone(&zone)) && SUCCEEDED(TzSpecificLocalTimeToSystemTime(&zone.rule, &local, &utc)) &&
      SUCCEEDED(SystemTimeToFileTime(&utc, stored))) {
    return S_OK;
  }
  TRACE_LINE("StoredFromLocal", TRACE_LEVEL_WARNING, TRACE_CAT_CONTACT,
             u"The machine's zone has no rule; the contact's %s date is written in UTC.",
             field_name != nullptr ? field_name : u"");
  return SystemTimeToFileTime(&local, stored);
}
