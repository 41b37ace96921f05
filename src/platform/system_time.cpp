/*
 * Converts between 100-nanosecond ticks since 1601, calendar fields and local wall-clock time, and
 * reads the current time through a replaceable clock. Calendar work goes through day numbers
 * relative to 1970, which kUnixEpochDays shifts to and from 1601. Local conversions split the
 * ticks into seconds and a rest, take the offset from the C library and join the parts again with
 * a range check.
 */
#include "platform/system_time.h"

#include <atomic>
#include <ctime>

namespace {

// The largest signed 64-bit value; conversions reject tick counts above it.
constexpr uint64_t kMaxFileTimeTicks = 0x7FFFFFFFFFFFFFFFull;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochDays = 134774;

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

class RealClock : public SystemClock {
 public:
  uint64_t NowTicks() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return kUnixEpochTicks + static_cast<uint64_t>(now.tv_sec) * kTicksPerSecond +
           static_cast<uint64_t>(now.tv_nsec) / 100;
  }
};

RealClock g_real_clock;
// Null selects g_real_clock. The pointer is not owned, so a clock must outlive its use here.
std::atomic<SystemClock*> g_clock{nullptr};

SystemClock* CurrentClock() {
  SystemClock* clock = g_clock.load(std::memory_order_acquire);
  return clock != nullptr ? clock : &g_real_clock;
}

// Local minus UTC, in seconds, at a UTC instant; false when the C library
// cannot represent the instant.
bool LocalOffsetAt(int64_t utc_seconds, int64_t* offset) {
  const time_t t = static_cast<time_t>(utc_seconds);
  tm fields{};
  if (localtime_r(&t, &fields) == nullptr) return false;
  // timegm reads the local fields as if they were UTC, so the difference is the offset: one hour
  // east of UTC, instant 0 shows 01:00, which gives 3600.
  const time_t as_utc = timegm(&fields);
  if (as_utc == static_cast<time_t>(-1) && t != static_cast<time_t>(-1)) return false;
  *offset = static_cast<int64_t>(as_utc) - utc_seconds;
  return true;
}

// Splits ticks into whole seconds relative to 1970 and the rest.
void SplitTicks(uint64_t ticks, int64_t* unix_seconds, uint64_t* remainder) {
  *unix_seconds = static_cast<int64_t>(ticks / kTicksPerSecond) -
                  static_cast<int64_t>(kUnixEpochTicks / kTicksPerSecond);
  *remainder = ticks % kTicksPerSecond;
}

HRESULT JoinTicks(int64_t unix_seconds, uint64_t remainder, FILETIME* out) {
  const int64_t seconds = unix_seconds + static_cast<int64_t>(kUnixEpochTicks / kTicksPerSecond);
  // Checked before multiplying, so the product cannot overflow; the second check catches a
  // remainder that passes the limit within the last second.
  if (seconds < 0 || static_cast<uint64_t>(seconds) > kMaxFileTimeTicks / kTicksPerSecond) return E_INVALIDARG;
  const uint64_t ticks = static_cast<uint64_t>(seconds) * kTicksPerSecond + remainder;
  if (ticks > kMaxFileTimeTicks) return E_INVALIDARG;
  *out = TicksToFileTime(ticks);
  return S_OK;
}

}  // namespace

// Counts years from 1 March, so that a leap day falls at the end of its year, in eras of 400 years
// or 146097 days. 1970-01-01 becomes year 1969, era 4, day 135080 of the era; 584388 + 135080 -
// 719468 gives 0. The month and day must already be valid.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  // Subtracting 399 makes the division round down for negative years: year -1 lies in era -1, not
  // 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0 for March, 31
  // for April, 61 for May.
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

// The inverse of DaysFromCivil, using the same March-based years and eras.
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
  // Leap days are taken out before dividing by 365. Day 1460 is the last day of year 3: (1460 - 1)
  // / 365 gives 3, where a plain division would give 4.
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Inverts the month formula: day 30 gives 152 / 153 = 0, March, and day 31 gives 157 / 153 = 1,
  // April.
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  *day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  *month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  *year = static_cast<int64_t>(year_of_era) + era * 400 + (*month <= 2 ? 1 : 0);
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[month - 1];
}

// 30827 is the last full year below kMaxFileTimeTicks, so a time that passes cannot overflow in
// SystemTimeToFileTime. wDayOfWeek is not looked at.
bool IsValidSystemTime(const SYSTEMTIME& st) {
  return st.wYear >= 1601 && st.wYear <= 30827 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
         st.wDay <= DaysInMonth(st.wYear, st.wMonth) && st.wHour <= 23 && st.wMinute <= 59 &&
         st.wSecond <= 59 && st.wMilliseconds <= 999;
}

