// The RFC 2445 recurrence rule: the content-line toolkit, the parser of
// recurrence text and the RRULE writer.
#include "sync/calendar/recurrence/vcal_recurrence_pattern.h"

#include <new>
#include <string>
#include <utility>

#include "platform/wide_text.h"
#include "sync/calendar/recurrence/rfc2445_keywords.h"
#include "vorlix/calendar/rfc2445_lines.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"
#include "utilities/wintz.h"

namespace {

// Reads recurrence text into a rule and writes the rule back as RRULE text. ParseRFC2445From takes
// one unfolded line at a time and sends it by name to the date, RRULE or EXDATE parser; these
// share the splitters for content lines and parameters, which return pointers into the line and
// copy nothing. The integer BY parts are driven by tables that parser and writer both use, so
// names and ranges agree. DTSTART has to come before RRULE and EXDATE, because its zone is used to
// read their times.
constexpr char16_t kUtcZone[] = u"Etc/UTC";

// Like the other character tests here, this is false for the terminating null, so the scanning
// loops stop at the end of the text without knowing its length.
bool IsNameChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
}

bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool IsHighTextChar(char16_t c) { return c >= 0x80 && c <= 0xF8; }

// A character of an unquoted parameter value.
bool IsSafeChar(char16_t c) {
  // Leaves out the double quote, comma, semicolon and colon, which separate the pieces of a
  // content line.
  return c == u'\t' || c == u' ' || c == 0x21 || (c >= 0x23 && c <= 0x2B) || (c >= 0x2D && c <= 0x39) ||
         (c >= 0x3C && c <= 0x7E) || IsHighTextChar(c);
}

// A character of a quoted parameter value.
bool IsQuotedSafeChar(char16_t c) {
  // Within quotes only the quote itself ends the value, so commas, semicolons and colons may stand
  // in it.
  return c == u'\t' || c == u' ' || c == 0x21 || (c >= 0x23 && c <= 0x7E) || IsHighTextChar(c);
}

// Returns the start itself when there is no name, so callers can meet an empty name.
const char16_t* SkipName(const char16_t* p) {
  while (IsNameChar(*p)) ++p;
  return p;
}

// Whether the run of text is the word, ignoring case.
bool IsWord(const char16_t* begin, const char16_t* end, const char16_t* word) {
  const size_t length = static_cast<size_t>(end - begin);
  // The lengths must agree before the letters are compared; otherwise DTST would pass for DTSTART.
  return WideLength(word) == length && WideCompareNoCaseN(begin, word, length) == 0;
}

bool AreDigits(const char16_t* text, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
  }
  return true;
}

// The RFC 2445 form of a date ("YYYYMMDD") or a date-time ("YYYYMMDDTHHMMSS",
// "Z" for UTC), and nothing else: the date reader passes over other text.
HRESULT CheckDateText(const char16_t* text, size_t length) {
  // The length is tested before any character is read, so short text is never read past its end.
  // Only the form counts: 20241399 passes here, and its month and day are left to the date reader.
  const bool date = length == 8 && AreDigits(text, 8);
  const bool time = (length == 15 || (length == 16 && (text[15] == u'Z' || text[15] == u'z'))) &&
                    AreDigits(text, 8) && (text[8] == u'T' || text[8] == u't') && AreDigits(text + 9, 6);
  return date || time ? S_OK : E_FAIL;
}

// A date value parsed into an unset DateTime after its form is checked.
HRESULT ParseDateText(const char16_t* text, size_t length, const char16_t* tzid, DateTime* date) {
  const HRESULT hr = CheckDateText(text, length);
  if (FAILED(hr)) return hr;
  return date->SetRFC2445DateTime(text, static_cast<unsigned>(length), tzid);
}

// A signed decimal number (leading blanks and one sign allowed, at least one
// digit) that must lie within minimum and maximum; E_FAIL for a number
// outside, however many digits it has. The cursor moves past the digits.
HRESULT ReadBoundedInteger(const char16_t** cursor, const char16_t* end, int32_t minimum, int32_t maximum,
                           int32_t* value) {
  const char16_t* p = *cursor;
  while (p < end && (*p == u' ' || *p == u'\t')) ++p;
  bool negative = false;
  if (p < end && (*p == u'+' || *p == u'-')) {
    negative = *p == u'-';
    ++p;
  }
  const char16_t* digits = p;
  int64_t magnitude = 0;
  for (; p < end && *p >= u'0' && *p <= u'9'; ++p) {
    magnitude = magnitude * 10 + (*p - u'0');
    // Stopping at once keeps the next multiplication far from the 64-bit limit. The bound is one
    // above INT32_MAX so that -2147483648 can still be formed; the range test below deals with a
    // positive 2147483648.
    if (magnitude > int64_t{INT32_MAX} + 1) return E_FAIL;
  }
  // A sign or blanks without a digit are no number.
  if (p == digits) return E_FAIL;
  const int64_t number = negative ? -magnitude : magnitude;
  // On failure neither the value nor the cursor has been changed.
  if (number < minimum || number > maximum) return E_FAIL;
  *value = static_cast<int32_t>(number);
  *cursor = p;
  return S_OK;
}

