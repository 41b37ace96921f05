// Points in time on the FILETIME scale (100-nanosecond ticks since
// 1601-01-01 00:00:00) and their calendar fields, with the conversions and
// validity rules the system's stored and wire formats expect: the proleptic
// Gregorian calendar, years 1601 to 30827, ticks below 2^63.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

// A 64-bit tick count split into two halves, as it is stored in binary data.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// Calendar fields of a point in time; wDayOfWeek is 0 for Sunday.
struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};

constexpr uint64_t kTicksPerMillisecond = 10000ull;
constexpr uint64_t kTicksPerSecond = 10000000ull;
constexpr uint64_t kTicksPerMinute = 600000000ull;
constexpr uint64_t kTicksPerHour = 36000000000ull;
constexpr uint64_t kTicksPerDay = 864000000000ull;
// FILETIME ticks of 1970-01-01 00:00:00 UTC.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;

inline uint64_t FileTimeToTicks(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
inline FILETIME TicksToFileTime(uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day);

// Days in a month of the proleptic Gregorian calendar; 0 for a month outside 1 to 12.
int DaysInMonth(int year, int month);

// Calendar fields of a tick count, milliseconds truncated; the day of week is
// filled in. E_INVALIDARG (the ERROR_INVALID_PARAMETER form) for ticks of 2^63
// or more.
HRESULT FileTimeToSystemTime(const FILETIME* file_time, SYSTEMTIME* system_time);

// Ticks of calendar fields; the day of week is ignored. E_INVALIDARG unless
// year 1601 to 30827, month 1 to 12, a day of that month, hour 0 to 23,
// minute and second 0 to 59 and millisecond 0 to 999.
HRESULT SystemTimeToFileTime(const SYSTEMTIME* system_time, FILETIME* file_time);

// Whether SystemTimeToFileTime accepts the fields.
bool IsValidSystemTime(const SYSTEMTIME& system_time);

// The current UTC time from the process clock.
void GetSystemTimeAsFileTime(FILETIME* file_time);
void GetSystemTime(SYSTEMTIME* system_time);

// UTC to the machine's local wall-clock time and back, through the C
// library's zone (TZ or /etc/localtime), with the offset in force at that
// instant. A wall-clock time skipped by a daylight-time change maps forward,
// a repeated one to its first occurrence. E_INVALIDARG when the result falls
// outside the FILETIME range.
HRESULT FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
HRESULT LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);

// Source of the current time in FILETIME ticks; tests replace it.
class SystemClock {
 public:
  virtual ~SystemClock() = default;
  virtual uint64_t NowTicks() = 0;
};

// Replaces the process clock; null restores the real one. The clock must
// outlive its use.
void SetSystemClock(SystemClock* clock);
