#include "platform/posix_tz_rule.h"

#include <algorithm>

#include "platform/system_time.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// A cursor over the rule text.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  bool Accept(char c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }
  // A zone abbreviation: three or more letters, or any text in angle brackets.
  bool Name() {
    if (Accept('<')) {
      const size_t close = text_.find('>', pos_);
      if (close == std::string_view::npos || close - pos_ < 3) return false;
      pos_ = close + 1;
      return true;
    }
    size_t count = 0;
    while (!AtEnd() && ((Peek() >= 'A' && Peek() <= 'Z') || (Peek() >= 'a' && Peek() <= 'z'))) {
      ++pos_;
      ++count;
    }
    return count >= 3;
  }
  bool Number(int max, int* value) {
    if (Peek() < '0' || Peek() > '9') return false;
    int result = 0;
    while (Peek() >= '0' && Peek() <= '9') {
      result = result * 10 + (text_[pos_++] - '0');
      if (result > max) return false;
    }
    *value = result;
    return true;
  }
  // [+-]hh[:mm[:ss]] in seconds; hours up to 167 as zone files allow.
  bool Clock(int32_t* seconds) {
    const bool negative = Accept('-');
    if (!negative) Accept('+');
    int hours = 0;
    int minutes = 0;
    int secs = 0;
    if (!Number(167, &hours)) return false;
    if (Accept(':')) {
      if (!Number(59, &minutes)) return false;
      if (Accept(':') && !Number(59, &secs)) return false;
    }
    const int32_t total = hours * 3600 + minutes * 60 + secs;
    *seconds = negative ? -total : total;
    return true;
  }
  bool RuleDate(PosixTzRule::Date* date) {
    using Form = PosixTzRule::Date::Form;
    if (Accept('M')) {
      date->form = Form::kMonthWeekDay;
      if (!Number(12, &date->month) || date->month < 1 || !Accept('.') || !Number(5, &date->week) ||
          date->week < 1 || !Accept('.') || !Number(6, &date->weekday)) {
        return false;
      }
    } else if (Accept('J')) {
      date->form = Form::kJulianNoLeap;
      if (!Number(365, &date->day) || date->day < 1) return false;
    } else {
      date->form = Form::kZeroBased;
      if (!Number(365, &date->day)) return false;
    }
    date->time = 7200;
    return !Accept('/') || Clock(&date->time);
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

bool IsLeap(int year) { return DaysInMonth(year, 2) == 29; }

// Local midnight of the rule date in the given year, as seconds since 1970
// on the local clock.
int64_t LocalDayStart(const PosixTzRule::Date& date, int year) {
  using Form = PosixTzRule::Date::Form;
  switch (date.form) {
    case Form::kJulianNoLeap: {
      int day = date.day;  // 1-365, 29 February never counted
      if (IsLeap(year) && day >= 60) ++day;
      return UnixSecondsOfDate(year, 1, day);
    }
    case Form::kZeroBased:
      return UnixSecondsOfDate(year, 1, date.day + 1);
    case Form::kMonthWeekDay:
    default:
      return UnixSecondsOfDate(year, date.month, NthWeekdayOfMonth(year, date.month, date.weekday, date.week));
  }
}

}  // namespace

int64_t UnixSecondsOfDate(int year, int month, int day) {
  return (DaysFromCivil(year, static_cast<unsigned>(month), 1) + day - 1) * kSecondsPerDay;
}

int UtcYearOf(int64_t unix_seconds) {
  const int64_t days = unix_seconds / kSecondsPerDay - (unix_seconds % kSecondsPerDay < 0 ? 1 : 0);
  int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(days, &year, &month, &day);
  // Instants beyond a billion years either way (only a damaged zone file
  // names them) count as that far, so that year arithmetic cannot overflow.
  constexpr int64_t kFarthestYear = 1'000'000'000;
  return static_cast<int>(std::clamp(year, -kFarthestYear, kFarthestYear));
}

