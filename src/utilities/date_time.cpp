/*
 * Implements a value that pairs a kind with a 64-bit tick count starting at 1601-01-01. Setters
 * and parsers check their input, turn it into ticks and finish in Store, which marks the value
 * set; getters and formatters mostly go back through GetSYSTEMTIME. The kind decides how the ticks
 * read: an instant, a wall clock, a midnight or a duration, and many operations refuse kinds that
 * make no sense for them. Zone arithmetic is left to the shared Olson conversions object. Calendar
 * moves work on the stored wall clock through MoveToDate and need no unset value beforehand.
 */
#include "utilities/date_time.h"

#include <cstdarg>
#include <cstring>
#include <limits>
#include <string>

#include "platform/wide_text.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/date_time_text.h"
#include "utilities/olson_zone_conversions.h"

using date_time_text::CalendarFields;
using date_time_text::CalendarFieldsToTicks;
using date_time_text::ReadDecimal;

namespace {

// Appends formatted text to a task-memory string.
HRESULT AppendFormat(CoTaskMemStringW* text, const char16_t* format, ...) {
  // The result is held in hr so that va_end runs on failure as well as success.
  va_list args;
  va_start(args, format);
  const HRESULT hr = text->FormatV(format, true, args);
  va_end(args);
  return hr;
}

// Null and empty both mean "no zone", because Reset and Store blank an existing zone buffer in
// place instead of freeing it.
bool HasZone(const char16_t* zone_id) { return zone_id != nullptr && zone_id[0] != u'\0'; }

// Ticks of midnight of a date; E_INVALIDARG when the date is outside the calendar.
HRESULT DateToTicks(int64_t year, int64_t month, int64_t day, uint64_t* ticks) {
  return CalendarFieldsToTicks(CalendarFields{year, month, day, 0, 0, 0}, ticks);
}

}  // namespace

// After this the setters accept the object again. The zone buffer is only written to when one
// exists, since a value that never had a zone holds a null pointer.
void DateTime::Reset() {
  value_ = 0;
  kind_ = kUtc;
  if (!zone_id_.IsNull()) zone_id_.get()[0] = u'\0';
  unset_ = true;
}

// The last step of every successful fill from outside data. It does not test unset_ itself, so
// callers must do that first.
HRESULT DateTime::Store(int32_t kind, uint64_t value, const char16_t* zone_id) {
  if (zone_id != nullptr) {
    // Copying the zone id is the one step that can fail, so it comes before any other member
    // changes; on failure kind, ticks and the unset flag keep their old values.
    const HRESULT hr = zone_id_.Assign(zone_id);
    if (FAILED(hr)) return hr;
  } else if (!zone_id_.IsNull()) {
    // Blanks an id left from earlier use, so that HasZone does not report a zone for a value
    // stored without one.
    zone_id_.get()[0] = u'\0';
  }
  kind_ = kind;
  value_ = value;
  unset_ = false;
  return S_OK;
}