// A whole value that is one number within the range.
HRESULT ReadWholeInteger(const char16_t* begin, const char16_t* end, int32_t minimum, int32_t maximum,
                         int32_t* value) {
  const char16_t* p = begin;
  const HRESULT hr = ReadBoundedInteger(&p, end, minimum, maximum, value);
  if (FAILED(hr)) return hr;
  // Text after the number, as in "3x", makes the whole value fail. The value has been stored by
  // then, so callers must not use it after a failure.
  return p == end ? S_OK : E_FAIL;
}

HRESULT AppendInteger(CoTaskMemStringW* text, int32_t value) {
  const std::string digits = std::to_string(value);
  const std::u16string wide(digits.begin(), digits.end());
  return text->Append(wide.c_str());
}

HRESULT CopyRun(const char16_t* begin, const char16_t* end, CoTaskMemStringW* out) {
  // The run replaces what the string held instead of being added to it.
  out->Free();
  HRESULT hr = out->AppendChar(u'\0');
  if (SUCCEEDED(hr)) hr = out->AppendN(begin, static_cast<unsigned>(end - begin));
  return hr;
}

// The integer lists of a rule, in the order they are written, with their
// ranges.
struct IntListPart {
  const char16_t* name;
  // A pointer to member lets one table row serve any rule object, for reading and for writing.
  DynamicArray<int32_t> VCalRecurrencePattern::*list;
  int32_t minimum;
  int32_t maximum;
  // Needed where the range runs from negative to positive: negative numbers count from the end,
  // positive ones from the start, and 0 names nothing.
  bool zero_forbidden;
};

// These parts are written before BYDAY and those of kDateLists after it, which is why there are
// two tables.
constexpr IntListPart kTimeLists[] = {
    {u"BYSECOND", &VCalRecurrencePattern::by_second, 0, 59, false},
    {u"BYMINUTE", &VCalRecurrencePattern::by_minute, 0, 59, false},
    {u"BYHOUR", &VCalRecurrencePattern::by_hour, 0, 23, false},
};
constexpr IntListPart kDateLists[] = {
    {u"BYMONTHDAY", &VCalRecurrencePattern::by_month_day, -31, 31, true},
    {u"BYYEARDAY", &VCalRecurrencePattern::by_year_day, -366, 366, true},
    {u"BYWEEKNO", &VCalRecurrencePattern::by_week_no, -53, 53, true},
    {u"BYMONTH", &VCalRecurrencePattern::by_month, 1, 12, false},
};
// Stands apart because GetRRule writes it last, after WKST.
constexpr IntListPart kSetPosList = {u"BYSETPOS", &VCalRecurrencePattern::by_set_pos, -366, 366, true};

// The result points into the constant tables, so it stays valid and nobody frees it; null means
// the name is no integer list.
const IntListPart* FindIntListPart(const char16_t* begin, const char16_t* end) {
  for (const IntListPart& part : kTimeLists) {
    if (IsWord(begin, end, part.name)) return &part;
  }
  for (const IntListPart& part : kDateLists) {
    if (IsWord(begin, end, part.name)) return &part;
  }
  return IsWord(begin, end, kSetPosList.name) ? &kSetPosList : nullptr;
}

}  // namespace

// Finds the end of one value: just past the closing quote, or at the first character an unquoted
// value cannot hold. An unquoted value may be empty.
HRESULT GetParamValueEnd(const char16_t* value, const char16_t** end) {
  if (end != nullptr) *end = nullptr;
  if (value == nullptr || end == nullptr) return E_INVALIDARG;
  const char16_t* p = value;
  if (*p == u'"') {
    ++p;
    while (IsQuotedSafeChar(*p)) ++p;
    // Also catches text that ends before the closing quote.
    if (*p != u'"') return E_FAIL;
    *end = p + 1;
    return S_OK;
  }
  while (IsSafeChar(*p)) ++p;
  *end = p;
  return S_OK;
}

