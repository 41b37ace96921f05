// DateTime: the system's value type for points in time, dates and durations
// on the FILETIME scale, with the RFC 3339, RFC 2445 and HTTP-date text forms,
// conversions into and out of Olson time zones and the calendar moves of
// recurrence patterns. A value is filled once: setters refuse a value that is
// already set (0x8007139F) until Reset. One thread at a time.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "platform/system_time.h"
#include "utilities/core/co_task_mem_string.h"

class DateTime {
 public:
  enum Kind : int32_t {
    kUtc = 0,         // a UTC time
    kFloating = 1,    // wall-clock time without a zone
    kZoned = 2,       // wall-clock time in the zone named by the zone id
    kDateOnly = 3,    // midnight of a date, no zone
    kRelative = 4,    // a length of time
  };

  DateTime() = default;
  ~DateTime() = default;
  // Copies go through SetDateTime, which keeps the filled-once rule.
  DateTime(const DateTime&) = delete;
  DateTime& operator=(const DateTime&) = delete;
  DateTime(DateTime&&) noexcept = default;
  DateTime& operator=(DateTime&&) noexcept = default;

  int32_t kind() const { return kind_; }
  uint64_t value() const { return value_; }
  bool unset() const { return unset_; }
  // The Olson id of a zoned value; null or empty otherwise.
  const char16_t* zone_id() const { return zone_id_.get(); }

  // Value 0, kind 0, the zone id emptied (its memory kept), unset.
  void Reset();
  // Copies kind, value and zone id of another value.
  HRESULT SetDateTime(const DateTime* other);

  // Setters from binary values.
  HRESULT SetFILETIMEUtc(FILETIME utc);
  HRESULT SetSYSTEMTIME(const SYSTEMTIME& utc);
  HRESULT SetDateSYSTEMTIME(const SYSTEMTIME& date);
  HRESULT SetUtcNow();
  // Without a zone id a UTC time; with one (which must be a known Olson id) a
  // zoned wall-clock time.
  HRESULT SetMinutesSince1601(int32_t minutes, const char16_t* olson_id = nullptr);
  HRESULT SetDateFromMinutesSince1601(int32_t minutes);
  HRESULT SetMonthsSince1601(int32_t months);
  // A UTC time (converted into the zone) or a date (kept) as a zoned value.
  HRESULT SetDateTimeOlson(const DateTime* source, const char16_t* olson_id);
  // The date in the zone at a UTC instant.
  HRESULT SetLocalDateFromUTCTime(FILETIME utc, const char16_t* olson_id);
  // Exactly one of the three decimal texts; the others null.
  HRESULT SetRelativeTime(const char16_t* days, const char16_t* hours, const char16_t* minutes);

  // Parsers.
  HRESULT SetRFC3339Internal(const char16_t* text, bool date_only);
  HRESULT SetRFC2445DateTime(const char16_t* text, unsigned length, const char16_t* tzid);
  HRESULT SetRFC2445DateTime(const char16_t* text, const char16_t* tzid);
  HRESULT SetRFC2445Date(const char16_t* text);
  // The HTTP date of a Date header: "Sun, 06 Nov 2016 08:49:37 GMT".
  HRESULT SetRFC850(const char16_t* text);

  // Getters and formatters; an unset value reads as 1601-01-01 00:00.
  HRESULT GetFILETIME(FILETIME* out) const;
  HRESULT GetSYSTEMTIME(SYSTEMTIME* out) const;
  HRESULT GetMinutesSince1601(int32_t* minutes) const;
  HRESULT GetMinutesSince1601TillMidnight(int32_t* minutes) const;
  HRESULT GetUTCDateTime(DateTime* out) const;
  HRESULT GetDateTimeInUTCTime(const char16_t* olson_id, DateTime* out) const;
  HRESULT GetDateTimeInSpecifiedTimezone(const char16_t* olson_id, DateTime* out) const;
  HRESULT GetRFC3339(CoTaskMemStringW* out) const;
  HRESULT AppendRFC2445(CoTaskMemStringW* text) const;
  HRESULT GetRFC2445(CoTaskMemStringW* out) const;
  HRESULT AppendTimeZone(CoTaskMemStringW* text) const;
  HRESULT GetRelativeTime(CoTaskMemStringW* days, CoTaskMemStringW* hours, CoTaskMemStringW* minutes) const;

  // Arithmetic and comparison.
  HRESULT AddDays();
  HRESULT AddSeconds(uint32_t seconds);
  HRESULT SubtractSeconds(uint32_t seconds);
  HRESULT IsEqualTo(const DateTime* other, bool* equal) const;
  HRESULT OccursBefore(const DateTime* other, bool* before) const;
  HRESULT IsMidnight(bool* midnight) const;
  HRESULT GetNumberOfMonthsSince(const DateTime* other, int32_t* months) const;

  // Calendar moves; each keeps the time of day and marks the value set.
  HRESULT ResetToMidnight();
  HRESULT ResetToFirstDayOfMonth();
  HRESULT ResetToLastDayOfMonth();
  HRESULT ResetToMonthDay(int32_t day);
  // n of 1 to 4, or -1 for the last; mask bit 0 Sunday to bit 6 Saturday.
  HRESULT ResetToNthDayOfMonth(int32_t n, uint32_t weekday_mask);
  HRESULT AddMonths(int32_t months);

  static HRESULT ValidateSYSTEMTIME(const SYSTEMTIME& fields, bool* valid);

 private:
  // Stores a set value: kind, ticks and a copy of the zone id (null: none).
  HRESULT Store(int32_t kind, uint64_t value, const char16_t* zone_id);
  // Replaces the date of the value by the fields' date, keeping the time of day.
  HRESULT MoveToDate(int year, int month, int day);
  HRESULT ParseRFC3339(const char16_t* text, bool date_only);
  HRESULT ParseRFC2445(const char16_t* text, unsigned length, const char16_t* tzid);
  HRESULT ParseRFC850(const char16_t* text);
  HRESULT FormatRFC2445(CoTaskMemStringW* text, bool append) const;

  int32_t kind_ = kUtc;
  uint64_t value_ = 0;
  CoTaskMemStringW zone_id_;
  bool unset_ = true;
};
