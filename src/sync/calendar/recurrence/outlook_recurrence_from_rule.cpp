// The Outlook recurrence pattern of an RFC 2445 rule: which rule shapes map
// to which pattern, the start date and time offsets, the end and occurrence
// count, EXDATEs as deleted instances, and the lossy flag. Every shape that
// Outlook cannot hold is refused with E_FAIL.
//
// Minute counts are summed in 64 bits; an end past 4500-12-31 23:59 (the end
// of a series without end) is refused.
#include <bit>
#include <cstdint>
#include <new>

#include "platform/system_time.h"
#include "platform/wide_text.h"
#include "sync/calendar/recurrence/outlook_recurrence_pattern.h"
#include "sync/calendar/recurrence/outlook_version.h"
#include "sync/calendar/recurrence/rfc2445_keywords.h"
#include "sync/calendar/recurrence/vcal_recurrence_pattern.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"
#include "utilities/date_time.h"

namespace {

// Translates a rule inside a new pattern object, which is handed out only when the checked steps
// have succeeded. TranslateFrom settles the start first, then the end, then lets the method for
// the rule's frequency fill in the pattern and derive the end date from a count, or for some
// shapes the count from an end date. The steps share the object's fields, so their order matters:
// period starts as the rule's interval and is rescaled to minutes for daily rules and to months
// for yearly ones. Excluded dates and the first-instance check come last because they test against
// the filled pattern.
constexpr uint32_t kAllSevenDays = 0x7F;
// Sums of the day bits, where Sunday is 1: 62 is 2+4+8+16+32, Monday to Friday, and 65 is 1+64,
// Sunday and Saturday.
constexpr uint32_t kWeekdays = 62;
constexpr uint32_t kWeekendDays = 65;
constexpr uint32_t kRecurrenceTypeDaily = 1;
constexpr uint32_t kRecurrenceTypeWeekly = 2;
constexpr uint32_t kRecurrenceTypeMonthly = 3;
constexpr uint32_t kRecurrenceTypeYearly = 4;

// The lookup tables of the translation, searched from the first row.
struct IntPair {
  int32_t in;
  int32_t out;
};

// A wkst of -1 gives the same result as 0. A value outside -1 to 6 has no row, which makes the
// whole rule fail.
constexpr IntPair kFirstDayOfWeek[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}};
constexpr IntPair kVCalDayOfWeek[] = {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {4, 16}, {5, 32}, {6, 64}};
constexpr IntPair kDayOfWeek[] = {{1, 0}, {2, 1}, {4, 2}, {8, 3}, {16, 4}, {32, 5}, {64, 6}};
// The last position, -1, is stored as 5. An incoming 5 has no row of its own, so
// TranslateFromMonthlyOrYearlyNth changes it to -1 before the search; -2 and below are refused.
constexpr IntPair kBySetPosToNth[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {-1, 5}};

// Leaves *out untouched when no row matches, so the callers give it a value beforehand.
template <size_t N>
HRESULT LookUpPair(const IntPair (&table)[N], int32_t in, int32_t* out) {
  for (const IntPair& row : table) {
    if (row.in == in) {
      *out = row.out;
      return S_OK;
    }
  }
  return E_FAIL;
}

// A weekday outside 0 to 6 yields E_FAIL and a bit of 0.
HRESULT TranslateFromVCalDayOfWeek(int32_t weekday, uint32_t* bit) {
  int32_t value = 0;
  const HRESULT hr = LookUpPair(kVCalDayOfWeek, weekday, &value);
  *bit = static_cast<uint32_t>(value);
  return hr;
}

// SYSTEMTIME days count from Sunday as the rule's weekdays do.
HRESULT TranslateFromSystemTimeDayOfWeek(int32_t day_of_week, uint32_t* bit) {
  return TranslateFromVCalDayOfWeek(day_of_week, bit);
}

HRESULT TranslateFromDayOfWeek(uint32_t bit, int32_t* weekday) {
  return LookUpPair(kDayOfWeek, static_cast<int32_t>(bit), weekday);
}

// The day bits of a BYDAY list without ordinals.
HRESULT TranslateFromVCalDaysOfWeek(const PairArray& days, uint32_t* mask) {
  *mask = 0;
  for (unsigned i = 0; i < days.GetCount(); ++i) {
    // An ordinal such as the 2 in 2TU names a single day of a month, which a plain day mask cannot
    // express.
    if (days[i].ordinal != 0) return E_FAIL;
    uint32_t bit = 0;
    const HRESULT hr = TranslateFromVCalDayOfWeek(days[i].weekday, &bit);
    if (FAILED(hr)) return hr;
    *mask |= bit;
  }
  // An empty list fails too. That keeps the number of mask days above zero, and
  // TranslateFromWeeklySetEndDateAndCount divides by it.
  return *mask != 0 ? S_OK : E_FAIL;
}

// The fields of a minute count (taken as UTC).
HRESULT FieldsOf(int64_t minutes, SYSTEMTIME* fields) {
  // SetMinutesSince1601 takes 32 bits, so a count outside that range is rejected before the cast
  // could change it.
  if (minutes < 0 || minutes > INT32_MAX) return E_FAIL;
  DateTime value;
  HRESULT hr = value.SetMinutesSince1601(static_cast<int32_t>(minutes));
  if (SUCCEEDED(hr)) hr = value.GetSYSTEMTIME(fields);
  return hr;
}