// Splits "name=value,value" and treats the comma-separated values as one run, so BYDAY=MO,WE
// yields MO,WE. What follows the run is not checked; the caller must test for the separator it
// expects. The results are all null on failure.
HRESULT SplitParameter(const char16_t* param, const char16_t** name_end, const char16_t** value_begin,
                       const char16_t** value_end) {
  if (name_end != nullptr) *name_end = nullptr;
  if (value_begin != nullptr) *value_begin = nullptr;
  if (value_end != nullptr) *value_end = nullptr;
  if (param == nullptr || name_end == nullptr || value_begin == nullptr || value_end == nullptr) {
    return E_INVALIDARG;
  }
  const char16_t* p = SkipName(param);
  if (*p != u'=') return E_FAIL;
  const char16_t* first = p + 1;
  const char16_t* end = nullptr;
  HRESULT hr = GetParamValueEnd(first, &end);
  while (SUCCEEDED(hr) && *end == u',') hr = GetParamValueEnd(end + 1, &end);
  if (FAILED(hr)) return hr;
  *name_end = p;
  *value_begin = first;
  *value_end = end;
  return S_OK;
}

HRESULT GetParamEnd(const char16_t* param, const char16_t** end) {
  if (end != nullptr) *end = nullptr;
  if (param == nullptr || end == nullptr) return E_INVALIDARG;
  const char16_t* name_end = nullptr;
  const char16_t* value_begin = nullptr;
  return SplitParameter(param, &name_end, &value_begin, end);
}

// Splits a line into name, parameters and value. For DTSTART;VALUE=DATE:20240315 the parameters
// are VALUE=DATE and the value begins at the 2. Without parameters both parameter pointers are
// null.
HRESULT SplitContentLine(const char16_t* line, const char16_t** name_end, const char16_t** params_begin,
                         const char16_t** params_end, const char16_t** value_begin) {
  const char16_t** outs[] = {name_end, params_begin, params_end, value_begin};
  for (const char16_t** out : outs) {
    if (out != nullptr) *out = nullptr;
  }
  if (line == nullptr || name_end == nullptr || params_begin == nullptr || params_end == nullptr ||
      value_begin == nullptr) {
    return E_INVALIDARG;
  }
  const char16_t* p = SkipName(line);
  const char16_t* after_name = p;
  const char16_t* first_param = nullptr;
  if (*p == u';') {
    first_param = p + 1;
    for (;;) {
      // The argument p + 1 is worked out before the call clears p, so p can be both input and
      // output. After a failure p is null and must not be read.
      const HRESULT hr = GetParamEnd(p + 1, &p);
      if (FAILED(hr)) return hr;
      if (*p != u';') break;
    }
  }
  // A colon inside a quoted parameter value does not split the line, as the loop above has already
  // passed over it.
  if (*p != u':') return E_FAIL;
  *name_end = after_name;
  *params_begin = first_param;
  *params_end = first_param != nullptr ? p : nullptr;
  *value_begin = p + 1;
  return S_OK;
}