HRESULT DateTime::SetDateTime(const DateTime* other) {
  FRAME_BEGIN("DateTime::SetDateTime", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(other != nullptr);
  if (!unset_) FRAME_FAIL(HR_INVALID_STATE);
  // Copying a value onto itself would hand Store its own zone buffer as the source. Nothing needs
  // copying, so only the flag changes.
  if (other == this) {
    unset_ = false;
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(Store(other->kind_, other->value_, other->zone_id_.get()));
  FRAME_RETURN();
}

// Takes the ticks as they are, with no range check; a FILETIME too large for the calendar shows up
// later, when GetSYSTEMTIME converts it.
HRESULT DateTime::SetFILETIMEUtc(FILETIME utc) {
  FRAME_BEGIN("DateTime::SetFILETIMEUtc", TRACE_CAT_PARSER);
  if (!unset_) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_HR(Store(kUtc, FileTimeToTicks(utc), nullptr));
  FRAME_RETURN();
}

HRESULT DateTime::SetSYSTEMTIME(const SYSTEMTIME& utc) {
  FRAME_BEGIN("DateTime::SetSYSTEMTIME", TRACE_CAT_PARSER);
  if (!unset_) FRAME_FAIL(HR_INVALID_STATE);
  FILETIME converted{};
  // SystemTimeToFileTime rejects fields outside the calendar, such as month 13, before anything is
  // stored. It ignores wDayOfWeek.
  FRAME_CHECK_HR(SystemTimeToFileTime(&utc, &converted));
  FRAME_CHECK_HR(Store(kUtc, FileTimeToTicks(converted), nullptr));
  FRAME_RETURN();
}

HRESULT DateTime::SetDateSYSTEMTIME(const SYSTEMTIME& date) {
  FRAME_BEGIN("DateTime::SetDateSYSTEMTIME", TRACE_CAT_PARSER);
  // A kDateOnly value must be a whole number of days, so a time of day is refused here rather than
  // silently cut off.
  FRAME_CHECK_ARG(date.wHour == 0 && date.wMinute == 0 && date.wSecond == 0 && date.wMilliseconds == 0);
  if (!unset_) FRAME_FAIL(HR_INVALID_STATE);
  FILETIME converted{};
  FRAME_CHECK_HR(SystemTimeToFileTime(&date, &converted));
  FRAME_CHECK_HR(Store(kDateOnly, FileTimeToTicks(converted), nullptr));
  FRAME_RETURN();
}

HRESULT DateTime::SetUtcNow() {
  FRAME_BEGIN("DateTime::SetUtcNow", TRACE_CAT_PARSER);
  // A value that is already set fails as a bad argument here, not with HR_INVALID_STATE as in most
  // of the other setters.
  FRAME_CHECK_ARG(unset_);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  FRAME_CHECK_HR(Store(kUtc, FileTimeToTicks(now), nullptr));
  FRAME_RETURN();
}

HRESULT DateTime::SetMinutesSince1601(int32_t minutes, const char16_t* olson_id) {
  FRAME_BEGIN("DateTime::SetMinutesSince1601", TRACE_CAT_PARSER);
  // The cast to unsigned below would turn a negative count into a huge one.
  FRAME_CHECK_ARG(minutes >= 0);
  if (!unset_) FRAME_FAIL(HR_INVALID_STATE);
  if (olson_id != nullptr) {
    bool valid = false;
    // The id is checked before storing, because the minutes are taken as wall-clock time in that
    // zone and no conversion runs that would notice an unknown id.
    FRAME_CHECK_HR(GetOlsonZoneConversions()->IsValidOlsonId(olson_id, &valid));
    if (!valid) FRAME_FAIL(E_FAIL);
  }
  FRAME_CHECK_HR(Store(olson_id != nullptr ? kZoned : kUtc, static_cast<uint64_t>(minutes) * kTicksPerMinute,
                       olson_id));
  FRAME_RETURN();
}

HRESULT DateTime::SetDateFromMinutesSince1601(int32_t minutes) {
  FRAME_BEGIN("DateTime::SetDateFromMinutesSince1601", TRACE_CAT_PARSER);
  // A negative count would wrap round to a time far in the future.
  FRAME_CHECK_ARG(minutes >= 0 && minutes % 1440 == 0 && unset_);
  FRAME_CHECK_HR(Store(kDateOnly, static_cast<uint64_t>(minutes) * kTicksPerMinute, nullptr));
  FRAME_RETURN();
}

HRESULT DateTime::SetMonthsSince1601(int32_t months) {
  FRAME_BEGIN("DateTime::SetMonthsSince1601", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(months >= 0);
  if (!unset_) FRAME_FAIL(HR_INVALID_STATE);
  uint64_t ticks = 0;
  // Division gives the year and the remainder the zero-based month, so both get an offset. For
  // 4990 months, 4990 / 12 = 415 gives 2016 and the remainder 10 gives November: 2016-11-01.
  FRAME_CHECK_HR(DateToTicks(months / 12 + 1601, months % 12 + 1, 1, &ticks));
  FRAME_CHECK_HR(Store(kUtc, ticks, nullptr));
  FRAME_RETURN();
}

HRESULT DateTime::SetDateTimeOlson(const DateTime* source, const char16_t* olson_id) {
  FRAME_BEGIN("DateTime::SetDateTimeOlson", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(source != nullptr);
  FRAME_CHECK_ARG(olson_id != nullptr);
  if (!unset_) FRAME_FAIL(HR_INVALID_STATE);
  // Only a value without a zone of its own can be placed in one. A floating time is refused along
  // with zoned values and durations.
  if ((source->kind_ != kUtc && source->kind_ != kDateOnly) || HasZone(source->zone_id_.get())) FRAME_FAIL(E_FAIL);
  uint64_t ticks = source->value_;
  // Only an instant is converted. A date keeps its ticks, so midnight of 15 January stays midnight
  // of 15 January in the new zone; converting it as UTC for New York would give 19:00 on the 14th.
  if (source->kind_ == kUtc) {
    FILETIME local{};
    FRAME_CHECK_HR(GetOlsonZoneConversions()->ConvertFromUTC(olson_id, &local, TicksToFileTime(ticks)));
    ticks = FileTimeToTicks(local);
  }
  FRAME_CHECK_HR(Store(kZoned, ticks, olson_id));
  FRAME_RETURN();
}

HRESULT DateTime::SetLocalDateFromUTCTime(FILETIME utc, const char16_t* olson_id) {
  FRAME_BEGIN("DateTime::SetLocalDateFromUTCTime", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(olson_id != nullptr);
  if (!unset_) FRAME_FAIL(HR_INVALID_STATE);
  FILETIME local{};
  FRAME_CHECK_HR(GetOlsonZoneConversions()->ConvertFromUTC(olson_id, &local, utc));
  const uint64_t ticks = FileTimeToTicks(local);
  // Cuts the local time back to its midnight. 2024-01-15 02:00 UTC is 21:00 on the 14th in New
  // York, so the stored date is 14 January.
  FRAME_CHECK_HR(Store(kDateOnly, ticks - ticks % kTicksPerDay, nullptr));
  FRAME_RETURN();
}

HRESULT DateTime::SetRelativeTime(const char16_t* days, const char16_t* hours, const char16_t* minutes) {
  FRAME_BEGIN("DateTime::SetRelativeTime", TRACE_CAT_PARSER);
  // Counts the texts that are present; none, or more than one, is refused because the value has a
  // single length and no rule for adding them up.
  const int given = (days != nullptr ? 1 : 0) + (hours != nullptr ? 1 : 0) + (minutes != nullptr ? 1 : 0);
  if (given != 1) FRAME_FAIL(E_FAIL);
  if (!unset_) FRAME_FAIL(HR_INVALID_STATE);
  const char16_t* text = days != nullptr ? days : (hours != nullptr ? hours : minutes);
  // Must test the pointers in the same order as the line above, so that the unit belongs to the
  // text being read. Hours "36" become 36 * kTicksPerHour.
  const uint64_t unit = days != nullptr ? kTicksPerDay : (hours != nullptr ? kTicksPerHour : kTicksPerMinute);
  const int32_t count = ReadDecimal(text, std::numeric_limits<size_t>::max());
  // A negative offset has no meaning as a duration and would wrap round, as
  // would a count too large for the tick scale.
  FRAME_CHECK_ARG(count >= 0 && static_cast<uint64_t>(count) <= std::numeric_limits<uint64_t>::max() / unit);
  FRAME_CHECK_HR(Store(kRelative, static_cast<uint64_t>(count) * unit, nullptr));
  FRAME_RETURN();
}

// Wraps ParseRFC3339 so that each way it can fail is traced once, with the offending text, before
// the error goes back to the caller.
HRESULT DateTime::SetRFC3339Internal(const char16_t* text, bool date_only) {
  FRAME_BEGIN("DateTime::SetRFC3339Internal", TRACE_CAT_PARSER);
  const HRESULT hr = ParseRFC3339(text, date_only);
  if (FAILED(hr)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Failed to parse RFC3339 date \"%s\"", text);
    FRAME_FAIL(hr);
  }
  FRAME_RETURN();
}

HRESULT DateTime::ParseRFC3339(const char16_t* text, bool date_only) {
  if (text == nullptr) return E_INVALIDARG;
  if (!unset_) return HR_INVALID_STATE;
  date_time_text::Rfc3339Fields fields;
  HRESULT hr = date_time_text::ParseRfc3339Text(text, date_only, &fields);
  if (FAILED(hr)) return hr;
  // A differing year means the text parser replaced it. The value is still accepted, with the
  // replacement year, and only a warning is traced. ParseRFC3339 keeps no frame, so the line names
  // the public setter explicitly.
  if (fields.original_year != fields.date.year) {
    TRACE_LINE("DateTime::SetRFC3339Internal", TRACE_LEVEL_WARNING, TRACE_CAT_PARSER,
               u"Date \"%s\" contains an invalid year (before 1601), setting year to %d instead.", text,
               static_cast<int>(fields.date.year));
  }
  uint64_t ticks = 0;
  hr = CalendarFieldsToTicks(fields.date, &ticks);
  if (FAILED(hr)) return hr;
  // A text without a time becomes a date and skips the offset step, which could otherwise move it
  // off midnight.
  if (!fields.has_time) return Store(kDateOnly, ticks, nullptr);
  // Local time minus the offset is UTC ("+02:00" subtracts two hours).
  const int64_t utc = static_cast<int64_t>(ticks + fields.fraction_ticks) -
                      fields.offset_minutes * static_cast<int64_t>(kTicksPerMinute);
  // An offset can push an early time below the start of the scale: 01:00 on 1601-01-01 at +02:00
  // is one hour before tick 0. The signed arithmetic above is what makes this visible.
  if (utc < 0) return E_INVALIDARG;
  return Store(kUtc, static_cast<uint64_t>(utc), nullptr);
}

HRESULT DateTime::SetRFC2445DateTime(const char16_t* text, unsigned length, const char16_t* tzid) {
  FRAME_BEGIN("DateTime::SetRFC2445DateTime", TRACE_CAT_PARSER);
  const HRESULT hr = ParseRFC2445(text, length, tzid);
  if (FAILED(hr)) {
    // The text may run on past length, so the part inside it is copied into a terminated string
    // before %s prints it.
    const std::u16string shown(text != nullptr ? text : u"", WideLengthWithin(text, length));
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Failed to parse RFC2445 %s", text != nullptr ? shown.c_str() : nullptr);
    FRAME_FAIL(hr);
  }
  FRAME_RETURN();
}

HRESULT DateTime::ParseRFC2445(const char16_t* text, unsigned length, const char16_t* tzid) {
  if (text == nullptr) return E_INVALIDARG;
  if (!unset_) return HR_INVALID_STATE;
  CalendarFields fields;
  date_time_text::Rfc2445Form form = date_time_text::Rfc2445Form::kDate;
  HRESULT hr = date_time_text::ParseRfc2445Text(text, length, &fields, &form);
  if (FAILED(hr)) return hr;
  // The form of the text picks the kind: a plain date, a time marked as UTC, or otherwise a
  // floating time that the TZID may still turn into a zoned one.
  int32_t kind = form == date_time_text::Rfc2445Form::kDate      ? kDateOnly
                 : form == date_time_text::Rfc2445Form::kUtcTime ? kUtc
                                                                 : kFloating;
  const char16_t* zone = nullptr;
  // A TZID that is null or empty leaves a floating time.
  if (kind == kFloating && HasZone(tzid)) {
    bool valid = false;
    hr = GetOlsonZoneConversions()->IsValidOlsonId(tzid, &valid);
    if (FAILED(hr)) return hr;
    if (!valid) return E_FAIL;
    kind = kZoned;
    zone = tzid;
  }
  uint64_t ticks = 0;
  hr = CalendarFieldsToTicks(fields, &ticks);
  if (FAILED(hr)) return hr;
  return Store(kind, ticks, zone);
}

HRESULT DateTime::SetRFC2445DateTime(const char16_t* text, const char16_t* tzid) {
  FRAME_BEGIN("DateTime::SetRFC2445DateTime", TRACE_CAT_PARSER);
  size_t length = 0;
  // This overload takes terminated text and measures it with a bound of 16, so a longer text fails
  // here and never reaches the parser. The call below picks the overload with an explicit length.
  FRAME_CHECK_ARG(SUCCEEDED(WideLengthBounded(text, 16, &length)));
  FRAME_CHECK_HR(SetRFC2445DateTime(text, static_cast<unsigned>(length), tzid));
  FRAME_RETURN();
}

HRESULT DateTime::SetRFC2445Date(const char16_t* text) {
  FRAME_BEGIN("DateTime::SetRFC2445Date", TRACE_CAT_PARSER);
  FRAME_CHECK_HR(SetRFC2445DateTime(text, nullptr));
  // The parser also accepts texts with a time, and by now such a value is stored. Reset takes it
  // out again, so that a refused text leaves the object unset and ready for another attempt.
  if (kind_ != kDateOnly) {
    Reset();
    FRAME_FAIL(E_FAIL);
  }
  FRAME_RETURN();
}

HRESULT DateTime::SetRFC850(const char16_t* text) {
  FRAME_BEGIN("DateTime::SetRFC850", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(text != nullptr);
  if (!unset_) FRAME_FAIL(HR_INVALID_STATE);
  SYSTEMTIME fields{};
  // The text parser only fills the fields; SetSYSTEMTIME then converts them, checks their range
  // and stores the result as UTC.
  if (!date_time_text::ParseHttpDateText(text, &fields)) FRAME_FAIL(E_FAIL);
  FRAME_CHECK_HR(SetSYSTEMTIME(fields));
  FRAME_RETURN();
}

HRESULT DateTime::GetFILETIME(FILETIME* out) const {
  FRAME_BEGIN("DateTime::GetFILETIME", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(out != nullptr);
  *out = FILETIME{};
  // A duration has no position on the calendar. Zoned and floating values do pass, but as
  // wall-clock ticks without conversion; GetUTCDateTime gives the instant of a zoned value.
  if (kind_ == kRelative) FRAME_FAIL(E_FAIL);
  *out = TicksToFileTime(value_);
  FRAME_RETURN();
}

HRESULT DateTime::GetSYSTEMTIME(SYSTEMTIME* out) const {
  FRAME_BEGIN("DateTime::GetSYSTEMTIME", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(out != nullptr);
  *out = SYSTEMTIME{};
  // Many other methods rely on this refusal to keep durations out, among them IsMidnight,
  // AddMonths and the ResetTo moves that go through the calendar fields.
  if (kind_ == kRelative) FRAME_FAIL(E_FAIL);
  const FILETIME value = TicksToFileTime(value_);
  FRAME_CHECK_HR(FileTimeToSystemTime(&value, out));
  FRAME_RETURN();
}

HRESULT DateTime::GetMinutesSince1601(int32_t* minutes) const {
  FRAME_BEGIN("DateTime::GetMinutesSince1601", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(minutes != nullptr);
  *minutes = 0;
  if (kind_ == kRelative) FRAME_FAIL(E_FAIL);
  const uint64_t count = value_ / kTicksPerMinute;
  // Past the year 5684 the count no longer fits; refuse rather than truncate.
  if (count > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) FRAME_FAIL(E_INVALIDARG);
  *minutes = static_cast<int32_t>(count);
  FRAME_RETURN();
}

// Counts up to the midnight that begins the value's day, not the one that ends it: 3000 minutes
// give 3000 - 3000 % 1440 = 2880.
HRESULT DateTime::GetMinutesSince1601TillMidnight(int32_t* minutes) const {
  FRAME_BEGIN("DateTime::GetMinutesSince1601TillMidnight", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(minutes != nullptr);
  *minutes = 0;
  int32_t count = 0;
  FRAME_CHECK_HR(GetMinutesSince1601(&count));
  *minutes = count - count % 1440;
  FRAME_RETURN();
}

HRESULT DateTime::GetUTCDateTime(DateTime* out) const {
  FRAME_BEGIN("DateTime::GetUTCDateTime", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(out != nullptr);
  FRAME_CHECK_ARG(out->unset_);
  // A date is passed on as a date, so the result is not necessarily of kind kUtc. Callers that
  // need an instant from a date use GetDateTimeInUTCTime, which takes a zone for it.
  if (kind_ == kUtc || kind_ == kDateOnly) {
    FRAME_CHECK_HR(out->SetDateTime(this));
    FRAME_RETURN();
  }
  // A floating time names no zone, so there is no instant to compute; durations fail here too.
  if (kind_ != kZoned) FRAME_FAIL(E_FAIL);
  FILETIME utc{};
  const char16_t* zone = zone_id_.IsNull() ? u"" : zone_id_.get();
  FRAME_CHECK_HR(GetOlsonZoneConversions()->ConvertToUTC(zone, &utc, TicksToFileTime(value_)));
  FRAME_CHECK_HR(out->Store(kUtc, FileTimeToTicks(utc), nullptr));
  FRAME_RETURN();
}

HRESULT DateTime::GetDateTimeInUTCTime(const char16_t* olson_id, DateTime* out) const {
  FRAME_BEGIN("DateTime::GetDateTimeInUTCTime", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(olson_id != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  FRAME_CHECK_ARG(out->unset_);
  if (kind_ == kFloating || kind_ == kRelative) FRAME_FAIL(E_FAIL);
  // olson_id matters for dates only; a zoned value is converted with its own zone.
  if (kind_ != kDateOnly) {
    FRAME_CHECK_HR(GetUTCDateTime(out));
    FRAME_RETURN();
  }
  FILETIME utc{};
  // The date is read as midnight in the given zone: 2024-01-15 in New York becomes 05:00 UTC that
  // day.
  FRAME_CHECK_HR(GetOlsonZoneConversions()->ConvertToUTC(olson_id, &utc, TicksToFileTime(value_)));
  FRAME_CHECK_HR(out->Store(kUtc, FileTimeToTicks(utc), nullptr));
  FRAME_RETURN();
}

HRESULT DateTime::GetDateTimeInSpecifiedTimezone(const char16_t* olson_id, DateTime* out) const {
  FRAME_BEGIN("DateTime::GetDateTimeInSpecifiedTimezone", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(olson_id != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  FRAME_CHECK_ARG(out->unset_);
  if (kind_ != kUtc && kind_ != kZoned && kind_ != kDateOnly) FRAME_FAIL(E_FAIL);
  DateTime utc;
  // Going through UTC lets one zoned value be moved to another zone. A date passes through this
  // step unchanged and ends up as midnight in the target zone.
  FRAME_CHECK_HR(GetUTCDateTime(&utc));
  FRAME_CHECK_HR(out->SetDateTimeOlson(&utc, olson_id));
  FRAME_RETURN();
}

HRESULT DateTime::GetRFC3339(CoTaskMemStringW* out) const {
  FRAME_BEGIN("DateTime::GetRFC3339", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(out != nullptr);
  out->Free();
  // Floating and zoned times are refused because the output has no way to show them: the text ends
  // in "Z" or holds a date alone.
  if (kind_ != kUtc && kind_ != kDateOnly) FRAME_FAIL(E_FAIL);
  SYSTEMTIME st{};
  FRAME_CHECK_HR(GetSYSTEMTIME(&st));
  if (kind_ == kUtc) {
    // The fraction is written as a fixed .000, so anything below a second is dropped from the
    // text.
    FRAME_CHECK_HR(out->Format(u"%04d-%02d-%02dT%02d:%02d:%02d.000Z", st.wYear, st.wMonth, st.wDay, st.wHour,
                               st.wMinute, st.wSecond));
  } else {
    FRAME_CHECK_HR(out->Format(u"%04d-%02d-%02d", st.wYear, st.wMonth, st.wDay));
  }
  FRAME_RETURN();
}

HRESULT DateTime::FormatRFC2445(CoTaskMemStringW* text, bool append) const {
  if (text == nullptr) return E_INVALIDARG;
  if (!append) text->Free();
  if (kind_ == kRelative) return E_FAIL;
  SYSTEMTIME st{};
  HRESULT hr = GetSYSTEMTIME(&st);
  if (FAILED(hr)) return hr;
  // Appending to no string yet starts an empty one.
  hr = text->AppendChar(u'\0');
  if (FAILED(hr)) return hr;
  if (kind_ == kDateOnly) return AppendFormat(text, u"%04d%02d%02d", st.wYear, st.wMonth, st.wDay);
  // Only UTC gets the trailing "Z". Floating and zoned times look alike here; AppendTimeZone
  // supplies the zone id separately.
  return AppendFormat(text, kind_ == kUtc ? u"%04d%02d%02dT%02d%02d%02dZ" : u"%04d%02d%02dT%02d%02d%02d",
                      st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

HRESULT DateTime::AppendRFC2445(CoTaskMemStringW* text) const {
  FRAME_BEGIN("DateTime::AppendRFC2445", TRACE_CAT_PARSER);
  FRAME_CHECK_HR(FormatRFC2445(text, true));
  FRAME_RETURN();
}

HRESULT DateTime::GetRFC2445(CoTaskMemStringW* out) const {
  FRAME_BEGIN("DateTime::GetRFC2445", TRACE_CAT_PARSER);
  FRAME_CHECK_HR(FormatRFC2445(out, false));
  FRAME_RETURN();
}

HRESULT DateTime::AppendTimeZone(CoTaskMemStringW* text) const {
  FRAME_BEGIN("DateTime::AppendTimeZone", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(text != nullptr);
  if (kind_ != kZoned) FRAME_FAIL(E_FAIL);
  FRAME_CHECK_HR(text->AppendChar(u'\0'));
  if (!zone_id_.IsNull()) FRAME_CHECK_HR(text->Append(zone_id_.get()));
  FRAME_RETURN();
}

HRESULT DateTime::GetRelativeTime(CoTaskMemStringW* days, CoTaskMemStringW* hours,
                                  CoTaskMemStringW* minutes) const {
  FRAME_BEGIN("DateTime::GetRelativeTime", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(days != nullptr);
  FRAME_CHECK_ARG(hours != nullptr);
  FRAME_CHECK_ARG(minutes != nullptr);
  // All three are cleared first, so on success just one holds text, which is the shape
  // SetRelativeTime expects.
  days->Free();
  hours->Free();
  minutes->Free();
  if (kind_ != kRelative || value_ % kTicksPerMinute != 0) FRAME_FAIL(E_FAIL);
  // The largest unit that divides the length evenly wins: 48 hours come out as days "2", 36 hours
  // as hours "36", 90 minutes as minutes "90". Zero divides by everything, so the tests against 0
  // send it to minutes "0".
  if (value_ != 0 && value_ % kTicksPerDay == 0) {
    FRAME_CHECK_HR(days->Format(u"%I64u", value_ / kTicksPerDay));
  } else if (value_ != 0 && value_ % kTicksPerHour == 0) {
    FRAME_CHECK_HR(hours->Format(u"%I64u", value_ / kTicksPerHour));
  } else {
    FRAME_CHECK_HR(minutes->Format(u"%I64u", value_ / kTicksPerMinute));
  }
  FRAME_RETURN();
}

HRESULT DateTime::AddDays() {
  FRAME_BEGIN("DateTime::AddDays", TRACE_CAT_PARSER);
  // Adds exactly one day. There is no unset check, so an unset value counts from 1601-01-01 and
  // becomes 1601-01-02, marked as set.
  value_ += kTicksPerDay;
  unset_ = false;
  FRAME_RETURN();
}

HRESULT DateTime::AddSeconds(uint32_t seconds) {
  FRAME_BEGIN("DateTime::AddSeconds", TRACE_CAT_PARSER);
  value_ += seconds * kTicksPerSecond;
  unset_ = false;
  FRAME_RETURN();
}

HRESULT DateTime::SubtractSeconds(uint32_t seconds) {
  FRAME_BEGIN("DateTime::SubtractSeconds", TRACE_CAT_PARSER);
  const uint64_t amount = seconds * kTicksPerSecond;
  // The ticks are unsigned and would wrap below zero. An exact match is refused as well, so a
  // successful call leaves at least one tick.
  if (value_ <= amount) FRAME_FAIL(E_FAIL);
  value_ -= amount;
  unset_ = false;
  FRAME_RETURN();
}

HRESULT DateTime::IsEqualTo(const DateTime* other, bool* equal) const {
  FRAME_BEGIN("DateTime::IsEqualTo", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(other != nullptr);
  FRAME_CHECK_ARG(equal != nullptr);
  *equal = false;
  if (unset_ && other->unset_) {
    *equal = true;
    FRAME_RETURN();
  }
  // Equality is by representation, not by instant: 12:00 UTC and 13:00 in Berlin on a winter day
  // differ, because one has a zone id and the other has none. Zone ids are compared without regard
  // to case.
  const bool this_zoned = HasZone(zone_id_.get());
  const bool other_zoned = HasZone(other->zone_id_.get());
  if (this_zoned != other_zoned) FRAME_RETURN();
  if (this_zoned && WideCompareNoCase(zone_id_.get(), other->zone_id_.get()) != 0) FRAME_RETURN();
  *equal = kind_ == other->kind_ && value_ == other->value_;
  FRAME_RETURN();
}

HRESULT DateTime::OccursBefore(const DateTime* other, bool* before) const {
  FRAME_BEGIN("DateTime::OccursBefore", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(other != nullptr);
  FRAME_CHECK_ARG(before != nullptr);
  *before = false;
  // UTC and zoned values cannot be mixed, since one counts instants and the other wall-clock time.
  // Equal values give false.
  if ((kind_ != kUtc && kind_ != kZoned) || other->kind_ != kind_) FRAME_FAIL(E_FAIL);
  *before = value_ < other->value_;
  FRAME_RETURN();
}

HRESULT DateTime::IsMidnight(bool* midnight) const {
  FRAME_BEGIN("DateTime::IsMidnight", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(midnight != nullptr);
  *midnight = false;
  SYSTEMTIME st{};
  // The test uses calendar fields, which stop at milliseconds, so a value less than one
  // millisecond past midnight still counts. For a zoned value it is midnight on its own wall
  // clock.
  FRAME_CHECK_HR(GetSYSTEMTIME(&st));
  *midnight = st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0 && st.wMilliseconds == 0;
  FRAME_RETURN();
}

HRESULT DateTime::GetNumberOfMonthsSince(const DateTime* other, int32_t* months) const {
  FRAME_BEGIN("DateTime::GetNumberOfMonthsSince", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(other != nullptr);
  FRAME_CHECK_ARG(months != nullptr);
  *months = 0;
  FRAME_CHECK_ARG(kind_ == other->kind_);
  if (kind_ == kRelative) FRAME_FAIL(E_FAIL);
  // Month counts come from wall-clock dates, which are only comparable within one zone.
  if (HasZone(zone_id_.get()) && HasZone(other->zone_id_.get()) &&
      WideCompareNoCase(zone_id_.get(), other->zone_id_.get()) != 0) {
    FRAME_FAIL(E_FAIL);
  }
  SYSTEMTIME mine{};
  SYSTEMTIME theirs{};
  FRAME_CHECK_HR(GetSYSTEMTIME(&mine));
  FRAME_CHECK_HR(other->GetSYSTEMTIME(&theirs));
  // Counts whole months, rounding toward zero; the time of day plays no part. From 31 January to 1
  // March the raw count is 2, but day 1 is before day 31, so it becomes 1. The other way round, -2
  // becomes -1.
  int32_t count = (mine.wYear - theirs.wYear) * 12 + mine.wMonth - theirs.wMonth;
  if (count > 0 && mine.wDay < theirs.wDay) --count;
  if (count < 0 && theirs.wDay < mine.wDay) ++count;
  *months = count;
  FRAME_RETURN();
}

HRESULT DateTime::ResetToMidnight() {
  FRAME_BEGIN("DateTime::ResetToMidnight", TRACE_CAT_PARSER);
  if (kind_ == kRelative) FRAME_FAIL(E_FAIL);
  // Tick 0 is itself a midnight, so the remainder by a day is exactly the time of day.
  value_ -= value_ % kTicksPerDay;
  unset_ = false;
  FRAME_RETURN();
}

// The new midnight is worked out before value_ changes, so a date outside the calendar leaves the
// value untouched. The kind and zone id stay as they are, and the caller picks a day that exists
// in the month.
HRESULT DateTime::MoveToDate(int year, int month, int day) {
  uint64_t midnight = 0;
  const HRESULT hr = DateToTicks(year, month, day, &midnight);
  if (FAILED(hr)) return hr;
  value_ = midnight + value_ % kTicksPerDay;
  unset_ = false;
  return S_OK;
}

HRESULT DateTime::ResetToFirstDayOfMonth() {
  FRAME_BEGIN("DateTime::ResetToFirstDayOfMonth", TRACE_CAT_PARSER);
  SYSTEMTIME st{};
  FRAME_CHECK_HR(GetSYSTEMTIME(&st));
  FRAME_CHECK_HR(MoveToDate(st.wYear, st.wMonth, 1));
  FRAME_RETURN();
}

HRESULT DateTime::ResetToLastDayOfMonth() {
  FRAME_BEGIN("DateTime::ResetToLastDayOfMonth", TRACE_CAT_PARSER);
  SYSTEMTIME st{};
  FRAME_CHECK_HR(GetSYSTEMTIME(&st));
  FRAME_CHECK_HR(MoveToDate(st.wYear, st.wMonth, DaysInMonth(st.wYear, st.wMonth)));
  FRAME_RETURN();
}

HRESULT DateTime::ResetToMonthDay(int32_t day) {
  FRAME_BEGIN("DateTime::ResetToMonthDay", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(day >= 1 && day <= 31);
  SYSTEMTIME st{};
  FRAME_CHECK_HR(GetSYSTEMTIME(&st));
  const int last = DaysInMonth(st.wYear, st.wMonth);
  // A day past the end of the month falls back to its last day: 31 in April gives the 30th.
  FRAME_CHECK_HR(MoveToDate(st.wYear, st.wMonth, day <= last ? day : last));
  FRAME_RETURN();
}

HRESULT DateTime::ResetToNthDayOfMonth(int32_t n, uint32_t weekday_mask) {
  FRAME_BEGIN("DateTime::ResetToNthDayOfMonth", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG((n >= 1 && n <= 4) || n == -1);
  // A mask without any of the seven weekday bits would match no day at all.
  FRAME_CHECK_ARG(weekday_mask >= 1 && weekday_mask <= 254 && (weekday_mask & 0x7F) != 0);
  SYSTEMTIME st{};
  FRAME_CHECK_HR(GetSYSTEMTIME(&st));
  const int last = DaysInMonth(st.wYear, st.wMonth);
  // Steps back from the current day to the weekday of the 1st, with 0 for Sunday. If the 15th is a
  // Wednesday, 3 - 14 = -11, and -11 % 7 is -4 in C++; adding 7 gives 3, Wednesday again. Without
  // that addition the shift in matches could be negative.
  const int first_weekday = ((st.wDayOfWeek - (st.wDay - 1)) % 7 + 7) % 7;
  auto matches = [&](int day) { return (weekday_mask >> ((first_weekday + day - 1) % 7)) & 1u; };
  int found = 0;
  // The last match is found by walking back from the end of the month, whichever weekday in the
  // mask it falls on.
  if (n == -1) {
    for (int day = last; day >= 1 && found == 0; --day) {
      if (matches(day)) found = day;
    }
  } else {
    int counted = 0;
    for (int day = 1; day <= last && found == 0; ++day) {
      // Days matching any bit share one count. With the Monday to Friday bits (0x3E), n = 2 and a
      // month starting on Wednesday, the 1st counts one and the 2nd is chosen. The short-circuit
      // keeps counted from rising on other days.
      if (matches(day) && ++counted == n) found = day;
    }
  }
  if (found == 0) FRAME_FAIL(E_FAIL);
  FRAME_CHECK_HR(MoveToDate(st.wYear, st.wMonth, found));
  FRAME_RETURN();
}

HRESULT DateTime::AddMonths(int32_t months) {
  FRAME_BEGIN("DateTime::AddMonths", TRACE_CAT_PARSER);
  SYSTEMTIME st{};
  FRAME_CHECK_HR(GetSYSTEMTIME(&st));
  // Months are counted from year 0 with January as 0, in 64 bits so that a large argument cannot
  // overflow. 2024-01-31 plus 1 gives 24289, which splits into year 2024 and month 2; the day is
  // then cut to 29.
  const int64_t total = static_cast<int64_t>(st.wYear) * 12 + st.wMonth - 1 + months;
  if (total <= 0) FRAME_FAIL(E_FAIL);
  const int64_t year = total / 12;
  const int month = static_cast<int>(total % 12) + 1;
  // 30827 is the last year a SYSTEMTIME can hold. Checking it here also keeps the narrowing of
  // year to int below within range.
  if (year > 30827) FRAME_FAIL(E_INVALIDARG);
  const int last = DaysInMonth(static_cast<int>(year), month);
  FRAME_CHECK_HR(MoveToDate(static_cast<int>(year), month, st.wDay <= last ? st.wDay : last));
  FRAME_RETURN();
}

// Invalid fields are an answer, not an error: the call succeeds and reports them through valid.
HRESULT DateTime::ValidateSYSTEMTIME(const SYSTEMTIME& fields, bool* valid) {
  FRAME_BEGIN("DateTime::ValidateSYSTEMTIME", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(valid != nullptr);
  *valid = IsValidSystemTime(fields);
  FRAME_RETURN();
}