HRESULT MinutesSince1601(const DateTime& value, int64_t* minutes) {
  int32_t count = 0;
  const HRESULT hr = value.GetMinutesSince1601(&count);
  *minutes = count;
  return hr;
}

// The BYMONTHDAY form of an Outlook day 29 or 30 (the last of 28 to that
// day): S_OK with the day, S_FALSE for any other list.
HRESULT GetLastOfMonthDayForm(const VCalRecurrencePattern* rule, int32_t* day) {
  *day = 0;
  const unsigned n = rule->by_month_day.GetCount();
  // The list has to be exactly 28,29 or 28,29,30 in that order, with a BYSETPOS of -1 and no
  // BYDAY. Two entries give day 29 and three give 27 + 3 = 30; in a February of 28 days either
  // form picks the 28th.
  if (n < 2 || n > 3 || rule->by_set_pos.GetCount() != 1 || rule->by_set_pos[0] != -1 ||
      rule->by_day.GetCount() != 0) {
    return S_FALSE;
  }
  for (unsigned i = 0; i < n; ++i) {
    if (rule->by_month_day[i] != 28 + static_cast<int32_t>(i)) return S_FALSE;
  }
  *day = 27 + static_cast<int32_t>(n);
  return S_OK;
}

// An end equal to kRecurNoEndDate still passes. The argument is 64 bits wide so that callers can
// test a large sum before they narrow it to the 32-bit field.
bool EndsAfterEveryPattern(int64_t end_date) { return end_date > int64_t{kRecurNoEndDate}; }

}  // namespace