HRESULT FileTimeToSystemTime(const FILETIME* file_time, SYSTEMTIME* system_time) {
  if (file_time == nullptr || system_time == nullptr) return E_INVALIDARG;
  const uint64_t ticks = FileTimeToTicks(*file_time);
  if (ticks > kMaxFileTimeTicks) return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
  const int64_t days = static_cast<int64_t>(ticks / kTicksPerDay);
  uint64_t rest = ticks % kTicksPerDay;
  int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  // days counts from 1601, CivilFromDays from 1970: day 134774 becomes 0, which is 1970-01-01, and
  // its weekday is 134775 % 7 = 4, a Thursday.
  CivilFromDays(days - kUnixEpochDays, &year, &month, &day);
  SYSTEMTIME st{};
  st.wYear = static_cast<uint16_t>(year);
  st.wMonth = static_cast<uint16_t>(month);
  st.wDay = static_cast<uint16_t>(day);
  // 1601-01-01 was a Monday.
  st.wDayOfWeek = static_cast<uint16_t>((days + 1) % 7);
  st.wHour = static_cast<uint16_t>(rest / kTicksPerHour);
  rest %= kTicksPerHour;
  st.wMinute = static_cast<uint16_t>(rest / kTicksPerMinute);
  rest %= kTicksPerMinute;
  st.wSecond = static_cast<uint16_t>(rest / kTicksPerSecond);
  rest %= kTicksPerSecond;
  // Ticks below a millisecond are dropped, so converting there and back can lose up to 9999 ticks.
  st.wMilliseconds = static_cast<uint16_t>(rest / kTicksPerMillisecond);
  *system_time = st;
  return S_OK;
}

HRESULT SystemTimeToFileTime(const SYSTEMTIME* system_time, FILETIME* file_time) {
  if (system_time == nullptr || file_time == nullptr) return E_INVALIDARG;
  const SYSTEMTIME& st = *system_time;
  if (!IsValidSystemTime(st)) return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
  const int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kUnixEpochDays;
  const uint64_t ticks = static_cast<uint64_t>(days) * kTicksPerDay + st.wHour * kTicksPerHour +
                         st.wMinute * kTicksPerMinute + st.wSecond * kTicksPerSecond +
                         st.wMilliseconds * kTicksPerMillisecond;
  *file_time = TicksToFileTime(ticks);
  return S_OK;
}

void GetSystemTimeAsFileTime(FILETIME* file_time) {
  if (file_time != nullptr) *file_time = TicksToFileTime(CurrentClock()->NowTicks());
}

void GetSystemTime(SYSTEMTIME* system_time) {
  if (system_time == nullptr) return;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // Fails when the clock's ticks exceed the limit; the caller then gets all zeros rather than
  // stale fields.
  if (FAILED(FileTimeToSystemTime(&now, system_time))) *system_time = SYSTEMTIME{};
}

// Applies the offset in force at that UTC instant, so the same zone can shift summer and winter
// times differently.
HRESULT FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  if (utc == nullptr || local == nullptr) return E_INVALIDARG;
  int64_t seconds = 0;
  uint64_t remainder = 0;
  SplitTicks(FileTimeToTicks(*utc), &seconds, &remainder);
  int64_t offset = 0;
  if (!LocalOffsetAt(seconds, &offset)) return E_INVALIDARG;
  return JoinTicks(seconds + offset, remainder, local);
}

// A wall-clock time may occur twice or not at all when the offset changes, so each candidate
// offset is tested against the one really in force at the resulting instant.
HRESULT LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
  if (local == nullptr || utc == nullptr) return E_INVALIDARG;
  int64_t wall = 0;
  uint64_t remainder = 0;
  SplitTicks(FileTimeToTicks(*local), &wall, &remainder);
  // The offsets in force a day before and a day after bracket any change near
  // this wall-clock time; take the earliest instant whose offset agrees.
  int64_t before = 0;
  int64_t after = 0;
  if (!LocalOffsetAt(wall - 86400, &before) || !LocalOffsetAt(wall + 86400, &after)) return E_INVALIDARG;
  // Kept when no candidate agrees. If the offset goes from 3600 to 7200 at 02:00, the skipped time
  // 02:30 becomes 01:30 UTC, which shows as 03:30.
  int64_t chosen = wall - before;
  bool found = false;
  // When clocks go back from 7200 to 3600, a repeated time agrees with both offsets; the larger
  // one gives the earlier instant and wins.
  for (const int64_t candidate_offset : {before, after}) {
    const int64_t candidate = wall - candidate_offset;
    int64_t actual = 0;
    if (LocalOffsetAt(candidate, &actual) && actual == candidate_offset && (!found || candidate < chosen)) {
      chosen = candidate;
      found = true;
    }
  }
  // Not found: the time lies in a gap; the offset before the gap moves it forward.
  return JoinTicks(chosen, remainder, utc);
}

// Null restores the real clock. The release store pairs with the acquire load in CurrentClock, so
// a thread that sees the pointer also sees the clock fully set up.
void SetSystemClock(SystemClock* clock) { g_clock.store(clock, std::memory_order_release); }
