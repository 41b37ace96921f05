#include "utilities/date_time_text.h"

#include <limits>
#include <string>

#include "platform/wide_text.h"

namespace date_time_text {
namespace {

// A character that must stand at a position; u'\0' demands the text end there.
struct Separator {
  char16_t character;
  size_t position;
};

constexpr Separator kDateSeparators[] = {{u'-', 4}, {u'-', 7}, {u'\0', 10}};
constexpr Separator kTimeSeparators[] = {{u':', 2}, {u':', 5}};
constexpr Separator kZoneOffsetSeparators[] = {{u':', 2}};
constexpr Separator kDateTimeSplit[] = {{u'T', 10}};

// The longest RFC 3339 text, apart from the fraction's digits, that is read.
constexpr size_t kMaxRfc3339Length = 30;
constexpr size_t kFractionDigits = 7;
// Fields cut out by separators are read up to the first character that is not
// a digit.
constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

// Whether every listed position holds its character (compared without regard
// to case) in a terminated text.
template <size_t N>
bool TryMarkStringSeparators(const char16_t* text, const Separator (&table)[N]) {
  if (WideLength(text) < table[N - 1].position) return false;
  for (const Separator& separator : table) {
    if (WideToLower(text[separator.position]) != WideToLower(separator.character)) return false;
  }
  return true;
}

// As above, and then cuts the text into fields at the listed positions.
template <size_t N>
bool TryReplaceSeparatorsWithNulls(char16_t* text, const Separator (&table)[N]) {
  if (!TryMarkStringSeparators(text, table)) return false;
  for (const Separator& separator : table) text[separator.position] = u'\0';
  return true;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// "YYYY-MM-DD" and nothing after it.
bool ParseFullDate(char16_t* text, CalendarFields* fields) {
  if (!TryReplaceSeparatorsWithNulls(text, kDateSeparators)) return false;
  fields->year = ReadDecimal(text, kUnbounded);
  fields->month = ReadDecimal(text + 5, kUnbounded);
  fields->day = ReadDecimal(text + 8, kUnbounded);
  return true;
}

// "hh:mm:ss" followed by the zone: the first of "Z", "z", "+" and "-" found
// anywhere in the text starts it; after it an optional "hh:mm" offset.
bool ParseFullTime(char16_t* text, CalendarFields* fields, int64_t* offset_minutes) {
  char16_t* zone = nullptr;
  for (const char16_t marker : {u'Z', u'z', u'+', u'-'}) {
    zone = const_cast<char16_t*>(WideFindChar(text, marker));
    if (zone != nullptr) break;
  }
  if (zone == nullptr) return false;
  const bool negative = *zone == u'-';
  *zone = u'\0';
  char16_t* offset = zone + 1;
  *offset_minutes = 0;
  if (*offset != u'\0') {
    if (!TryReplaceSeparatorsWithNulls(offset, kZoneOffsetSeparators)) return false;
    const int32_t hours = ReadDecimal(offset, kUnbounded);
    const int32_t minutes = ReadDecimal(offset + 3, kUnbounded);
    // Offsets past a day are no time zone and would overflow the arithmetic.
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return false;
    *offset_minutes = (negative ? -1 : 1) * (hours * 60 + minutes);
  }
  if (!TryReplaceSeparatorsWithNulls(text, kTimeSeparators)) return false;
  fields->hour = ReadDecimal(text, kUnbounded);
  fields->minute = ReadDecimal(text + 3, kUnbounded);
  fields->second = ReadDecimal(text + 6, kUnbounded);
  return true;
}

// Takes the digits of a fraction after the seconds out of the text, keeping
// the first seven as 100 ns ticks. Servers send up to nine digits, and a
// fraction of any length is valid RFC 3339, so its digits must not count
// against the length of the other fields.
uint64_t TakeFraction(std::u16string* text) {
  constexpr size_t kPointPosition = 19;
  if (text->size() <= kPointPosition || WideToLower((*text)[10]) != u't' || (*text)[kPointPosition] != u'.') {
    return 0;
  }
  uint64_t ticks = 0;
  uint64_t scale = kTicksPerSecond / 10;
  size_t end = kPointPosition + 1;
  for (; end < text->size() && IsDigit((*text)[end]); ++end) {
    if (end - kPointPosition <= kFractionDigits) {
      ticks += static_cast<uint64_t>((*text)[end] - u'0') * scale;
      scale /= 10;
    }
  }
  text->erase(kPointPosition + 1, end - kPointPosition - 1);
  return ticks;
}

int ParseMonth(const char16_t* text) {
  static constexpr const char16_t* kMonths[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                  u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  for (int i = 0; i < 12; ++i) {
    if (WideCompareNoCaseN(text, kMonths[i], 3) == 0) return i + 1;
  }
  return 0;
}

}  // namespace

int32_t ReadDecimal(const char16_t* text, size_t width) {
  size_t i = 0;
  while (i < width && text[i] != u'\0' && WideIsSpace(text[i])) ++i;
  bool negative = false;
  if (i < width && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  int64_t value = 0;
  constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
  for (; i < width && IsDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) return static_cast<int32_t>(-value);
  return value >= kLimit ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(value);
}

HRESULT CalendarFieldsToTicks(const CalendarFields& fields, uint64_t* ticks) {
  auto in_range = [](int64_t v) { return v >= 0 && v <= 0xFFFF; };
  if (!in_range(fields.year) || !in_range(fields.month) || !in_range(fields.day) || !in_range(fields.hour) ||
      !in_range(fields.minute) || !in_range(fields.second)) {
    return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
  }
  SYSTEMTIME st{};
  st.wYear = static_cast<uint16_t>(fields.year);
  st.wMonth = static_cast<uint16_t>(fields.month);
  st.wDay = static_cast<uint16_t>(fields.day);
  st.wHour = static_cast<uint16_t>(fields.hour);
  st.wMinute = static_cast<uint16_t>(fields.minute);
  st.wSecond = static_cast<uint16_t>(fields.second);
  FILETIME converted{};
  const HRESULT hr = SystemTimeToFileTime(&st, &converted);
  if (FAILED(hr)) return hr;
  *ticks = FileTimeToTicks(converted);
  return S_OK;
}

HRESULT ParseRfc3339Text(const char16_t* text, bool date_only, Rfc3339Fields* fields) {
  if (text == nullptr || fields == nullptr) return E_INVALIDARG;
  *fields = Rfc3339Fields{};
  std::u16string source(text);
  const uint64_t fraction = TakeFraction(&source);
  if (source.size() > kMaxRfc3339Length) return HR_INSUFFICIENT_BUFFER;
  char16_t work[kMaxRfc3339Length + 1] = {};
  source.copy(work, source.size());

  const bool has_time = TryReplaceSeparatorsWithNulls(work, kDateTimeSplit);
  if (!ParseFullDate(work, &fields->date)) return E_FAIL;
  if (has_time && !date_only) {
    if (!ParseFullTime(work + 11, &fields->date, &fields->offset_minutes)) return E_FAIL;
    fields->has_time = true;
    fields->fraction_ticks = fraction;
  }
  fields->original_year = fields->date.year;
  if (fields->date.year >= 0 && fields->date.year <= 99) {
    fields->date.year += 2000;
  } else if (fields->date.year >= 100 && fields->date.year <= 1600) {
    fields->date.year = 1601;
  }
  return S_OK;
}

HRESULT ParseRfc2445Text(const char16_t* text, size_t length, CalendarFields* fields, Rfc2445Form* form) {
  if (text == nullptr || fields == nullptr || form == nullptr) return E_INVALIDARG;
  *fields = CalendarFields{};
  // A text that ends before the length given is read up to its end.
  length = WideLengthWithin(text, length);
  if (length <= 7) return E_FAIL;
  fields->year = ReadDecimal(text, 4);
  fields->month = ReadDecimal(text + 4, 2);
  fields->day = ReadDecimal(text + 6, 2);
  if (length == 8) {
    *form = Rfc2445Form::kDate;
    return S_OK;
  }
  if (WideToLower(text[8]) != u't' || length < 15) return E_FAIL;
  fields->hour = ReadDecimal(text + 9, 2);
  fields->minute = ReadDecimal(text + 11, 2);
  fields->second = ReadDecimal(text + 13, 2);
  if (length == 16) {
    if (WideToLower(text[15]) != u'z') return E_FAIL;
    *form = Rfc2445Form::kUtcTime;
    return S_OK;
  }
  *form = Rfc2445Form::kLocalTime;
  return S_OK;
}

bool ParseHttpDateText(const char16_t* text, SYSTEMTIME* fields) {
  if (text == nullptr || fields == nullptr) return false;
  *fields = SYSTEMTIME{};
  // Positions count from the first comma; "GMT" ends at +25.
  const char16_t* p = WideFindChar(text, u',');
  if (p == nullptr || WideLength(p) < 26) return false;
  const int32_t day = ReadDecimal(p + 2, 2);
  if (p[1] != u' ' || day < 1 || day > 31 || p[4] != u' ') return false;
  const int month = ParseMonth(p + 5);
  if (month == 0 || p[8] != u' ') return false;
  const int32_t year = ReadDecimal(p + 9, 4);
  if (year < 2001 || year > 2999 || p[13] != u' ') return false;
  const int32_t hour = ReadDecimal(p + 14, 2);
  const int32_t minute = ReadDecimal(p + 17, 2);
  const int32_t second = ReadDecimal(p + 20, 2);
  if (p[22] != u' ' || WideCompareNoCaseN(p + 23, u"GMT", 3) != 0) return false;
  if (hour < 0 || minute < 0 || second < 0) return false;
  fields->wYear = static_cast<uint16_t>(year);
  fields->wMonth = static_cast<uint16_t>(month);
  fields->wDay = static_cast<uint16_t>(day);
  fields->wHour = static_cast<uint16_t>(hour);
  fields->wMinute = static_cast<uint16_t>(minute);
  fields->wSecond = static_cast<uint16_t>(second);
  return true;
}

}  // namespace date_time_text
