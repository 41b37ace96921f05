// The RFC 2445 rule of an Outlook recurrence pattern: frequency, interval and
// BY parts from the pattern type, the end, DTSTART and DTEND.
#include <new>

#include "platform/wide_text.h"
#include "sync/calendar/recurrence/outlook_recurrence_pattern.h"
#include "sync/calendar/recurrence/rfc2445_keywords.h"
#include "sync/calendar/recurrence/vcal_recurrence_pattern.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"

namespace {

// Turns an Outlook recurrence pattern into the fields of an RFC 2445 rule. CreateInstance makes
// the object, sets its two zone ids and hands over to TranslateFrom, which picks one translator by
// pattern type. That translator fills interval, freq and the BY lists; the end of the series and
// the first occurrence follow. The zone ids must be set first, as the start and end times are read
// in them. A step that fails ends the translation, and the caller gets null instead of a
// half-filled rule.
constexpr uint32_t kDayMinutes = 1440;

// A positive count that fits the rule's 32-bit numbers.
HRESULT ToInterval(uint64_t value, int32_t* interval) {
  // Zero is refused because the rule uses 0 for "not given": GetRRule leaves out an interval or
  // count of 0.
  if (value == 0 || value > INT32_MAX) return E_FAIL;
  *interval = static_cast<int32_t>(value);
  return S_OK;
}

// A minute count of the pattern as the 32-bit signed count DateTime takes.
HRESULT ToMinutes(uint64_t value, int32_t* minutes) {
  // Callers add offsets in 64 bits, so a sum too large for 32 bits arrives here whole and fails
  // instead of wrapping round to an early date. The limit lies some 4083 years after 1601.
  if (value > INT32_MAX) return E_FAIL;
  *minutes = static_cast<int32_t>(value);
  return S_OK;
}

}  // namespace

