// The date pickers' values: calendar days written "YYYY-MM-DD", from
// 1970-01-01 to 3000-12-31, with no time and no zone.
#pragma once

#include <cstdint>
#include <string>

struct CalendarDay {
  int year = 0;
  int month = 0;
  int day = 0;

  // A day of the pickers' range; false for any other text.
  static bool Parse(const std::u16string& text, CalendarDay* out);
  // Today on the machine's local calendar (through the process clock).
  static CalendarDay Today();
  std::u16string Text() const;
  int32_t Ordinal() const { return year * 10000 + month * 100 + day; }
};
