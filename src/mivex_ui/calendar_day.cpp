/*
 * Converts between ten-character date texts and year, month and day numbers, and supplies the
 * current local day. Parse checks the shape first, then the digits, then the year range, and last
 * whether the day exists; its output is written only when all of these pass.
 */
#include "mivex_ui/calendar_day.h"

#include <cstdio>

#include "platform/code_page.h"
#include "platform/system_time.h"

namespace {

constexpr int kFirstYear = 1970;
constexpr int kLastYear = 3000;

// Does no bounds check of its own: at + count must lie within the text, which Parse ensures by
// requiring ten characters.
bool Digits(const std::u16string& text, size_t at, size_t count, int* value) {
  *value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    *value = *value * 10 + (text[i] - u'0');
  }
  return true;
}

}  // namespace

bool CalendarDay::Parse(const std::u16string& text, CalendarDay* out) {
  if (out == nullptr || text.size() != 10 || text[4] != u'-' || text[7] != u'-') return false;
  CalendarDay day;
  if (!Digits(text, 0, 4, &day.year) || !Digits(text, 5, 2, &day.month) || !Digits(text, 8, 2, &day.day)) {
    return false;
  }
  if (day.year < kFirstYear || day.year > kLastYear) return false;
  // The third field is the day of the week, left at 0. Two-digit parts are at most 99, so the
  // casts keep their values.
  const SYSTEMTIME fields{static_cast<uint16_t>(day.year), static_cast<uint16_t>(day.month), 0,
                          static_cast<uint16_t>(day.day), 0, 0, 0, 0};
  if (!IsValidSystemTime(fields)) return false;
  *out = day;
  return true;
}

CalendarDay CalendarDay::Today() {
  FILETIME utc;
  FILETIME local;
  SYSTEMTIME fields{};
  GetSystemTimeAsFileTime(&utc);
  if (FAILED(FileTimeToLocalFileTime(&utc, &local)) || FAILED(FileTimeToSystemTime(&local, &fields))) {
    // The fallback is UTC, so around midnight it can name a different day than the local calendar.
    GetSystemTime(&fields);
  }
  return CalendarDay{fields.wYear, fields.wMonth, fields.wDay};
}

std::u16string CalendarDay::Text() const {
  char text[16];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d", year, month, day);
  return Utf8ToUtf16(text);
}