// Gives the caller ownership of the new pattern through Detach; on any failure *out stays null and
// the holder still owns the object.
HRESULT OutlookRecurrencePattern::CreateInstance(const VCalRecurrencePattern* rule, OutlookRecurrencePattern** out) {
  FRAME_BEGIN("OutlookRecurrencePattern::CreateInstance", TRACE_CAT_CALENDAR);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(rule != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<OutlookRecurrencePattern> pattern(new (std::nothrow) OutlookRecurrencePattern());
  if (!pattern) FRAME_FAIL(E_OUTOFMEMORY);
  // The pattern has a single time_zone_id, so a rule whose start and end zones are missing or
  // differ in more than letter case cannot be represented.
  if (rule->dtstart_zone_id.IsNull() || rule->dtend_zone_id.IsNull() ||
      WideCompareNoCase(rule->dtstart_zone_id.get(), rule->dtend_zone_id.get()) != 0) {
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  // The zone has to be set before TranslateFrom runs, because TranslateRecurrenceEnd uses it to
  // turn UNTIL into local time.
  FRAME_CHECK_HR(pattern->time_zone_id.Assign(rule->dtstart_zone_id.get()));
  FRAME_CHECK_HR_NO_ASSERT(pattern->TranslateFrom(rule));
  if (pattern->lossy) {
    CoTaskMemStringW text;
    // The rule text serves only the warning, so failing to produce it does not fail the
    // translation.
    if (SUCCEEDED(rule->GetVDataRecurrenceString(&text))) {
      Tracer::TraceRaw(GetGlobalTracer(), TRACE_LEVEL_WARNING, TRACE_CAT_CALENDAR, u"%s", text.get());
    }
  }
  *out = pattern.Detach();
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::TranslateFrom(const VCalRecurrencePattern* rule) {
  FRAME_BEGIN("OutlookRecurrencePattern::TranslateFrom", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(rule != nullptr);
  calendar_type = 0;
  FRAME_CHECK_HR_NO_ASSERT(TranslateFirstDayOfWeek(rule));
  // Parts that pick other instances than any Outlook pattern: days of the
  // year, weeks of the year, seconds.
  if (rule->by_year_day.GetCount() != 0 || rule->by_week_no.GetCount() != 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
  // A BYSECOND of 0 adds nothing to a start counted in whole minutes and is let through.
  for (const int32_t second : rule->by_second) {
    if (second != 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  // The start comes before the end: TranslateRecurrenceEnd compares UNTIL with both start_date and
  // start_time_offset.
  FRAME_CHECK_HR_NO_ASSERT(TranslateStartDatesAndTimeOffsets(rule));
  FRAME_CHECK_HR_NO_ASSERT(TranslateRecurrenceEnd(rule));
  // An interval of zero or less counts as 1, so the divisions and remainders by period further
  // down never see zero.
  period = rule->interval > 0 ? static_cast<uint32_t>(rule->interval) : 1;
  switch (rule->freq) {
    case kFrequencyDaily:
      FRAME_CHECK_HR_NO_ASSERT(TranslateFromDaily(rule));
      break;
    case kFrequencyWeekly:
      FRAME_CHECK_HR_NO_ASSERT(TranslateFromWeekly(rule));
      break;
    case kFrequencyMonthly:
      FRAME_CHECK_HR_NO_ASSERT(TranslateFromMonthly(rule));
      break;
    case kFrequencyYearly:
      FRAME_CHECK_HR_NO_ASSERT(TranslateFromYearly(rule));
      break;
    default:
      FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  // All-day needs date-only values at both ends and a length of whole days: offsets 0 and 1440
  // qualify, 0 and 1500 do not. It is set here because LogIfInvalidFirstInstance reads it.
  all_day = rule->dtstart.kind() == DateTime::kDateOnly && rule->dtend.kind() == DateTime::kDateOnly &&
            start_time_offset == 0 && end_time_offset > 0 && end_time_offset % kMinutesPerDay == 0;
  FRAME_CHECK_HR_NO_ASSERT(TranslateExDates(rule));
  // The result is deliberately unused: a failing check does not refuse the rule, and a first
  // instance that is not valid only marks the pattern lossy.
  LogIfInvalidFirstInstance(rule);
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::TranslateFirstDayOfWeek(const VCalRecurrencePattern* rule) {
  FRAME_BEGIN("OutlookRecurrencePattern::TranslateFirstDayOfWeek", TRACE_CAT_CALENDAR);
  int32_t first = 0;
  FRAME_CHECK_HR_NO_ASSERT(LookUpPair(kFirstDayOfWeek, rule->wkst, &first));
  first_day_of_week = static_cast<uint32_t>(first);
  FRAME_RETURN();
}

// Computes start_date, the midnight of the first day, and the two time offsets in minutes.
// start_date can lie after DTSTART's own day when BYMONTH or BYMONTHDAY points to a later one.
HRESULT OutlookRecurrencePattern::TranslateStartDatesAndTimeOffsets(const VCalRecurrencePattern* rule) {
  FRAME_BEGIN("OutlookRecurrencePattern::TranslateStartDatesAndTimeOffsets", TRACE_CAT_CALENDAR);
  SYSTEMTIME start{};
  FRAME_CHECK_HR(rule->dtstart.GetSYSTEMTIME(&start));
  int year = start.wYear;
  int month = start.wMonth;
  int day = start.wDay;

  // The month: a yearly rule's month, in the next year when it has passed.
  if (rule->by_month.GetCount() > 1) FRAME_FAIL_NO_ASSERT(E_FAIL);
  const bool month_given = rule->by_month.GetCount() == 1;
  if (month_given) {
    const int wanted = rule->by_month[0];
    // DTSTART in October 2024 with a BYMONTH of 3 gives March 2025.
    if (wanted < month) ++year;
    month = wanted;
  }
  // The day: on or after DTSTART's day, else in the next month (a yearly
  // rule's month comes round only in the next year).
  const bool same_month = !month_given || (year == start.wYear && month == start.wMonth);
  int32_t form_day = 0;
  bool last_day = false;
  int target = 0;
  if (GetLastOfMonthDayForm(rule, &form_day) == S_OK) {
    target = form_day;
  } else if (rule->by_month_day.GetCount() > 1) {
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  } else if (rule->by_month_day.GetCount() == 1) {
    const int32_t value = rule->by_month_day[0];
    // Counting back from the month's end is supported only for -1, the last day. A 0 leaves target
    // at 0 here, and the frequency methods refuse it later.
    if (value < -1) FRAME_FAIL_NO_ASSERT(E_FAIL);
    if (value == -1) {
      last_day = true;
    } else {
      target = value;
    }
  }
  if (target != 0 || last_day) {
    auto day_in = [&](int y, int m) {
      const int last = DaysInMonth(y, m);
      if (last_day) return last;
      // Only the form of day 29 or 30 falls back onto a shorter month's
      // last day; any other missing day fails below.
      return form_day != 0 && target > last ? last : target;
    };
    day = day_in(year, month);
    // DTSTART on 20 January with BYMONTHDAY 15 moves to 15 February; with BYMONTH 1 as well it
    // moves to 15 January of the next year.
    if (same_month && day < start.wDay) {
      if (month_given) {
        ++year;
      } else if (++month > 12) {
        month = 1;
        ++year;
      }
      // The day is worked out again because the new month may be shorter: the day-30 form with
      // DTSTART on 31 January moves on to February and lands on its last day.
      day = day_in(year, month);
    }
  }
  const SYSTEMTIME date{static_cast<uint16_t>(year), static_cast<uint16_t>(month), 0, static_cast<uint16_t>(day), 0, 0, 0, 0};
  DateTime start_day;
  // This is where a day that the month lacks, such as 31 April, makes the rule fail.
  FRAME_CHECK_HR_NO_ASSERT(start_day.SetSYSTEMTIME(date));
  int64_t start_minutes = 0;
  FRAME_CHECK_HR(MinutesSince1601(start_day, &start_minutes));
  start_date = static_cast<uint32_t>(start_minutes);

  // The time of day.
  if (rule->by_hour.GetCount() > 1 || rule->by_minute.GetCount() > 1) FRAME_FAIL_NO_ASSERT(E_FAIL);
  int hour = start.wHour;
  int minute = start.wMinute;
  if (rule->by_hour.GetCount() == 1) {
    if (rule->by_hour[0] != hour) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"BYHOUR of %d specified but inconsistent with DTSTART of %d.",
                  rule->by_hour[0], hour);
    }
    // BYHOUR wins over DTSTART's hour, and BYMINUTE below over its minute; a difference is only
    // traced.
    hour = rule->by_hour[0];
  }
  if (rule->by_minute.GetCount() == 1) {
    if (rule->by_minute[0] != minute) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"BYMINUTE of %d specified but inconsistent with DTSTART of %d.",
                  rule->by_minute[0], minute);
    }
    minute = rule->by_minute[0];
  }
  // Minutes after midnight: 09:30 gives 30 + 60 * 9 = 570.
  start_time_offset = static_cast<uint32_t>(minute + 60 * hour);

  if (!rule->dtend.unset()) {
    int32_t midnight = 0;
    FRAME_CHECK_HR(rule->dtstart.GetMinutesSince1601TillMidnight(&midnight));
    int64_t end_minutes = 0;
    FRAME_CHECK_HR(MinutesSince1601(rule->dtend, &end_minutes));
    // The end is counted from the midnight of DTSTART's day, not from midnight of its own day, so
    // it may exceed 1440: 22:00 to 01:00 the next day gives 1320 and 1500.
    const int64_t offset = end_minutes - midnight;
    if (offset < int64_t{start_time_offset}) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Event ends before it starts");
      // An end before the start becomes an instance of zero length instead of failing the rule.
      end_time_offset = start_time_offset;
    } else {
      // A series whose instances last longer than the minute range can hold
      // has no pattern.
      if (offset > INT32_MAX) FRAME_FAIL_NO_ASSERT(E_FAIL);
      end_time_offset = static_cast<uint32_t>(offset);
    }
  } else {
    bool midnight = false;
    FRAME_CHECK_HR(rule->dtstart.IsMidnight(&midnight));
    // Without DTEND the instance is taken to last until the next midnight, 1440 minutes. That is
    // accepted only for a date-only start or one at midnight.
    if (rule->dtstart.kind() != DateTime::kDateOnly && !midnight) FRAME_FAIL_NO_ASSERT(E_FAIL);
    end_time_offset = static_cast<uint32_t>(kMinutesPerDay);
  }
  FRAME_RETURN();
}

// Sets end_type and as much of the end as is known before the pattern is. For a counted series,
// end_date is a placeholder that the frequency's SetEndDateAndCount method replaces.
HRESULT OutlookRecurrencePattern::TranslateRecurrenceEnd(const VCalRecurrencePattern* rule) {
  FRAME_BEGIN("OutlookRecurrencePattern::TranslateRecurrenceEnd", TRACE_CAT_CALENDAR);
  occurrence_count = 0;
  end_date = 0;
  const bool has_until = !rule->until.unset();
  if (rule->count > 0 && has_until) FRAME_FAIL_NO_ASSERT(E_FAIL);
  if (rule->count > 0) {
    end_type = kEndTypeEndAfterCount;
    occurrence_count = static_cast<uint32_t>(rule->count);
    end_date = kRecurNoEndDate;
    FRAME_RETURN();
  }
  // This value stays for a series without end. For one that ends by date, the daily and
  // day-of-month methods compute the real count, while the weekly and nth-weekday methods leave it
  // as it is.
  occurrence_count = 10;
  if (!has_until) {
    end_type = kEndTypeNeverEnd;
    end_date = kRecurNoEndDate;
    FRAME_RETURN();
  }
  end_type = kEndTypeEndByDate;
  DateTime utc;
  // UNTIL goes through UTC into the pattern's zone, because start_date and end_date are local
  // midnights.
  FRAME_CHECK_HR_NO_ASSERT(rule->until.GetUTCDateTime(&utc));
  DateTime local;
  FRAME_CHECK_HR_NO_ASSERT(local.SetDateTimeOlson(&utc, time_zone_id.get()));
  int64_t minutes = 0;
  FRAME_CHECK_HR_NO_ASSERT(MinutesSince1601(local, &minutes));
  int64_t midnight = minutes - minutes % kMinutesPerDay;
  // An UNTIL time of day before the instances' start time ends the series
  // on the day before.
  if (rule->until.kind() != DateTime::kDateOnly && minutes - midnight < int64_t{start_time_offset}) {
    midnight -= kMinutesPerDay;
  }
  // An end before the first day would leave no instance, and in the daily method the unsigned
  // end_date - start_date would wrap.
  if (midnight < int64_t{start_date} || EndsAfterEveryPattern(midnight)) FRAME_FAIL_NO_ASSERT(E_FAIL);
  end_date = static_cast<uint32_t>(midnight);
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::TranslateFromDaily(const VCalRecurrencePattern* rule) {
  FRAME_BEGIN("OutlookRecurrencePattern::TranslateFromDaily", TRACE_CAT_CALENDAR);
  if (rule->by_month.GetCount() != 0 || rule->by_month_day.GetCount() != 0 || rule->by_set_pos.GetCount() != 0) {
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  if (rule->by_day.GetCount() != 0) {
    uint32_t mask = 0;
    FRAME_CHECK_HR_NO_ASSERT(TranslateFromVCalDaysOfWeek(rule->by_day, &mask));
    if (mask != kAllSevenDays) {
      // Every day of some weekdays is a weekly pattern of those days.
      if (period != 1) FRAME_FAIL_NO_ASSERT(E_FAIL);
      FRAME_CHECK_HR_NO_ASSERT(TranslateFromWeekly(rule));
      FRAME_RETURN();
    }
  }
  // The limit is in days, so it has to be tested before period is turned into minutes.
  if (period > 999) FRAME_FAIL_NO_ASSERT(E_FAIL);
  recurrence_frequency = kRecurFrequencyDaily;
  recurrence_type = kRecurrenceTypeDaily;
  pattern_type = kPatternTypeDay;
  period *= kMinutesPerDay;
  // The remainder keeps the phase of the series: a start on day 10 with a period of 3 days gives
  // 14400 % 4320 = 1440, that is day 1.
  first_date_time = start_date % period;
  FRAME_CHECK_HR_NO_ASSERT(TranslateFromDailySetEndDateAndCount());
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::TranslateFromDailySetEndDateAndCount() {
  FRAME_BEGIN("OutlookRecurrencePattern::TranslateFromDailySetEndDateAndCount", TRACE_CAT_CALENDAR);
  if (end_type == kEndTypeEndByDate) {
    // Both the first and the last instance count: an end 7 days after the start with a period of 3
    // days gives 10080 / 4320 + 1 = 3, for days 0, 3 and 6.
    occurrence_count = (end_date - start_date) / period + 1;
  } else if (end_type == kEndTypeEndAfterCount) {
    // The first instance is the start itself, so 5 daily instances end 4 periods later. The sum is
    // 64 bits wide, as a large count would overflow 32.
    const int64_t end = (int64_t{occurrence_count} - 1) * period + start_date;
    if (EndsAfterEveryPattern(end)) FRAME_FAIL_NO_ASSERT(E_FAIL);
    end_date = static_cast<uint32_t>(end);
  }
  FRAME_RETURN();
}

// Also serves daily rules limited to certain weekdays, for which period is 1.
HRESULT OutlookRecurrencePattern::TranslateFromWeekly(const VCalRecurrencePattern* rule) {
  FRAME_BEGIN("OutlookRecurrencePattern::TranslateFromWeekly", TRACE_CAT_CALENDAR);
  if (rule->by_month.GetCount() != 0 || rule->by_month_day.GetCount() != 0 || rule->by_set_pos.GetCount() != 0) {
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  if (period > 99) FRAME_FAIL_NO_ASSERT(E_FAIL);
  SYSTEMTIME start{};
  FRAME_CHECK_HR(FieldsOf(start_date, &start));
  uint32_t start_bit = 0;
  FRAME_CHECK_HR(TranslateFromSystemTimeDayOfWeek(start.wDayOfWeek, &start_bit));
  int32_t w = 0;
  FRAME_CHECK_HR(TranslateFromDayOfWeek(start_bit, &w));
  // Without BYDAY the series falls on the weekday of its start.
  uint32_t mask = start_bit;
  if (rule->by_day.GetCount() != 0) FRAME_CHECK_HR_NO_ASSERT(TranslateFromVCalDaysOfWeek(rule->by_day, &mask));
  recurrence_frequency = kRecurFrequencyWeekly;
  recurrence_type = kRecurrenceTypeWeekly;
  pattern_type = kPatternTypeWeek;
  weekly_day_mask = mask;
  const int64_t f = first_day_of_week;
  // Goes back to the first day of the start's week. A Sunday start (0) in a week that begins on
  // Monday (1) gives (0 - 1 + 7) % 7 = 6 days; adding 7 keeps the remainder from turning negative.
  const int64_t week_start = int64_t{start_date} - ((w - f + 7) % 7) * kMinutesPerDay;
  // Keeps only the week's position within the cycle, so a fortnightly series yields a value below
  // 20160.
  first_date_time = static_cast<uint32_t>(week_start % (int64_t{period} * kMinutesPerWeek));
  FRAME_CHECK_HR_NO_ASSERT(TranslateFromWeeklySetEndDateAndCount());
  FRAME_RETURN();
}

// Finds the last date of a counted series by jumping over whole cycles and then walking at most
// one week day by day.
HRESULT OutlookRecurrencePattern::TranslateFromWeeklySetEndDateAndCount() {
  FRAME_BEGIN("OutlookRecurrencePattern::TranslateFromWeeklySetEndDateAndCount", TRACE_CAT_CALENDAR);
  if (end_type != kEndTypeEndAfterCount) FRAME_RETURN();
  if (occurrence_count == 1) {
    end_date = start_date;
    FRAME_RETURN();
  }
  // Minute 0, 1 January 1601, was a Monday, so day number plus 1 modulo 7 counts weekdays from
  // Sunday as 0.
  uint32_t w = static_cast<uint32_t>((start_date / kMinutesPerDay + 1) % 7);
  const int64_t b = std::popcount(weekly_day_mask & kAllSevenDays);
  // DTSTART is an instance of its own even off the mask.
  const int64_t a = int64_t{occurrence_count} - (((weekly_day_mask >> w) & 1u) != 0 ? 0 : 1);
  // Each cycle of period weeks holds b instances. Monday, Wednesday and Friday with a count of 5
  // from a Monday give 4 / 3 = 1 whole cycle, and n = 4 % 3 + 1 = 2 days of the mask remain to be
  // found.
  int64_t day = int64_t{start_date} + ((a - 1) / b) * int64_t{period} * kMinutesPerWeek;
  const int64_t n = (a - 1) % b + 1;
  int64_t seen = 0;
  for (int step = 0; step < 7; ++step) {
    // The day reached by the jump is tested first. In the example above Monday is the first match
    // and Wednesday the second, so the series ends on the Wednesday of the second week.
    if (((weekly_day_mask >> w) & 1u) != 0 && ++seen == n) break;
    day += kMinutesPerDay;
    w = (w + 1) % 7;
    // On entering a new week the idle weeks of the cycle are skipped: with a period of 2, one
    // extra week is added.
    if (w == first_day_of_week) day += (int64_t{period} - 1) * kMinutesPerWeek;
  }
  if (EndsAfterEveryPattern(day)) FRAME_FAIL_NO_ASSERT(E_FAIL);
  end_date = static_cast<uint32_t>(day);
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::TranslateFromMonthly(const VCalRecurrencePattern* rule) {
  FRAME_BEGIN("OutlookRecurrencePattern::TranslateFromMonthly", TRACE_CAT_CALENDAR);
  // BYMONTH is refused because the pattern repeats at a fixed distance in months and has no list
  // of months.
  if (rule->by_month.GetCount() != 0 || period > 99) FRAME_FAIL_NO_ASSERT(E_FAIL);
  recurrence_frequency = kRecurFrequencyMonthly;
  recurrence_type = kRecurrenceTypeMonthly;
  FRAME_CHECK_HR_NO_ASSERT(TranslateFromMonthlyOrYearlyAll(rule));
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::TranslateFromYearly(const VCalRecurrencePattern* rule) {
  FRAME_BEGIN("OutlookRecurrencePattern::TranslateFromYearly", TRACE_CAT_CALENDAR);
  if (period > 99) FRAME_FAIL_NO_ASSERT(E_FAIL);
  // Without BYMONTH, BYDAY picks days all through the year and BYMONTHDAY
  // days of every month: neither is one day a year.
  if (rule->by_month.GetCount() == 0 && (rule->by_day.GetCount() != 0 || rule->by_month_day.GetCount() != 0)) {
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  uint32_t kind = 0;
  uint32_t major = 0;
  // A failed version lookup is not fatal; the 2007 form is used instead.
  if (FAILED(GetOutlookVersion(&kind, &major))) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Could not find Outlook version, defaulting to OUTLOOK_VER_2007");
    kind = kOutlookKind2007;
  }
  const int32_t years = static_cast<int32_t>(period);
  recurrence_frequency = kRecurFrequencyYearly;
  recurrence_type = kRecurrenceTypeYearly;
  // For Outlook 2003 a rule of every 2 years is labelled monthly, with a period of 24 months.
  if (kind == kOutlookKind2003 && years != 1) {
    if (years > 8) TRACE_FRAME(TRACE_LEVEL_WARNING, u"Yearly recurrence every %d years on Outlook 2003.", years);
    recurrence_frequency = kRecurFrequencyMonthly;
    recurrence_type = kRecurrenceTypeMonthly;
  }
  // From here on period is in months, as the methods shared with monthly rules expect. The limit
  // of 99 above and the version test work on years, so they have to come first.
  period *= 12;
  FRAME_CHECK_HR_NO_ASSERT(TranslateFromMonthlyOrYearlyAll(rule));
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::TranslateFromMonthlyOrYearlyAll(const VCalRecurrencePattern* rule) {
  FRAME_BEGIN("OutlookRecurrencePattern::TranslateFromMonthlyOrYearlyAll", TRACE_CAT_CALENDAR);
  SYSTEMTIME start{};
  FRAME_CHECK_HR(FieldsOf(start_date, &start));
  // Months since January 1601: March 2024 is 423 * 12 + 2 = 5078. With a period of 12 the
  // remainder is 2, so first_date_time is the start of March 1601.
  const int32_t k = (start.wYear - 1601) * 12 + start.wMonth - 1;
  DateTime first;
  FRAME_CHECK_HR(first.SetMonthsSince1601(k % static_cast<int32_t>(period)));
  int64_t first_minutes = 0;
  FRAME_CHECK_HR(MinutesSince1601(first, &first_minutes));
  first_date_time = static_cast<uint32_t>(first_minutes);
  if (rule->by_day.GetCount() != 0) {
    FRAME_CHECK_HR_NO_ASSERT(TranslateFromMonthlyOrYearlyNth(rule));
  } else {
    FRAME_CHECK_HR_NO_ASSERT(TranslateFromMonthlyOrYearly(rule));
  }
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::TranslateFromMonthlyOrYearly(const VCalRecurrencePattern* rule) {
  FRAME_BEGIN("OutlookRecurrencePattern::TranslateFromMonthlyOrYearly", TRACE_CAT_CALENDAR);
  int32_t form_day = 0;
  const bool last_of_form = GetLastOfMonthDayForm(rule, &form_day) == S_OK;
  // BYSETPOS without BYDAY is understood only as part of the day 29 or 30 form.
  if (!last_of_form && rule->by_set_pos.GetCount() != 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
  SYSTEMTIME start{};
  FRAME_CHECK_HR(FieldsOf(start_date, &start));
  pattern_type = kPatternTypeMonth;
  int32_t day = start.wDay;
  if (last_of_form) {
    day = form_day;
  } else if (rule->by_month_day.GetCount() == 1) {
    const int32_t value = rule->by_month_day[0];
    if (value == -1) {
      // Day 31 stands for the last day of the month, since Outlook moves it to the last day of
      // shorter months.
      day = 31;
    } else if (value != start.wDay) {
      FRAME_FAIL_NO_ASSERT(E_FAIL);
    }
  } else if (rule->by_month_day.GetCount() > 1) {
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  day_of_month = static_cast<uint32_t>(day);
  // Outlook moves a day that a month lacks onto its last day, where the rule
  // skips that month (the 31st monthly is 31 January, 31 March, 31 May...; 29
  // February yearly comes only in leap years): the pattern would hold another
  // series, so the rule is refused.
  const int shortest = period % 12 == 0 ? (start.wMonth == 2 ? 28 : DaysInMonth(2001, start.wMonth)) : 28;
  const bool explicit_last = last_of_form || (rule->by_month_day.GetCount() == 1 && rule->by_month_day[0] == -1);
  if (!explicit_last && day > shortest) {
    TRACE_FRAME(TRACE_LEVEL_ERROR,
                u"Recurrence on day %d of the month skips the months without that day; an Outlook pattern would "
                u"move it to their last day instead. The series cannot be translated.",
                day);
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  FRAME_CHECK_HR_NO_ASSERT(TranslateFromMonthlyOrYearlySetEndDateAndCount());
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::TranslateFromMonthlyOrYearlySetEndDateAndCount() {
  FRAME_BEGIN("OutlookRecurrencePattern::TranslateFromMonthlyOrYearlySetEndDateAndCount", TRACE_CAT_CALENDAR);
  DateTime start;
  FRAME_CHECK_HR(start.SetMinutesSince1601(static_cast<int32_t>(start_date)));
  if (end_type == kEndTypeEndByDate) {
    DateTime end;
    FRAME_CHECK_HR(end.SetMinutesSince1601(static_cast<int32_t>(end_date)));
    int32_t months = 0;
    FRAME_CHECK_HR(end.GetNumberOfMonthsSince(&start, &months));
    // A distance of 7 months with a period of 3 gives 7 / 3 + 1 = 3 instances.
    occurrence_count = static_cast<uint32_t>(months) / period + 1;
  } else if (end_type == kEndTypeEndAfterCount) {
    const int64_t months = (int64_t{occurrence_count} - 1) * period;
    // More months than lie between the start and the end of every pattern.
    if (months > (4500 - 1601 + 1) * 12) FRAME_FAIL_NO_ASSERT(E_FAIL);
    FRAME_CHECK_HR_NO_ASSERT(start.AddMonths(static_cast<int32_t>(months)));
    // The day is set anew after the month step because day_of_month can differ from the start's
    // day: for the last day of the month it is 31 even when the series starts on 30 April.
    FRAME_CHECK_HR(start.ResetToMonthDay(static_cast<int32_t>(day_of_month)));
    int64_t end = 0;
    FRAME_CHECK_HR(MinutesSince1601(start, &end));
    if (EndsAfterEveryPattern(end)) FRAME_FAIL_NO_ASSERT(E_FAIL);
    end_date = static_cast<uint32_t>(end);
  }
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::TranslateFromMonthlyOrYearlyNth(const VCalRecurrencePattern* rule) {
  FRAME_BEGIN("OutlookRecurrencePattern::TranslateFromMonthlyOrYearlyNth", TRACE_CAT_CALENDAR);
  pattern_type = kPatternTypeMonthNth;
  const PairArray& days = rule->by_day;
  int32_t position = 0;
  uint32_t mask = 0;
  // The position comes either from a single entry with an ordinal, such as 2TU, or from one
  // BYSETPOS over a list of plain days. Mixing the two is refused.
  if (days.GetCount() == 1 && days[0].ordinal != 0) {
    if (rule->by_set_pos.GetCount() != 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
    position = days[0].ordinal;
    FRAME_CHECK_HR_NO_ASSERT(TranslateFromVCalDayOfWeek(days[0].weekday, &mask));
  } else {
    if (rule->by_set_pos.GetCount() != 1) FRAME_FAIL_NO_ASSERT(E_FAIL);
    position = rule->by_set_pos[0];
    FRAME_CHECK_HR_NO_ASSERT(TranslateFromVCalDaysOfWeek(days, &mask));
  }
  // The masks the blob reader takes back: one day, weekdays, weekend days
  // and every day.
  if (std::popcount(mask) != 1 && mask != kWeekdays && mask != kWeekendDays && mask != kAllSevenDays) {
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  if (rule->by_month_day.GetCount() != 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
  // The rule skips months without a fifth such day, while the pattern takes the last one in every
  // month it visits, so it may hold extra instances and is marked lossy.
  if (position == 5) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Recurence on the 5th xxxday of month. Translating to the last xxxday.");
    lossy = true;
    position = -1;
  }
  int32_t n = 0;
  FRAME_CHECK_HR_NO_ASSERT(LookUpPair(kBySetPosToNth, position, &n));
  nth = static_cast<uint32_t>(n);
  nth_weekday_mask = mask;
  // This passes position, where the last day is -1, and not nth, where it is 5.
  FRAME_CHECK_HR_NO_ASSERT(TranslateFromMonthlyOrYearlyNthSetEndDateAndCount(position));
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::TranslateFromMonthlyOrYearlyNthSetEndDateAndCount(int32_t position) {
  FRAME_BEGIN("OutlookRecurrencePattern::TranslateFromMonthlyOrYearlyNthSetEndDateAndCount", TRACE_CAT_CALENDAR);
  if (end_type != kEndTypeEndAfterCount) FRAME_RETURN();
  if (occurrence_count == 1) {
    end_date = start_date;
    FRAME_RETURN();
  }
  // With a count of 3, a monthly second Tuesday and a start on 20 March 2024, q is 12 March and
  // has passed. The start uses up one instance, q moves to 9 April, and one more month gives the
  // end, 14 May.
  DateTime q;
  FRAME_CHECK_HR(q.SetMinutesSince1601(static_cast<int32_t>(start_date)));
  FRAME_CHECK_HR(q.ResetToNthDayOfMonth(position, nth_weekday_mask));
  int64_t q_minutes = 0;
  FRAME_CHECK_HR(MinutesSince1601(q, &q_minutes));
  int64_t remaining = occurrence_count;
  if (q_minutes != int64_t{start_date}) {
    // DTSTART is an instance of its own; the pattern's first one comes a
    // period later when this month's has passed.
    --remaining;
    if (q_minutes < int64_t{start_date}) {
      FRAME_CHECK_HR(q.ResetToFirstDayOfMonth());
      FRAME_CHECK_HR_NO_ASSERT(q.AddMonths(static_cast<int32_t>(period)));
      FRAME_CHECK_HR(q.ResetToNthDayOfMonth(position, nth_weekday_mask));
    }
  }
  if (remaining <= 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
  const int64_t months = (remaining - 1) * period;
  if (months > (4500 - 1601 + 1) * 12) FRAME_FAIL_NO_ASSERT(E_FAIL);
  // The step starts from the first of the month, a day every month has, and the nth day is then
  // looked up in the month reached.
  FRAME_CHECK_HR(q.ResetToFirstDayOfMonth());
  FRAME_CHECK_HR_NO_ASSERT(q.AddMonths(static_cast<int32_t>(months)));
  FRAME_CHECK_HR(q.ResetToNthDayOfMonth(position, nth_weekday_mask));
  int64_t end = 0;
  FRAME_CHECK_HR(MinutesSince1601(q, &end));
  if (end < int64_t{start_date} || EndsAfterEveryPattern(end)) FRAME_FAIL_NO_ASSERT(E_FAIL);
  end_date = static_cast<uint32_t>(end);
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::TranslateExDates(const VCalRecurrencePattern* rule) {
  FRAME_BEGIN("OutlookRecurrencePattern::TranslateExDates", TRACE_CAT_CALENDAR);
  for (const DateTime* exdate : rule->exdates) {
    DateTime utc;
    FRAME_CHECK_HR_NO_ASSERT(exdate->GetUTCDateTime(&utc));
    bool valid = false;
    // An EXDATE that matches no instance, or one already deleted, is traced and skipped; it does
    // not fail the rule.
    FRAME_CHECK_HR_NO_ASSERT(IsValidOriginalInstanceDateTime(&utc, &valid));
    if (valid) {
      bool deleted = false;
      FRAME_CHECK_HR_NO_ASSERT(DeleteInstance(&utc, &deleted));
      if (deleted) continue;
    }
    CoTaskMemStringW shown;
    CoTaskMemStringW rule_text;
    FRAME_CHECK_HR(exdate->GetRFC2445(&shown));
    // The rule text is wanted only for the trace, so a failure here leaves it empty.
    if (FAILED(rule->GetVDataRecurrenceString(&rule_text))) rule_text.Free();
    const char16_t* rule_shown = rule_text.IsNull() ? u"" : rule_text.get();
    if (valid) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Multiple of EXDATE %s in recurrence %s", shown.get(), rule_shown);
    } else {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"EXDATE %s is not valid for recurrence %s", shown.get(), rule_shown);
    }
  }
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::LogIfInvalidFirstInstance(const VCalRecurrencePattern* rule) {
  FRAME_BEGIN("OutlookRecurrencePattern::LogIfInvalidFirstInstance", TRACE_CAT_CALENDAR);
  DateTime first;
  // An all-day start is taken as it stands; a timed one is converted from its zone to UTC before
  // the test.
  if (all_day) {
    FRAME_CHECK_HR(first.SetDateTime(&rule->dtstart));
  } else {
    FRAME_CHECK_HR_NO_ASSERT(rule->dtstart.GetDateTimeInUTCTime(rule->dtstart_zone_id.get(), &first));
  }
  bool valid = false;
  FRAME_CHECK_HR_NO_ASSERT(IsValidOriginalInstanceDateTime(&first, &valid));
  if (!valid) {
    // CreateInstance reads this flag after the translation and then traces the rule.
    lossy = true;
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"First meeting instance potentially missing for recurrence");
  }
  FRAME_RETURN();
}
