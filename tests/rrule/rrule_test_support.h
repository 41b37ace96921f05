// Helpers of the rule tests: parsing recurrence text into a held rule, the
// rule's texts, the instance starts of a pattern's own walk, and those of the
// libical reference for the same rule.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/hresult.h"
#include "sync/calendar/recurrence/outlook_recurrence_pattern.h"
#include "sync/calendar/recurrence/vcal_recurrence_pattern.h"
#include "utilities/core/holders.h"

std::string Narrow(const CoTaskMemStringW& text);

// The rule of a recurrence text (lines joined with CRLF by the caller).
HRESULT ParseRule(const std::u16string& text, OwnedPtr<VCalRecurrencePattern>* rule,
                  const char16_t* zone = u"Etc/UTC");
// GetRRule's text, or "" when it fails.
std::string RRuleOf(const VCalRecurrencePattern& rule);
// The rule's DTSTART and DTEND lines and the given RRULE line.
std::u16string RuleText(const std::string& dtstart, const std::string& dtend, const std::string& rrule);

// The Outlook pattern of a recurrence text (through the rule).
HRESULT PatternOfText(const std::u16string& text, OwnedPtr<OutlookRecurrencePattern>* pattern,
                      const char16_t* zone = u"Etc/UTC");

// Wall-clock starts in the pattern's zone, "YYYYMMDDTHHMMSS" (or "YYYYMMDD"
// for an all-day pattern), of the first instances up to max, by
// GetNextRecurrenceInstanceAfter from the pattern's first day.
std::vector<std::string> WalkPattern(const OutlookRecurrencePattern& pattern, size_t max);

// libical's starts of an RRULE value (without "RRULE:") from a DTSTART in
// its basic form ("19970902T090000" or "19970902"), up to max.
std::vector<std::string> LibicalStarts(const std::string& rrule_value, const std::string& dtstart, size_t max);
