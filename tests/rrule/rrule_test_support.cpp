/*
 * Turns recurrence text into rules and patterns for tests, and lists instance starts from two
 * separate sources so that they can be compared as plain strings. Text first becomes a
 * VCalRecurrencePattern, and the OutlookRecurrencePattern is then built from that rule. One
 * listing steps through the pattern's own search, the other has libical expand the RRULE value.
 * Both report trouble as a one-element list holding a message, so a failed comparison prints the
 * reason.
 */
#include "rrule_test_support.h"

#include <libical/ical.h>

#include "platform/code_page.h"
#include "platform/system_time.h"
#include "utilities/date_time.h"

std::string Narrow(const CoTaskMemStringW& text) { return text.IsNull() ? "" : Utf16ToUtf8(text.get()); }

HRESULT ParseRule(const std::u16string& text, OwnedPtr<VCalRecurrencePattern>* rule, const char16_t* zone) {
  VCalRecurrencePattern* created = nullptr;
  const HRESULT hr = VCalRecurrencePattern::CreateInstance(text.c_str(), zone, &created);
  rule->Reset(created);
  return hr;
}

std::string RRuleOf(const VCalRecurrencePattern& rule) {
  CoTaskMemStringW text;
  return SUCCEEDED(rule.GetRRule(&text)) ? Narrow(text) : "";
}

std::u16string RuleText(const std::string& dtstart, const std::string& dtend, const std::string& rrule) {
  return Utf8ToUtf16(dtstart + "\r\n" + dtend + "\r\n" + rrule + "\r\n");
}

HRESULT PatternOfText(const std::u16string& text, OwnedPtr<OutlookRecurrencePattern>* pattern,
                      const char16_t* zone) {
  // Emptied first, so that a failed parse leaves no pattern from an earlier call behind.
  pattern->Reset();
  OwnedPtr<VCalRecurrencePattern> rule;
  HRESULT hr = ParseRule(text, &rule, zone);
  if (FAILED(hr)) return hr;
  OutlookRecurrencePattern* created = nullptr;
  hr = OutlookRecurrencePattern::CreateInstance(rule.get(), &created);
  pattern->Reset(created);
  return hr;
}

namespace {

std::string Basic(const SYSTEMTIME& fields, bool date_only) {
  // A SYSTEMTIME field is a 16-bit number of at most five digits, so six fields, the T and the
  // terminator need at most 32 bytes.
  char text[32];
  if (date_only) {
    std::snprintf(text, sizeof(text), "%04d%02d%02d", fields.wYear, fields.wMonth, fields.wDay);
  } else {
    std::snprintf(text, sizeof(text), "%04d%02d%02dT%02d%02d%02d", fields.wYear, fields.wMonth, fields.wDay,
                  fields.wHour, fields.wMinute, fields.wSecond);
  }
  return text;
}

}  // namespace

std::vector<std::string> WalkPattern(const OutlookRecurrencePattern& pattern, size_t max) {
  std::vector<std::string> starts;
  DateTime after;
  // From the local midnight of the first day, in UTC.
  DateTime first_day;
  if (FAILED(first_day.SetMinutesSince1601(static_cast<int32_t>(pattern.start_date), pattern.time_zone_id.get())) ||
      FAILED(first_day.GetUTCDateTime(&after))) {
    return {"walk failed"};
  }
  while (starts.size() < max) {
    DateTime next;
    bool no_more = false;
    if (FAILED(pattern.GetNextRecurrenceInstanceAfter(&after, &next, &no_more))) return {"walk failed"};
    if (no_more) break;
    DateTime local;
    SYSTEMTIME fields{};
    if (FAILED(local.SetDateTimeOlson(&next, pattern.time_zone_id.get())) || FAILED(local.GetSYSTEMTIME(&fields))) {
      return {"walk failed"};
    }
    starts.push_back(Basic(fields, pattern.all_day));
    after.Reset();
    // Steps one minute past the instance just found, so that the next search moves on to a later
    // one.
    if (FAILED(after.SetDateTime(&next)) || FAILED(after.AddSeconds(60))) return {"walk failed"};
  }
  return starts;
}

std::vector<std::string> LibicalStarts(const std::string& rrule_value, const std::string& dtstart, size_t max) {
  std::vector<std::string> starts;
  icalerror_clear_errno();
  const struct icalrecurrencetype recurrence = icalrecurrencetype_from_string(rrule_value.c_str());
  if (recurrence.freq == ICAL_NO_RECURRENCE) return {"libical refused " + rrule_value};
  const struct icaltimetype start = icaltime_from_string(dtstart.c_str());
  icalrecur_iterator* iterator = icalrecur_iterator_new(recurrence, start);
  if (iterator == nullptr) return {"libical refused " + rrule_value};
  while (starts.size() < max) {
    const struct icaltimetype next = icalrecur_iterator_next(iterator);
    if (icaltime_is_null_time(next)) break;
    // Copied at once, as libical owns the returned buffer. A start in UTC would end in Z, which
    // WalkPattern's text lacks, so a DTSTART meant for comparison must come without it.
    starts.push_back(icaltime_as_ical_string(next));
  }
  icalrecur_iterator_free(iterator);
  return starts;
}
