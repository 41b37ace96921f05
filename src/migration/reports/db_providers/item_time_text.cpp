/*
 * Turns a count of seconds since 1970 into a local-time text; a time out of range or a failed
 * conversion gives an empty string, with no error code.
 */
#include "migration/reports/db_providers/item_time_text.h"

#include <time.h>

#include <cstdio>

#include "migration/reports/page_url.h"

namespace {

// 3000-12-31 23:59:59 UTC, the last time the item dates show.
constexpr int64_t kLastShownTime = 32535215999;

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::u16string FormatItemTime(int64_t seconds_since_1970) {
  // The limit is a UTC instant, so a zone ahead of UTC can still show a date in the year 3001.
  if (seconds_since_1970 < 0 || seconds_since_1970 > kLastShownTime) return std::u16string();
  const time_t time = static_cast<time_t>(seconds_since_1970);
  struct tm local = {};
  if (localtime_r(&time, &local) == nullptr) return std::u16string();
  if (local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 || local.tm_mon > 11) return std::u16string();
  char text[100];
  // The day's width of 3 supplies the gap after the month: day 5 gives "Jan  5", day 15 "Jan 15".
  const int written = std::snprintf(text, sizeof(text), "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDays[local.tm_wday],
                                    kMonths[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                    local.tm_year + 1900);
  // snprintf returns the length it needed, so 100 or more means the text was cut.
  if (written <= 0 || written >= static_cast<int>(sizeof(text))) return std::u16string();
  return NarrowToWide(text);
}