// The caller owns the returned pattern. The result is cleared first and set only by the Detach at
// the end, so it stays null on failure.
HRESULT VCalRecurrencePattern::CreateInstance(const OutlookRecurrencePattern* outlook, VCalRecurrencePattern** out) {
  FRAME_BEGIN("VCalRecurrencePattern::CreateInstance", TRACE_CAT_CALENDAR);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(outlook != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<VCalRecurrencePattern> pattern(new (std::nothrow) VCalRecurrencePattern());
  if (!pattern) FRAME_FAIL(E_OUTOFMEMORY);
  const char16_t* zone = outlook->time_zone_id.IsNull() ? u"" : outlook->time_zone_id.get();
  FRAME_CHECK_HR(pattern->dtstart_zone_id.Assign(zone));
  FRAME_CHECK_HR(pattern->dtend_zone_id.Assign(zone));
  FRAME_CHECK_HR_NO_ASSERT(pattern->TranslateFrom(outlook));
  *out = pattern.Detach();
  FRAME_RETURN();
}

// The translators append to the BY lists without emptying them, so this needs a freshly made
// pattern and may run only once on it.
HRESULT VCalRecurrencePattern::TranslateFrom(const OutlookRecurrencePattern* outlook) {
  FRAME_BEGIN("VCalRecurrencePattern::TranslateFrom", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(outlook != nullptr);
  // The month types count their period in months: 12 or 24 makes a yearly rule of interval 1 or 2,
  // while 6 or 18 stays monthly. A period of 0 also takes the yearly path, where ToInterval
  // refuses it.
  const bool yearly = outlook->period % 12 == 0;
  switch (outlook->pattern_type) {
    case kPatternTypeDay:
      FRAME_CHECK_HR_NO_ASSERT(TranslateFromDaily(outlook));
      break;
    case kPatternTypeWeek:
      FRAME_CHECK_HR_NO_ASSERT(TranslateFromWeekly(outlook));
      break;
    case kPatternTypeMonth:
      FRAME_CHECK_HR_NO_ASSERT(yearly ? TranslateFromYearly(outlook) : TranslateFromMonthly(outlook));
      break;
    case kPatternTypeMonthNth:
      FRAME_CHECK_HR_NO_ASSERT(yearly ? TranslateFromYearlyNth(outlook) : TranslateFromMonthlyNth(outlook));
      break;
    case kPatternTypeMonthEnd:
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Outlook recurrence pattern type MONTH_END not supported.");
      FRAME_FAIL_NO_ASSERT(E_FAIL);
    default:
      FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  FRAME_CHECK_HR_NO_ASSERT(TranslateEnd(outlook));
  FRAME_CHECK_HR_NO_ASSERT(TranslateStartAndEnd(outlook));
  FRAME_RETURN();
}

// Sets until or count but not both, as GetRRule refuses a rule that has the two.
HRESULT VCalRecurrencePattern::TranslateEnd(const OutlookRecurrencePattern* outlook) {
  FRAME_BEGIN("VCalRecurrencePattern::TranslateFrom", TRACE_CAT_CALENDAR);
  switch (outlook->end_type) {
    case kEndTypeEndByDate: {
      if (outlook->all_day) {
        // An all-day series ends on its last day as a date, as its DTSTART is
        // a date; a UTC time would drop that day east of UTC.
        int32_t last_day = 0;
        FRAME_CHECK_HR_NO_ASSERT(ToMinutes(outlook->end_date, &last_day));
        // The remainder cuts the count down to the start of its day: 3000 - 3000 % 1440 = 2880.
        // ToMinutes has kept the value from being negative, so mixing signed and unsigned here
        // does no harm.
        FRAME_CHECK_HR_NO_ASSERT(until.SetDateFromMinutesSince1601(last_day - last_day % kDayMinutes));
        break;
      }
      int32_t minutes = 0;
      // UNTIL includes its own moment, so it is put at the start time of the last day's
      // occurrence. With an end date at midnight and an offset of 540 that is 09:00; midnight
      // itself would cut the occurrence off.
      FRAME_CHECK_HR_NO_ASSERT(ToMinutes(uint64_t{outlook->end_date} + outlook->start_time_offset, &minutes));
      DateTime local;
      FRAME_CHECK_HR_NO_ASSERT(local.SetMinutesSince1601(minutes, outlook->time_zone_id.get()));
      // The sum above is local time, while an UNTIL with a time is written in UTC.
      FRAME_CHECK_HR(local.GetUTCDateTime(&until));
      break;
    }
    case kEndTypeEndAfterCount:
      // A count of 0 must fail here: stored, it would read as "no count" and the series would
      // never end.
      FRAME_CHECK_HR_NO_ASSERT(ToInterval(outlook->occurrence_count, &count));
      break;
    // Leaving until and count unset is what makes the rule endless.
    case kEndTypeNeverEnd:
    case kEndTypeNeverEndOld:
      break;
    default:
      FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  FRAME_RETURN();
}

// Both times are minute offsets from the start date, so an end offset may pass 1440: from a
// midnight start date, 1380 and 1500 give 23:00 to 01:00 on the next day.
HRESULT VCalRecurrencePattern::TranslateStartAndEnd(const OutlookRecurrencePattern* outlook) {
  FRAME_BEGIN("VCalRecurrencePattern::TranslateFrom", TRACE_CAT_CALENDAR);
  int32_t start = 0;
  int32_t end = 0;
  if (outlook->all_day) {
    FRAME_CHECK_HR_NO_ASSERT(ToMinutes(outlook->start_date, &start));
    // DTEND is exclusive, so a one-day event with an end offset of 1440 ends on the following
    // date.
    FRAME_CHECK_HR_NO_ASSERT(ToMinutes(uint64_t{outlook->start_date} + outlook->end_time_offset, &end));
    FRAME_CHECK_HR_NO_ASSERT(dtstart.SetDateFromMinutesSince1601(start));
    FRAME_CHECK_HR_NO_ASSERT(dtend.SetDateFromMinutesSince1601(end));
    FRAME_RETURN();
  }
  FRAME_CHECK_HR_NO_ASSERT(ToMinutes(uint64_t{outlook->start_date} + outlook->start_time_offset, &start));
  FRAME_CHECK_HR_NO_ASSERT(ToMinutes(uint64_t{outlook->start_date} + outlook->end_time_offset, &end));
  FRAME_CHECK_HR_NO_ASSERT(dtstart.SetMinutesSince1601(start, dtstart_zone_id.get()));
  FRAME_CHECK_HR_NO_ASSERT(dtend.SetMinutesSince1601(end, dtend_zone_id.get()));
  FRAME_RETURN();
}

HRESULT VCalRecurrencePattern::TranslateFromDaily(const OutlookRecurrencePattern* outlook) {
  FRAME_BEGIN("VCalRecurrencePattern::TranslateFromDaily", TRACE_CAT_CALENDAR);
  // A period of no days, or not of whole days, has no rule: without an
  // INTERVAL the rule would repeat every day.
  if (outlook->period % kDayMinutes != 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
  // The period counts minutes, so 4320 gives an interval of 3. A period of 0 passes the remainder
  // test above and is stopped here.
  FRAME_CHECK_HR_NO_ASSERT(ToInterval(outlook->period / kDayMinutes, &interval));
  freq = kFrequencyDaily;
  FRAME_RETURN();
}

HRESULT VCalRecurrencePattern::TranslateFromWeekly(const OutlookRecurrencePattern* outlook) {
  FRAME_BEGIN("VCalRecurrencePattern::TranslateFromWeekly", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR_NO_ASSERT(ToInterval(outlook->period, &interval));
  freq = kFrequencyWeekly;
  FRAME_CHECK_HR_NO_ASSERT(TranslateSetByDayBySetPos(outlook->weekly_day_mask, outlook));
  // The week start matters only when weeks are skipped: with an interval of 2 it decides whether a
  // Sunday belongs to a counted week or to the skipped one beside it.
  if (interval > 1) {
    // The word lookup serves as the range check, since it gives null outside 0 to 6.
    if (GetWeekdayWord(static_cast<int32_t>(outlook->first_day_of_week)) == nullptr) FRAME_FAIL_NO_ASSERT(E_FAIL);
    wkst = static_cast<int32_t>(outlook->first_day_of_week);
  }
  FRAME_RETURN();
}

HRESULT VCalRecurrencePattern::TranslateFromMonthly(const OutlookRecurrencePattern* outlook) {
  FRAME_BEGIN("VCalRecurrencePattern::TranslateFromMonthly", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR_NO_ASSERT(ToInterval(outlook->period, &interval));
  freq = kFrequencyMonthly;
  FRAME_CHECK_HR_NO_ASSERT(TranslateSetByMonthDay(outlook));
  FRAME_RETURN();
}

HRESULT VCalRecurrencePattern::TranslateFromMonthlyNth(const OutlookRecurrencePattern* outlook) {
  FRAME_BEGIN("VCalRecurrencePattern::TranslateFromMonthlyNth", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR_NO_ASSERT(ToInterval(outlook->period, &interval));
  freq = kFrequencyMonthly;
  FRAME_CHECK_HR_NO_ASSERT(TranslateSetByDayBySetPos(outlook->nth_weekday_mask, outlook));
  FRAME_RETURN();
}

HRESULT VCalRecurrencePattern::TranslateFromYearly(const OutlookRecurrencePattern* outlook) {
  FRAME_BEGIN("VCalRecurrencePattern::TranslateFromYearly", TRACE_CAT_CALENDAR);
  // The period is still in months. TranslateFrom sends only multiples of 12 here, so the division
  // drops nothing: 24 gives 2.
  FRAME_CHECK_HR_NO_ASSERT(ToInterval(outlook->period / 12, &interval));
  freq = kFrequencyYearly;
  FRAME_CHECK_HR_NO_ASSERT(TranslateSetByMonthDay(outlook));
  // Without BYMONTH a yearly rule with BYMONTHDAY=15 would repeat on the 15th of every month.
  FRAME_CHECK_HR_NO_ASSERT(TranslateSetByMonth(outlook));
  FRAME_RETURN();
}

HRESULT VCalRecurrencePattern::TranslateFromYearlyNth(const OutlookRecurrencePattern* outlook) {
  FRAME_BEGIN("VCalRecurrencePattern::TranslateFromYearlyNth", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR_NO_ASSERT(ToInterval(outlook->period / 12, &interval));
  freq = kFrequencyYearly;
  FRAME_CHECK_HR_NO_ASSERT(TranslateSetByDayBySetPos(outlook->nth_weekday_mask, outlook));
  // BYMONTH also makes an ordinal such as 2TU count within that month; alone in a yearly rule it
  // would count within the year.
  FRAME_CHECK_HR_NO_ASSERT(TranslateSetByMonth(outlook));
  FRAME_RETURN();
}

// Bit 0 of the mask is Sunday and bit 6 Saturday. With n = 2, mask 0x04 becomes BYDAY=2TU, and
// mask 0x3E becomes BYDAY=MO,TU,WE,TH,FR with BYSETPOS=2.
HRESULT VCalRecurrencePattern::TranslateSetByDayBySetPos(uint32_t day_mask, const OutlookRecurrencePattern* outlook) {
  FRAME_BEGIN("VCalRecurrencePattern::TranslateSetByDayBySetPos", TRACE_CAT_CALENDAR);
  // A mask without days, or with bits past Saturday, names no weekdays.
  if ((day_mask & 0x7F) == 0 || (day_mask & ~0x7Fu) != 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
  int32_t n = 0;
  if (outlook->pattern_type == kPatternTypeMonthNth) {
    // Only the month-nth pattern has a position; outside 1 to 5 it has none
    // that a rule could carry.
    n = ConvertMonthlyNthToBySetPos(outlook->nth);
    if (n == 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  // Clearing the lowest set bit leaves nothing only when one day is set: 0x04 & 0x03 is 0, but
  // 0x3E & 0x3D is 0x3C.
  const bool single = (day_mask & (day_mask - 1)) == 0;
  for (int32_t day = 0; day < 7; ++day) {
    if (((day_mask >> day) & 1u) == 0) continue;
    // With several days the ordinal must stay 0: 2MO,2TU would mean the second Monday and the
    // second Tuesday, not the second day among them all.
    FRAME_CHECK_HR(by_day.Append(single ? n : 0, day));
  }
  if (n != 0 && !single) FRAME_CHECK_HR(by_set_pos.Append(n));
  FRAME_RETURN();
}

HRESULT VCalRecurrencePattern::TranslateSetByMonthDay(const OutlookRecurrencePattern* outlook) {
  FRAME_BEGIN("VCalRecurrencePattern::TranslateSetByMonthDay", TRACE_CAT_CALENDAR);
  const uint32_t day = outlook->day_of_month;
  if (day < 1 || day > 31) FRAME_FAIL_NO_ASSERT(E_FAIL);
  if (day == 31) {
    // Counting from the end reaches the last day of every month, where 31 would skip April.
    FRAME_CHECK_HR(by_month_day.Append(-1));
  } else if (day >= 29) {
    // Outlook moves day 29 or 30 onto the last day of a shorter month, where
    // BYMONTHDAY=30 would skip that month: the last of 28 to the day is the
    // same day in every month.
    for (int32_t d = 28; d <= static_cast<int32_t>(day); ++d) FRAME_CHECK_HR(by_month_day.Append(d));
    // For day 30 the list is 28,29,30, and the last match is 30 in April, 29 in a leap February
    // and 28 in other Februaries.
    FRAME_CHECK_HR(by_set_pos.Append(-1));
  } else {
    FRAME_CHECK_HR(by_month_day.Append(static_cast<int32_t>(day)));
  }
  FRAME_RETURN();
}

HRESULT VCalRecurrencePattern::TranslateSetByMonth(const OutlookRecurrencePattern* outlook) {
  FRAME_BEGIN("VCalRecurrencePattern::TranslateSetByMonth", TRACE_CAT_CALENDAR);
  int32_t minutes = 0;
  FRAME_CHECK_HR_NO_ASSERT(ToMinutes(outlook->first_date_time, &minutes));
  DateTime first;
  FRAME_CHECK_HR(first.SetMinutesSince1601(minutes));
  SYSTEMTIME fields{};
  FRAME_CHECK_HR(first.GetSYSTEMTIME(&fields));
  // SYSTEMTIME numbers months from 1 to 12, as BYMONTH does, so the value needs no shift.
  FRAME_CHECK_HR(by_month.Append(fields.wMonth));
  FRAME_RETURN();
}
