// The POSIX TZ rule that closes a compiled zone file ("EST5EDT,M3.2.0,M11.1.0"):
// a standard offset and, optionally, a daylight offset with the two yearly
// dates on which daylight time begins and ends.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/hresult.h"

// A change of a zone's UTC offset: the instant (seconds since 1970-01-01 UTC)
// and the offsets (local time minus UTC, in seconds) before and after it.
struct ZoneOffsetChange {
  int64_t at;
  int32_t before;
  int32_t after;
};

class PosixTzRule {
 public:
  // E_FAIL for text that is not a TZ rule; the rule is then unchanged.
  HRESULT Parse(std::string_view text);

  bool has_daylight() const { return has_daylight_; }
  int32_t standard_offset() const { return standard_offset_; }
  int32_t daylight_offset() const { return daylight_offset_; }

  // Offset changes whose instants fall in the UTC calendar year, in order.
  void ChangesInYear(int year, std::vector<ZoneOffsetChange>* changes) const;
  int32_t OffsetAt(int64_t unix_seconds) const;

  // One yearly date: Julian day 1-365 without 29 February ('J'), zero-based
  // day 0-365, or month/week/weekday ('M'); time of day in local seconds.
  struct Date {
    enum class Form { kJulianNoLeap, kZeroBased, kMonthWeekDay } form = Form::kMonthWeekDay;
    int day = 0;
    int month = 0;
    int week = 0;
    int weekday = 0;
    int32_t time = 7200;
  };

 private:
  bool IsDaylightAllYear(int year) const;

  bool has_daylight_ = false;
  int32_t standard_offset_ = 0;
  int32_t daylight_offset_ = 0;
  Date start_;
  Date end_;
};

// Seconds since 1970-01-01 of midnight UTC of a date of the proleptic
// Gregorian calendar (month 1-12, any day; days past the month's end roll on).
int64_t UnixSecondsOfDate(int year, int month, int day);
// The calendar year (UTC) of an instant.
int UtcYearOf(int64_t unix_seconds);
// The day of month of the week-th weekday (0 = Sunday) of a month; week 5, or
// any week past the month's end, is the month's last such weekday.
int NthWeekdayOfMonth(int year, int month, int weekday, int week);
