// Helpers of the date and time tests: a few Olson ids with fixed offsets in
// place of the Windows zone tables and a settable clock, each installed for a
// scope, and builders of expected values.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system_time.h"
#include "utilities/olson_zone_conversions.h"

// "Europe/Berlin" at UTC+1 and "America/New_York" at UTC-5, all year. Like
// the real tables, ids are valid in any case but convert only as written.
class FixedOffsetZones : public OlsonZoneConversions {
 public:
  HRESULT IsValidOlsonId(const char16_t* olson_id, bool* valid) override;
  HRESULT ConvertFromUTC(const char16_t* olson_id, FILETIME* local, const FILETIME& utc) override;
  HRESULT ConvertToUTC(const char16_t* olson_id, FILETIME* utc, const FILETIME& local) override;

 private:
  static HRESULT Shift(const char16_t* olson_id, FILETIME* out, const FILETIME& in, int direction);
};

class ScopedTestZones {
 public:
  ScopedTestZones() { SetOlsonZoneConversions(&zones_); }
  ~ScopedTestZones() { SetOlsonZoneConversions(nullptr); }

 private:
  FixedOffsetZones zones_;
};

class ScopedFixedClock : public SystemClock {
 public:
  explicit ScopedFixedClock(uint64_t ticks) : ticks_(ticks) { SetSystemClock(this); }
  ~ScopedFixedClock() override { SetSystemClock(nullptr); }
  uint64_t NowTicks() override { return ticks_; }

 private:
  uint64_t ticks_;
};

SYSTEMTIME Fields(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                  int millisecond = 0);

// Ticks of a UTC date and time, through the platform conversion.
uint64_t TicksOf(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                 int millisecond = 0);

// ASCII text of a wide string, for comparisons and messages; "" for null.
std::string Narrow(const char16_t* text);