// The cursor must stand after the BEGIN line, which is why the depth starts at 1. An inner BEGIN
// raises it to 2 and its END brings it back, so the skip stops at the outer END. Block names are
// not compared, and a block that is never closed runs to the end of the text.
HRESULT SkipBlock(const char16_t** cursor) {
  FRAME_BEGIN("SkipBlock", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(cursor != nullptr && *cursor != nullptr);
  int depth = 1;
  while (**cursor != u'\0' && depth > 0) {
    CoTaskMemStringW line;
    FRAME_CHECK_HR(GetUnfoldedContentLine(cursor, &line));
    const char16_t* name_end = SkipName(line.get());
    if (IsWord(line.get(), name_end, u"BEGIN")) ++depth;
    if (IsWord(line.get(), name_end, u"END")) --depth;
  }
  FRAME_RETURN();
}

// Picks out VALUE and TZID and passes over other parameters. A line without parameters succeeds
// with date_only false and no zone.
HRESULT ParseTimeParams(const char16_t* line, bool* date_only, CoTaskMemStringW* tzid) {
  FRAME_BEGIN("ParseTimeParams", TRACE_CAT_CALENDAR);
  if (date_only != nullptr) *date_only = false;
  if (tzid != nullptr) tzid->Free();
  FRAME_CHECK_ARG(line != nullptr && date_only != nullptr && tzid != nullptr);
  const char16_t* name_end = nullptr;
  const char16_t* params_begin = nullptr;
  const char16_t* params_end = nullptr;
  const char16_t* value_begin = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(SplitContentLine(line, &name_end, &params_begin, &params_end, &value_begin));
  if (params_begin == nullptr) FRAME_RETURN();
  bool is_date = false;
  CoTaskMemStringW zone;
  const char16_t* p = params_begin;
  for (;;) {
    const char16_t* param_name_end = nullptr;
    const char16_t* param_value = nullptr;
    const char16_t* param_end = nullptr;
    FRAME_CHECK_HR_NO_ASSERT(SplitParameter(p, &param_name_end, &param_value, &param_end));
    if (IsWord(p, param_name_end, u"VALUE")) {
      // Any other VALUE counts as a time, and a later VALUE replaces an earlier one.
      is_date = IsWord(param_value, param_end, u"DATE");
    } else if (IsWord(p, param_name_end, u"TZID")) {
      if (!zone.IsNull()) FRAME_FAIL_NO_ASSERT(E_FAIL);
      FRAME_CHECK_HR(CopyRun(param_value, param_end, &zone));
    }
    if (*param_end == u':') break;
    if (*param_end != u';') FRAME_FAIL_NO_ASSERT(E_FAIL);
    p = param_end + 1;
  }
  *date_only = is_date;
  // An empty TZID is treated as if none had been given.
  if (zone.Length() > 0) *tzid = std::move(zone);
  FRAME_RETURN();
}

// Reads a DTSTART or DTEND line into an unset date and finds the zone that goes with it. The
// default zone is used only for a plain date without TZID.
HRESULT ParseDTXXX(const char16_t* line, const char16_t* default_zone_id, DateTime* date, CoTaskMemStringW* zone_id) {
  FRAME_BEGIN("ParseDTXXX", TRACE_CAT_CALENDAR);
  if (zone_id != nullptr) zone_id->Free();
  FRAME_CHECK_ARG(line != nullptr && default_zone_id != nullptr);
  FRAME_CHECK_ARG(date != nullptr && date->unset());
  FRAME_CHECK_ARG(zone_id != nullptr);
  bool date_only = false;
  CoTaskMemStringW tzid;
  FRAME_CHECK_HR_NO_ASSERT(ParseTimeParams(line, &date_only, &tzid));
  const char16_t* name_end = nullptr;
  const char16_t* params_begin = nullptr;
  const char16_t* params_end = nullptr;
  const char16_t* value = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(SplitContentLine(line, &name_end, &params_begin, &params_end, &value));
  const unsigned length = static_cast<unsigned>(WideLength(value));
  DateTime parsed;
  CoTaskMemStringW zone;
  if (date_only) {
    FRAME_CHECK_HR_NO_ASSERT(ParseDateText(value, length, nullptr, &parsed));
    // VALUE=DATE with a time behind it is refused. The reverse is allowed: a bare date without
    // VALUE=DATE goes through the other branch and still ends up as a date.
    if (parsed.kind() != DateTime::kDateOnly) FRAME_FAIL_NO_ASSERT(E_FAIL);
  } else {
    FRAME_CHECK_HR_NO_ASSERT(ParseDateText(value, length, tzid.get(), &parsed));
  }
  switch (parsed.kind()) {
    case DateTime::kUtc:
      // A value in UTC takes the UTC zone even when the line has a TZID.
      FRAME_CHECK_HR(zone.Assign(kUtcZone));
      break;
    case DateTime::kFloating:
      // A time without zone is taken as a time in UTC.
      FRAME_CHECK_HR(zone.Assign(kUtcZone));
      // The same text is read again, this time with a zone; the date must be unset before it can
      // be filled.
      parsed.Reset();
      FRAME_CHECK_HR(parsed.SetRFC2445DateTime(value, length, kUtcZone));
      break;
    case DateTime::kZoned:
      FRAME_CHECK_HR(zone.Assign(tzid.get()));
      break;
    case DateTime::kDateOnly:
      FRAME_CHECK_HR(zone.Assign(tzid.IsNull() ? default_zone_id : tzid.get()));
      break;
    default:
      FRAME_FAIL(E_FAIL);
  }
  // Date and zone are handed over only now, so an error further up leaves the caller's date unset.
  FRAME_CHECK_HR(date->SetDateTime(&parsed));
  *zone_id = std::move(zone);
  FRAME_RETURN();
}

HRESULT ParseIntList(const char16_t* begin, const char16_t* end, DynamicArray<int32_t>* list, int32_t minimum,
                     int32_t maximum, bool zero_forbidden) {
  FRAME_BEGIN("ParseIntList", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(begin != nullptr && end != nullptr && begin <= end && list != nullptr);
  // The list must be empty, so a rule that gives the same part twice, as in BYMONTH=1;BYMONTH=2,
  // fails instead of merging the two.
  if (list->GetCount() != 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
  const char16_t* p = begin;
  while (p < end) {
    int32_t number = 0;
    FRAME_CHECK_HR_NO_ASSERT(ReadBoundedInteger(&p, end, minimum, maximum, &number));
    // The range check lets 0 through for a part such as BYMONTHDAY, whose range is -31 to 31.
    if (zero_forbidden && number == 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
    FRAME_CHECK_HR(list->Append(number));
    if (p == end) break;
    if (*p != u',') FRAME_FAIL_NO_ASSERT(E_FAIL);
    ++p;
  }
  FRAME_RETURN();
}

// Adds ";NAME=1,2" to the text, or returns S_FALSE and adds nothing for an empty list. A number
// out of range fails after part of the text has been written, so the caller must then drop the
// text.
HRESULT TryGetIntList(const char16_t* name, const DynamicArray<int32_t>& list, int32_t minimum, int32_t maximum,
                      bool zero_forbidden, CoTaskMemStringW* text) {
  FRAME_BEGIN("TryGetIntList", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(name != nullptr && text != nullptr);
  if (list.GetCount() == 0) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(text->AppendChar(u';'));
  FRAME_CHECK_HR(text->Append(name));
  FRAME_CHECK_HR(text->AppendChar(u'='));
  for (unsigned i = 0; i < list.GetCount(); ++i) {
    const int32_t number = list[i];
    // The ranges are checked again because the lists are not filled by the parser alone; the
    // Outlook translation appends to them too.
    if (number < minimum || number > maximum || (zero_forbidden && number == 0)) FRAME_FAIL(E_FAIL);
    if (i > 0) FRAME_CHECK_HR(text->AppendChar(u','));
    FRAME_CHECK_HR(AppendInteger(text, number));
  }
  FRAME_RETURN();
}

HRESULT VCalRecurrencePattern::CreateInstance(const char16_t* text, const char16_t* default_zone_id,
                                              VCalRecurrencePattern** out) {
  FRAME_BEGIN("VCalRecurrencePattern::CreateInstance", TRACE_CAT_CALENDAR);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(text != nullptr && *text != u'\0');
  FRAME_CHECK_ARG(default_zone_id != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  bool valid = false;
  // Checked before any parsing, as a date without TZID takes over this zone as it is.
  FRAME_CHECK_HR(WinTZ::IsValidOlsonId(default_zone_id, &valid));
  if (!valid) FRAME_FAIL(E_INVALIDARG);
  OwnedPtr<VCalRecurrencePattern> pattern(new (std::nothrow) VCalRecurrencePattern());
  if (!pattern) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR_NO_ASSERT(pattern->ParseRFC2445From(text, default_zone_id));
  // ParseRFC2445From itself does not insist on a DTEND, nor does ParseRRule on a FREQ, so both are
  // required here.
  if (pattern->dtstart.unset() || pattern->dtend.unset() || pattern->freq < 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
  // The ids are compared as names, ignoring case. A start in a named zone with an end in UTC is
  // refused, even if the two have the same offset.
  if (WideCompareNoCase(pattern->dtstart_zone_id.get(), pattern->dtend_zone_id.get()) != 0) {
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  *out = pattern.Detach();
  FRAME_RETURN();
}

HRESULT VCalRecurrencePattern::ParseRFC2445From(const char16_t* text, const char16_t* default_zone_id) {
  FRAME_BEGIN("VCalRecurrencePattern::ParseRFC2445From", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(text != nullptr && default_zone_id != nullptr);
  bool rrule_seen = false;
  bool rdate_seen = false;
  bool exdate_failed = false;
  const char16_t* cursor = text;
  while (*cursor != u'\0') {
    CoTaskMemStringW line;
    FRAME_CHECK_HR(GetUnfoldedContentLine(&cursor, &line));
    const char16_t* name = line.get();
    const char16_t* name_end = SkipName(name);
    if (IsWord(name, name_end, u"BEGIN")) {
      // Skipping the whole block keeps a DTSTART or RRULE inside a time zone definition from being
      // taken for the event's own.
      FRAME_CHECK_HR(SkipBlock(&cursor));
    } else if (IsWord(name, name_end, u"DTSTART")) {
      if (!dtstart.unset()) FRAME_FAIL_NO_ASSERT(E_FAIL);
      FRAME_CHECK_HR_NO_ASSERT(ParseDTXXX(name, default_zone_id, &dtstart, &dtstart_zone_id));
    } else if (IsWord(name, name_end, u"DTEND")) {
      if (!dtend.unset()) FRAME_FAIL_NO_ASSERT(E_FAIL);
      FRAME_CHECK_HR_NO_ASSERT(ParseDTXXX(name, default_zone_id, &dtend, &dtend_zone_id));
    } else if (IsWord(name, name_end, u"RRULE")) {
      // The second rule is only traced here, but it is read into the same fields, so its FREQ
      // finds freq already set and the parse fails.
      if (rrule_seen) TRACE_FRAME(TRACE_LEVEL_WARNING, u"Multiple RRULEs found: %s", text);
      rrule_seen = true;
      FRAME_CHECK_HR_NO_ASSERT(ParseRRule(name));
    } else if (IsWord(name, name_end, u"RDATE")) {
      // The extra dates are not kept; the flag limits the trace to one per text.
      if (!rdate_seen) TRACE_FRAME(TRACE_LEVEL_WARNING, u"RDATE specified. Some instances will be lost. %s", text);
      rdate_seen = true;
    } else if (IsWord(name, name_end, u"EXDATE")) {
      // A bad EXDATE does not fail the parse. Dates read before the bad one stay in exdates, and
      // the full text is traced only for the first failure.
      if (FAILED(ParseExDate(dtstart_zone_id.get(), name))) {
        TRACE_FRAME(TRACE_LEVEL_ERROR, u"Invalid EXATE specified. Extra instance may appear: %s.", name);
        if (!exdate_failed) Tracer::TraceRaw(GetGlobalTracer(), TRACE_LEVEL_ERROR, TRACE_CAT_CALENDAR, u" %s", text);
        exdate_failed = true;
      }
    } else if (IsWord(name, name_end, u"EXRULE")) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"EXRULE specified. Extra instances will appear %s", text);
    } else {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Unhandled block: %s in %s.", name, text);
    }
  }
  if (dtstart.unset()) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"No DTSTART found: %s", text);
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  if (!rrule_seen) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"No RRULEs found: %s", text);
    // A single occurrence.
    freq = kFrequencyDaily;
    // A rule is set even though the text had none, since CreateInstance and GetRRule both need a
    // frequency.
    interval = 1;
    count = 1;
  }
  FRAME_RETURN();
}

// The parts of a rule have the shape of parameters, so SplitParameter reads them:
// FREQ=WEEKLY;BYDAY=MO,WE gives two parts. An unset field, meaning freq below 0 or interval and
// count at 0, shows that a part has not been seen yet. UNTIL together with COUNT is accepted here
// and refused only by GetRRule.
HRESULT VCalRecurrencePattern::ParseRRule(const char16_t* line) {
  FRAME_BEGIN("VCalRecurrencePattern::ParseRRule", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(line != nullptr);
  const char16_t* name_end = nullptr;
  const char16_t* params_begin = nullptr;
  const char16_t* params_end = nullptr;
  const char16_t* p = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(SplitContentLine(line, &name_end, &params_begin, &params_end, &p));
  while (*p != u'\0') {
    const char16_t* part_end = nullptr;
    const char16_t* value = nullptr;
    const char16_t* value_end = nullptr;
    FRAME_CHECK_HR_NO_ASSERT(SplitParameter(p, &part_end, &value, &value_end));
    if (*value_end != u';' && *value_end != u'\0') FRAME_FAIL_NO_ASSERT(E_FAIL);
    const IntListPart* list_part = nullptr;
    if (IsWord(p, part_end, u"FREQ")) {
      if (freq >= 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
      FRAME_CHECK_HR_NO_ASSERT(LookUpFrequency(value, value_end, &freq));
    } else if (IsWord(p, part_end, u"INTERVAL")) {
      if (interval != 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
      // The minimum of 1 keeps 0 free to mean that no INTERVAL was given.
      FRAME_CHECK_HR_NO_ASSERT(ReadWholeInteger(value, value_end, 1, INT32_MAX, &interval));
    } else if (IsWord(p, part_end, u"UNTIL")) {
      if (!until.unset()) FRAME_FAIL_NO_ASSERT(E_FAIL);
      // An UNTIL without "Z" is read in the zone of DTSTART, so that line must have been parsed by
      // now.
      FRAME_CHECK_HR_NO_ASSERT(
          ParseDateText(value, static_cast<size_t>(value_end - value), dtstart_zone_id.get(), &until));
    } else if (IsWord(p, part_end, u"COUNT")) {
      if (count != 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
      FRAME_CHECK_HR_NO_ASSERT(ReadWholeInteger(value, value_end, 1, INT32_MAX, &count));
    } else if (IsWord(p, part_end, u"BYDAY")) {
      if (by_day.GetCount() != 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
      FRAME_CHECK_HR_NO_ASSERT(ParseWeekDayList(value, value_end, &by_day));
    } else if (IsWord(p, part_end, u"WKST")) {
      FRAME_CHECK_HR_NO_ASSERT(LookUpWeekday(value, value_end, &wkst));
    } else if ((list_part = FindIntListPart(p, part_end)) != nullptr) {
      // The table row selects both the member list to fill and the range for its numbers.
      FRAME_CHECK_HR_NO_ASSERT(ParseIntList(value, value_end, &(this->*(list_part->list)), list_part->minimum,
                                            list_part->maximum, list_part->zero_forbidden));
    } else {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Unhandled block in RRULE: %s", p);
    }
    // A semicolon at the very end of the rule is accepted, as the loop then finds the end of the
    // text.
    p = *value_end == u';' ? value_end + 1 : value_end;
  }
  FRAME_RETURN();
}

// Each entry is an optional ordinal and a two-letter weekday: "-1FR" is stored as -1 and 5, "MO"
// as 0 and 1.
HRESULT VCalRecurrencePattern::ParseWeekDayList(const char16_t* begin, const char16_t* end, PairArray* list) {
  FRAME_BEGIN("VCalRecurrencePattern::ParseWeekDayList", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(begin != nullptr && end != nullptr && begin <= end && list != nullptr);
  const char16_t* p = begin;
  while (p < end) {
    int32_t ordinal = 0;
    const char16_t* q = p;
    while (q < end && (*q == u' ' || *q == u'\t')) ++q;
    if (q < end && (*q == u'+' || *q == u'-' || (*q >= u'0' && *q <= u'9'))) {
      FRAME_CHECK_HR_NO_ASSERT(ReadBoundedInteger(&q, end, -53, 53, &ordinal));
      // Ordinal 0 is the mark for "no ordinal", so a written 0MO would turn into every Monday.
      if (ordinal == 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
    }
    // The lookup accepts the beginning of a word, so two letters are demanded first: a lone S fits
    // both SU and SA.
    if (end - q < 2 || !IsLetter(q[0]) || !IsLetter(q[1])) FRAME_FAIL_NO_ASSERT(E_FAIL);
    int32_t weekday = -1;
    FRAME_CHECK_HR_NO_ASSERT(LookUpWeekday(q, q + 2, &weekday));
    FRAME_CHECK_HR(list->Append(ordinal, weekday));
    p = q + 2;
    if (p == end) break;
    if (*p != u',') FRAME_FAIL_NO_ASSERT(E_FAIL);
    ++p;
    if (p == end) FRAME_FAIL_NO_ASSERT(E_FAIL);  // an entry without a weekday
  }
  FRAME_RETURN();
}

// Adds the dates of one EXDATE line to exdates. They are appended one by one, so a failure part
// way leaves the earlier ones in place.
HRESULT VCalRecurrencePattern::ParseExDate(const char16_t* dtstart_zone, const char16_t* line) {
  FRAME_BEGIN("VCalRecurrencePattern::ParseExDate", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(dtstart_zone != nullptr && line != nullptr);
  bool date_only = false;
  CoTaskMemStringW tzid;
  FRAME_CHECK_HR_NO_ASSERT(ParseTimeParams(line, &date_only, &tzid));
  const char16_t* zone = dtstart_zone;
  if (!tzid.IsNull()) {
    bool valid = false;
    FRAME_CHECK_HR(WinTZ::IsValidOlsonId(tzid.get(), &valid));
    // An unknown zone is not an error: the times are then read in the zone of DTSTART.
    if (valid) {
      zone = tzid.get();
    } else {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Invalid EXDATE timezone: %s", line);
    }
  }
  const char16_t* name_end = nullptr;
  const char16_t* params_begin = nullptr;
  const char16_t* params_end = nullptr;
  const char16_t* p = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(SplitContentLine(line, &name_end, &params_begin, &params_end, &p));
  // The body runs at least once, so an empty value reaches the form check and fails there.
  for (;;) {
    const char16_t* item_end = nullptr;
    FRAME_CHECK_HR_NO_ASSERT(GetParamValueEnd(p, &item_end));
    OwnedPtr<DateTime> item(new (std::nothrow) DateTime());
    if (!item) FRAME_FAIL(E_OUTOFMEMORY);
    FRAME_CHECK_HR_NO_ASSERT(ParseDateText(p, static_cast<size_t>(item_end - p), zone, item.get()));
    // The mismatch is only traced; the time is still added as an exception.
    if (date_only && item->kind() != DateTime::kDateOnly) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"EXDATE specified date only but was a time %s", line);
    }
    FRAME_CHECK_HR(exdates.Append(item));
    if (*item_end != u',') break;
    p = item_end + 1;
  }
  FRAME_RETURN();
}

// Works as TryGetIntList does: S_FALSE and no text for an empty list.
HRESULT VCalRecurrencePattern::TryGetWeekDayList(const PairArray& list, CoTaskMemStringW* text) {
  FRAME_BEGIN("VCalRecurrencePattern::TryGetWeekDayList", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(text != nullptr);
  if (list.GetCount() == 0) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(text->Append(u";BYDAY="));
  for (unsigned i = 0; i < list.GetCount(); ++i) {
    const OrdinalWeekday& entry = list[i];
    const char16_t* word = GetWeekdayWord(entry.weekday);
    if (word == nullptr || entry.ordinal < -53 || entry.ordinal > 53) FRAME_FAIL(E_FAIL);
    if (i > 0) FRAME_CHECK_HR(text->AppendChar(u','));
    // An ordinal of 0 is left out, and a positive one gets no plus sign: 2TU, -1FR, MO.
    if (entry.ordinal != 0) FRAME_CHECK_HR(AppendInteger(text, entry.ordinal));
    FRAME_CHECK_HR(text->Append(word));
  }
  FRAME_RETURN();
}

// Writes the parts in a fixed order, whatever order they were read in, for example
// RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;WKST=MO. The text grows in a local string and reaches
// the caller only when complete.
HRESULT VCalRecurrencePattern::GetRRule(CoTaskMemStringW* out) const {
  FRAME_BEGIN("VCalRecurrencePattern::GetRRule", TRACE_CAT_CALENDAR);
  if (out != nullptr) out->Free();
  FRAME_CHECK_ARG(out != nullptr);
  const char16_t* frequency = GetFrequencyWord(freq);
  // RFC 2445 does not allow UNTIL and COUNT in the same rule. A freq that was never set has no
  // word and fails here as well.
  if (frequency == nullptr || (!until.unset() && count != 0)) FRAME_FAIL_NO_ASSERT(E_FAIL);
  CoTaskMemStringW text;
  FRAME_CHECK_HR(text.Assign(u"RRULE:FREQ="));
  FRAME_CHECK_HR(text.Append(frequency));
  if (interval > 0) {
    FRAME_CHECK_HR(text.Append(u";INTERVAL="));
    FRAME_CHECK_HR(AppendInteger(&text, interval));
  }
  if (!until.unset()) {
    FRAME_CHECK_HR(text.Append(u";UNTIL="));
    FRAME_CHECK_HR(until.AppendRFC2445(&text));
  }
  if (count != 0) {
    FRAME_CHECK_HR(text.Append(u";COUNT="));
    FRAME_CHECK_HR(AppendInteger(&text, count));
  }
  for (const IntListPart& part : kTimeLists) {
    // S_FALSE for an empty list counts as success, so the part is simply missing from the rule.
    FRAME_CHECK_HR(TryGetIntList(part.name, this->*(part.list), part.minimum, part.maximum, part.zero_forbidden,
                                 &text));
  }
  FRAME_CHECK_HR(TryGetWeekDayList(by_day, &text));
  for (const IntListPart& part : kDateLists) {
    FRAME_CHECK_HR(TryGetIntList(part.name, this->*(part.list), part.minimum, part.maximum, part.zero_forbidden,
                                 &text));
  }
  // Sunday is 0, so the test must let 0 through; only a negative value means that no week start
  // was given.
  if (wkst >= 0) {
    const char16_t* word = GetWeekdayWord(wkst);
    if (word == nullptr) FRAME_FAIL(E_FAIL);
    FRAME_CHECK_HR(text.Append(u";WKST="));
    FRAME_CHECK_HR(text.Append(word));
  }
  FRAME_CHECK_HR(TryGetIntList(kSetPosList.name, by_set_pos, kSetPosList.minimum, kSetPosList.maximum,
                               kSetPosList.zero_forbidden, &text));
  *out = std::move(text);
  FRAME_RETURN();
}

HRESULT VCalRecurrencePattern::GetRRuleString(CoTaskMemStringW* out) const {
  FRAME_BEGIN("VCalRecurrencePattern::GetRRuleString", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR_NO_ASSERT(GetRRule(out));
  FRAME_RETURN();
}

// Puts the DTSTART and DTEND text in front of the rule. If the rule cannot be written, nothing is
// returned, not even the dates.
HRESULT VCalRecurrencePattern::GetVDataRecurrenceString(CoTaskMemStringW* out) const {
  FRAME_BEGIN("VCalRecurrencePattern::GetVDataRecurrenceString", TRACE_CAT_CALENDAR);
  if (out != nullptr) out->Free();
  FRAME_CHECK_ARG(out != nullptr);
  CoTaskMemStringW dates;
  FRAME_CHECK_HR(TryCreateDTStrings(&dtstart, &dtend, &dates));
  CoTaskMemStringW rule;
  FRAME_CHECK_HR_NO_ASSERT(GetRRule(&rule));
  CoTaskMemStringW text;
  FRAME_CHECK_HR(text.AppendChar(u'\0'));
  // The dates may be missing without an error, and the result is then the rule alone.
  if (!dates.IsNull()) FRAME_CHECK_HR(text.Append(dates.get()));
  FRAME_CHECK_HR(text.Append(rule.get()));
  *out = std::move(text);
  FRAME_RETURN();
}