int NthWeekdayOfMonth(int year, int month, int weekday, int week) {
  // 1970-01-01 was a Thursday.
  const int first_weekday = static_cast<int>(((DaysFromCivil(year, static_cast<unsigned>(month), 1) % 7) + 11) % 7);
  int day = 1 + (weekday - first_weekday + 7) % 7 + (week - 1) * 7;
  while (day > DaysInMonth(year, month)) day -= 7;
  return day;
}

HRESULT PosixTzRule::Parse(std::string_view text) {
  Scanner scan(text);
  PosixTzRule rule;
  int32_t west = 0;
  if (!scan.Name() || !scan.Clock(&west)) return E_FAIL;
  // The text counts hours west of Greenwich; offsets here count east.
  rule.standard_offset_ = -west;
  rule.daylight_offset_ = rule.standard_offset_;
  if (!scan.AtEnd()) {
    if (!scan.Name()) return E_FAIL;
    rule.has_daylight_ = true;
    rule.daylight_offset_ = rule.standard_offset_ + 3600;
    if (scan.Peek() != ',' && !scan.AtEnd()) {
      if (!scan.Clock(&west)) return E_FAIL;
      rule.daylight_offset_ = -west;
    }
    if (scan.AtEnd()) {
      // No dates given: the US rules of 2007 on, as the C library assumes.
      rule.start_ = Date{Date::Form::kMonthWeekDay, 0, 3, 2, 0, 7200};
      rule.end_ = Date{Date::Form::kMonthWeekDay, 0, 11, 1, 0, 7200};
    } else if (!scan.Accept(',') || !scan.RuleDate(&rule.start_) || !scan.Accept(',') ||
               !scan.RuleDate(&rule.end_)) {
      return E_FAIL;
    }
  }
  if (!scan.AtEnd()) return E_FAIL;
  *this = rule;
  return S_OK;
}

void PosixTzRule::ChangesInYear(int year, std::vector<ZoneOffsetChange>* changes) const {
  if (!has_daylight_ || standard_offset_ == daylight_offset_) return;
  if (IsDaylightAllYear(year)) return;
  // Each date is given in the local time in force before its change.
  const int64_t start = LocalDayStart(start_, year) + start_.time - standard_offset_;
  const int64_t end = LocalDayStart(end_, year) + end_.time - daylight_offset_;
  const int64_t year_start = UnixSecondsOfDate(year, 1, 1);
  const int64_t next_year_start = UnixSecondsOfDate(year + 1, 1, 1);
  ZoneOffsetChange both[2] = {{start, standard_offset_, daylight_offset_}, {end, daylight_offset_, standard_offset_}};
  if (both[1].at < both[0].at) std::swap(both[0], both[1]);
  for (const ZoneOffsetChange& change : both) {
    if (change.at >= year_start && change.at < next_year_start) changes->push_back(change);
  }
}

bool PosixTzRule::IsDaylightAllYear(int year) const {
  // Daylight time from 1 January 00:00 to 31 December 24:00 plus the daylight
  // shift ("...,0/0,J365/25"), on the local clock.
  const int64_t start = LocalDayStart(start_, year) + start_.time;
  const int64_t end = LocalDayStart(end_, year) + end_.time;
  return start <= UnixSecondsOfDate(year, 1, 1) &&
         end >= UnixSecondsOfDate(year + 1, 1, 1) + (daylight_offset_ - standard_offset_);
}

int32_t PosixTzRule::OffsetAt(int64_t unix_seconds) const {
  if (!has_daylight_) return standard_offset_;
  const int year = UtcYearOf(unix_seconds);
  std::vector<ZoneOffsetChange> changes;
  ChangesInYear(year - 1, &changes);
  ChangesInYear(year, &changes);
  if (IsDaylightAllYear(year)) return daylight_offset_;
  int32_t offset = standard_offset_;
  for (const ZoneOffsetChange& change : changes) {
    if (change.at <= unix_seconds) offset = change.after;
  }
  return offset;
}
