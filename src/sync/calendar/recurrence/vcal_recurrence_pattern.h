// The RFC 2445 (iCalendar) form of a recurrence: DTSTART, DTEND, one RRULE
// and the EXDATE list, parsed from an event's recurrence text or translated
// from an Outlook recurrence pattern, and written back as an RRULE line; with
// the content-line toolkit the parser uses.
//
// Content-line and RRULE part names match whole, ignoring case; frequency
// and weekday words match the first word that begins with them.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "sync/calendar/recurrence/pair_array.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/dynamic_array.h"
#include "utilities/date_time.h"

class OutlookRecurrencePattern;

// Content-line functions over a zero-terminated wide line. Every out pointer
// is cleared on entry; a null argument is E_INVALIDARG.

// The name, the parameters (both null when there are none) and the value
// (after the ":"); E_FAIL when the name is not followed by ";" or ":" or the
// parameters do not end at ":".
HRESULT SplitContentLine(const char16_t* line, const char16_t** name_end, const char16_t** params_begin,
                         const char16_t** params_end, const char16_t** value_begin);
// The end of one parameter (name "=" value *("," value)); E_FAIL when the
// name is not followed by "=".
HRESULT GetParamEnd(const char16_t* param, const char16_t** end);
HRESULT SplitParameter(const char16_t* param, const char16_t** name_end, const char16_t** value_begin,
                       const char16_t** value_end);
// The end of one parameter value, quoted or not; E_FAIL for an unterminated
// or bad quoted value.
HRESULT GetParamValueEnd(const char16_t* value, const char16_t** end);
// Moves the cursor past the END line that closes the block whose BEGIN line
// was just read (nested blocks included), or to the end of the text.
HRESULT SkipBlock(const char16_t** cursor);
// The VALUE=DATE flag (of the last VALUE parameter) and the TZID (as written;
// null when none or empty) of a date line; a second TZID is E_FAIL.
HRESULT ParseTimeParams(const char16_t* line, bool* date_only, CoTaskMemStringW* tzid);
// The date of a DTSTART or DTEND line into an unset value, with its zone id.
HRESULT ParseDTXXX(const char16_t* line, const char16_t* default_zone_id, DateTime* date, CoTaskMemStringW* zone_id);
// Decimal numbers separated by "," into an empty list, each within minimum
// and maximum (and not 0 with zero_forbidden); E_FAIL otherwise.
HRESULT ParseIntList(const char16_t* begin, const char16_t* end, DynamicArray<int32_t>* list, int32_t minimum,
                     int32_t maximum, bool zero_forbidden);
// Appends ";<name>=n,n,..." to the text; S_FALSE (nothing appended) for an
// empty list; E_FAIL for a number outside the range.
HRESULT TryGetIntList(const char16_t* name, const DynamicArray<int32_t>& list, int32_t minimum, int32_t maximum,
                      bool zero_forbidden, CoTaskMemStringW* text);

class VCalRecurrencePattern {
 public:
  VCalRecurrencePattern() = default;
  ~VCalRecurrencePattern() = default;
  VCalRecurrencePattern(const VCalRecurrencePattern&) = delete;
  VCalRecurrencePattern& operator=(const VCalRecurrencePattern&) = delete;

  // From recurrence text: E_INVALIDARG for a null or empty text, a null out,
  // or a default zone that is no known Olson id; E_FAIL when DTSTART, DTEND or
  // FREQ is missing or the two zone ids differ; parse failures passed on.
  static HRESULT CreateInstance(const char16_t* text, const char16_t* default_zone_id, VCalRecurrencePattern** out);
  // From an Outlook pattern; E_FAIL for a shape a rule cannot carry.
  static HRESULT CreateInstance(const OutlookRecurrencePattern* outlook, VCalRecurrencePattern** out);

  // "RRULE:..." without a line end; E_FAIL without FREQ or with both COUNT
  // and UNTIL.
  HRESULT GetRRule(CoTaskMemStringW* out) const;
  HRESULT GetRRuleString(CoTaskMemStringW* out) const;
  // The DTSTART line, the DTEND line and the RRULE.
  HRESULT GetVDataRecurrenceString(CoTaskMemStringW* out) const;

  // Parser steps.
  HRESULT ParseRFC2445From(const char16_t* text, const char16_t* default_zone_id);
  HRESULT ParseRRule(const char16_t* line);
  HRESULT ParseExDate(const char16_t* dtstart_zone_id, const char16_t* line);
  static HRESULT ParseWeekDayList(const char16_t* begin, const char16_t* end, PairArray* list);
  // Appends ";BYDAY=..."; S_FALSE for an empty list.
  static HRESULT TryGetWeekDayList(const PairArray& list, CoTaskMemStringW* text);

  // Translation from an Outlook pattern.
  HRESULT TranslateFrom(const OutlookRecurrencePattern* outlook);

  DateTime dtstart;
  DateTime dtend;
  int32_t freq = -1;
  int32_t interval = 0;
  DateTime until;
  int32_t count = 0;
  DynamicArray<int32_t> by_second;
  DynamicArray<int32_t> by_minute;
  DynamicArray<int32_t> by_hour;
  PairArray by_day;
  DynamicArray<int32_t> by_month_day;
  DynamicArray<int32_t> by_year_day;
  DynamicArray<int32_t> by_week_no;
  DynamicArray<int32_t> by_month;
  int32_t wkst = -1;
  DynamicArray<int32_t> by_set_pos;
  CoTaskMemStringW dtstart_zone_id;
  CoTaskMemStringW dtend_zone_id;
  OwnedPtrArray<DateTime> exdates;

 private:
  HRESULT TranslateFromDaily(const OutlookRecurrencePattern* outlook);
  HRESULT TranslateFromWeekly(const OutlookRecurrencePattern* outlook);
  HRESULT TranslateFromMonthly(const OutlookRecurrencePattern* outlook);
  HRESULT TranslateFromMonthlyNth(const OutlookRecurrencePattern* outlook);
  HRESULT TranslateFromYearly(const OutlookRecurrencePattern* outlook);
  HRESULT TranslateFromYearlyNth(const OutlookRecurrencePattern* outlook);
  HRESULT TranslateSetByDayBySetPos(uint32_t day_mask, const OutlookRecurrencePattern* outlook);
  HRESULT TranslateSetByMonthDay(const OutlookRecurrencePattern* outlook);
  HRESULT TranslateSetByMonth(const OutlookRecurrencePattern* outlook);
  HRESULT TranslateEnd(const OutlookRecurrencePattern* outlook);
  HRESULT TranslateStartAndEnd(const OutlookRecurrencePattern* outlook);
};
