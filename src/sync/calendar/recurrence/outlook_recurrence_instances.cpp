// The instance operations of a recurrence: the next instance of each pattern
// family, whether a time starts an instance, the bookkeeping of deleted and
// modified instances, the next instance to remind, and the series' span.
//
// Minute counts are summed in 64 bits: a sum past the 32-bit range lies past
// the end of every series.
#include <cstdint>
#include <new>

#include "platform/code_page.h"
#include "sync/calendar/recurrence/outlook_recurrence_pattern.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "utilities/date_time.h"

namespace {

// More months than lie between 1601 and the last 32-bit minute count.
constexpr uint32_t kMonthsPastEveryEnd = 100000;

// Minute count of a value that is not a duration.
HRESULT MinutesOf(const DateTime& value, int64_t* minutes) {
  // A failed conversion still writes a count through minutes, so callers look at the result code
  // before they use the number.
  int32_t count = 0;
  const HRESULT hr = value.GetMinutesSince1601(&count);
  *minutes = count;
  return hr;
}

// Drops the minutes of the day: 5000 has 680 minutes beyond day 3 and becomes 4320. The remainder
// of a negative count is negative too, so this rounds down just for counts from 0 up.
int64_t MidnightOf(int64_t minutes) { return minutes - minutes % kMinutesPerDay; }

// 0 Sunday .. 6 Saturday; 1601-01-01 was a Monday.
uint32_t WeekdayOf(int64_t minutes) { return static_cast<uint32_t>((minutes / kMinutesPerDay + 1) % 7); }

// Looks a date up by its exact minute count, so the caller passes a midnight value, as the stored
// lists hold dates.
bool IsListed(const DynamicArray<uint32_t>& dates, int64_t date) {
  // Without this range test the cast below would cut a large count to 32 bits, and the result
  // might match an unrelated date.
  if (date < 0 || date > UINT32_MAX) return false;
  unsigned index = 0;
  return dates.Find(static_cast<uint32_t>(date), &index) == S_OK;
}

// Reads the value without a null test, so the argument checks put their own null test in front of
// it.
bool IsUtcOrDate(const DateTime* value) {
  return value->kind() == DateTime::kUtc || value->kind() == DateTime::kDateOnly;
}

// The arguments of the local searches: a local after and an unset out value.
bool IsLocalSearch(const DateTime* after, const DateTime* next, const bool* no_more) {
  return after != nullptr && after->kind() == DateTime::kZoned && next != nullptr && next->unset() &&
         no_more != nullptr;
}

// The methods that change the series also take a value that is already local; MakeLocal copies
// such a value as it stands.
bool IsUtcZonedOrDate(const DateTime* value) { return IsUtcOrDate(value) || value->kind() == DateTime::kZoned; }

}  // namespace

// Turns the stored week number into a position within the month: 1 to 4 stay as they are, and 5,
// the last match of the month, becomes -1, counted from the end. A month may have just four
// Tuesdays, so 5 cannot be passed on as a literal fifth.
int32_t ConvertMonthlyNthToBySetPos(uint32_t nth) {
  if (nth == 5) return -1;
  // Anything outside 1 to 5 stays invalid for the calendar moves.
  return nth >= 1 && nth <= 4 ? static_cast<int32_t>(nth) : 0;
}

// Gives the wall-clock value from which all minute counts here are taken. A zoned value keeps its
// own zone and is not converted to time_zone_id, so the caller must supply one in the zone of the
// series.
HRESULT OutlookRecurrencePattern::MakeLocal(const DateTime* value, DateTime* local) const {
  if (value->kind() == DateTime::kZoned) return local->SetDateTime(value);
  if (!IsUtcOrDate(value)) return E_INVALIDARG;
  return local->SetDateTimeOlson(value, time_zone_id.get());
}

HRESULT OutlookRecurrencePattern::LocalFromMinutes(uint64_t minutes, DateTime* local) const {
  // The parameter is 64 bits wide so that sums arrive uncut. A negative count cast to unsigned
  // becomes huge and is refused here as well.
  if (minutes > static_cast<uint64_t>(INT32_MAX)) return E_FAIL;
  return local->SetMinutesSince1601(static_cast<int32_t>(minutes), time_zone_id.get());
}

// Reports a period too long for any series through past_end and a success code, so the caller can
// answer that no instance is left instead of failing. The early return also keeps the cast to a
// signed month count in range.
HRESULT OutlookRecurrencePattern::AddPeriodMonths(DateTime* date_time, bool* past_end) const {
  *past_end = period > kMonthsPastEveryEnd;
  if (*past_end) return S_OK;
  return date_time->AddMonths(static_cast<int32_t>(period));
}

// The search runs in local time and the result goes back to UTC, so a series at 9:00 stays at 9:00
// across a daylight-saving change. The bound is inclusive: an instance that starts exactly at
// after is returned. Deleted and modified instances are not considered; this is the bare pattern.
HRESULT OutlookRecurrencePattern::GetNextRecurrenceInstanceAfter(const DateTime* after, DateTime* next,
                                                                 bool* no_more) const {
  FRAME_BEGIN("OutlookRecurrencePattern::GetNextRecurrenceInstanceAfter", TRACE_CAT_CALENDAR);
  // Set before the argument checks, so a call that fails on another argument still leaves a
  // defined value behind.
  if (no_more != nullptr) *no_more = false;
  FRAME_CHECK_ARG(after != nullptr && IsUtcOrDate(after));
  FRAME_CHECK_ARG(next != nullptr && next->unset());
  FRAME_CHECK_ARG(no_more != nullptr);
  DateTime local_after;
  FRAME_CHECK_HR(MakeLocal(after, &local_after));
  DateTime local_next;
  FRAME_CHECK_HR_NO_ASSERT(GetNextLocalRecurrenceInstanceAfter(&local_after, &local_next, no_more));
  if (*no_more) FRAME_RETURN();
  FRAME_CHECK_HR(local_next.GetUTCDateTime(next));
  FRAME_RETURN();
}

// Picks the search by pattern_type. Each search returns the first start at or after the given
// time, or sets no_more when that start would lie past end_date.
HRESULT OutlookRecurrencePattern::GetNextLocalRecurrenceInstanceAfter(const DateTime* after, DateTime* next,
                                                                      bool* no_more) const {
  FRAME_BEGIN("OutlookRecurrencePattern::GetNextLocalRecurrenceInstanceAfter", TRACE_CAT_CALENDAR);
  if (no_more != nullptr) *no_more = false;
  FRAME_CHECK_ARG(IsLocalSearch(after, next, no_more));
  switch (pattern_type) {
    case kPatternTypeDay:
      FRAME_CHECK_HR_NO_ASSERT(GetNextDailyRecurrenceInstanceAfter(after, next, no_more));
      break;
    case kPatternTypeWeek:
      FRAME_CHECK_HR_NO_ASSERT(GetNextWeeklyRecurrenceInstanceAfter(after, next, no_more));
      break;
    case kPatternTypeMonth:
    case kPatternTypeMonthNth:
      FRAME_CHECK_HR_NO_ASSERT(GetNextMonthlyRecurrenceInstanceAfter(after, next, no_more));
      break;
    // The parser also accepts kPatternTypeMonthEnd, which has no search and ends here with E_FAIL.
    default:
      FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  FRAME_RETURN();
}

// Jumps straight to the answer by division, without stepping through the instances. For this
// pattern the period is counted in minutes, so every second day is 2880.
HRESULT OutlookRecurrencePattern::GetNextDailyRecurrenceInstanceAfter(const DateTime* after, DateTime* next,
                                                                      bool* no_more) const {
  FRAME_BEGIN("OutlookRecurrencePattern::GetNextDailyRecurrenceInstanceAfter", TRACE_CAT_CALENDAR);
  if (no_more != nullptr) *no_more = false;
  FRAME_CHECK_ARG(IsLocalSearch(after, next, no_more));
  // The search divides by the period, which a blob may give as 0.
  if (period == 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
  int64_t m = 0;
  FRAME_CHECK_HR(MinutesOf(*after, &m));
  // Widened before the addition, since two large 32-bit values would wrap.
  int64_t f = int64_t{start_date} + start_time_offset;
  if (f < m) {
    // The division rounds down, so the jump lands at or before after, and one more period may be
    // needed. With a first start of 1980, a period of 2880 and after at 5000, the jump covers one
    // period to 4860, which is still too early, and the next step gives 7740.
    f += int64_t{period} * ((m - f) / period);
    if (f < m) f += period;
  }
  // end_date is a date, so the start offset is added to let the instance on the last day itself
  // count.
  if (f > int64_t{end_date} + start_time_offset) {
    *no_more = true;
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(LocalFromMinutes(static_cast<uint64_t>(f), next));
  FRAME_RETURN();
}

// Walks day by day through the active weeks, after a jump over the whole periods before the wanted
// day. g is the midnight under test and t its weekday, and the two must move together. The period
// is counted in weeks here.
HRESULT OutlookRecurrencePattern::GetNextWeeklyRecurrenceInstanceAfter(const DateTime* after, DateTime* next,
                                                                       bool* no_more) const {
  FRAME_BEGIN("OutlookRecurrencePattern::GetNextWeeklyRecurrenceInstanceAfter", TRACE_CAT_CALENDAR);
  if (no_more != nullptr) *no_more = false;
  FRAME_CHECK_ARG(IsLocalSearch(after, next, no_more));
  // A period of 0 would divide by zero; a first day outside the week would
  // never end a week.
  if (period == 0 || first_day_of_week > 6) FRAME_FAIL_NO_ASSERT(E_FAIL);
  int64_t m = 0;
  FRAME_CHECK_HR(MinutesOf(*after, &m));
  // The first day whose instance does not start before after.
  int64_t d = MidnightOf(m);
  // An instance that starts exactly at after still counts, so the comparison is strict. With a
  // start offset of 540, minute 540 of the day keeps the day and minute 541 moves on to the next
  // one.
  if (m - d > int64_t{start_time_offset}) d += kMinutesPerDay;

  const int64_t s = start_date;
  const uint32_t w = WeekdayOf(s);
  const uint32_t first = first_day_of_week;
  // Active weeks are counted from the start of the week that holds the start date, so
  // first_day_of_week affects which weeks are active. For a Wednesday start (3) and weeks from
  // Monday (1), (3 + 7 - 1) % 7 goes back 2 days. Adding 7 keeps the unsigned difference from
  // wrapping.
  const int64_t week_start = s - static_cast<int64_t>((w + 7 - first) % 7) * kMinutesPerDay;
  const int64_t period_minutes = int64_t{period} * kMinutesPerWeek;
  // Without a jump the walk starts at the start date and not at week_start, so earlier days of the
  // first week are never offered as instances.
  int64_t g = s;
  uint32_t t = w;
  if (week_start < d) {
    // Whole periods to skip, rounded down so that the walk starts in the last active week
    // beginning at or before the wanted day. With week_start on day 14, a period of two weeks and
    // d on day 45, k is 2 and the walk starts on day 42.
    const int64_t k = (d - week_start) / period_minutes;
    if (k > 0) {
      g = week_start + k * period_minutes;
      t = first;
    }
  }
  // One wrap is enough when the mask names a weekday: the next active week begins after d, so its
  // first marked day is a match. A second wrap therefore means that no weekday bit is set, and the
  // count stops a walk that might otherwise run on to a distant end date.
  int wraps = 0;
  for (;;) {
    // Both sides are dates, so no start offset is added as in the daily search. The test comes
    // before the match, which keeps a marked day after the end from being returned.
    if (g > int64_t{end_date}) {
      *no_more = true;
      FRAME_RETURN();
    }
    // The walk may begin before d, in the same week, so marked days that are already over have to
    // be passed by.
    if (((weekly_day_mask >> t) & 1u) != 0 && g >= d) {
      FRAME_CHECK_HR(LocalFromMinutes(static_cast<uint64_t>(g + start_time_offset), next));
      FRAME_RETURN();
    }
    t = (t + 1) % 7;
    g += kMinutesPerDay;
    if (t == first) {
      // The day step above has already entered the following week, so only the remaining idle
      // weeks are added. A period of 1 adds nothing, and a period of 3 adds two weeks.
      g += (int64_t{period} - 1) * kMinutesPerWeek;
      if (++wraps == 2) FRAME_FAIL_NO_ASSERT(E_FAIL);
    }
  }
}

// Finds the first instance month of the series, jumps ahead by whole periods and then corrects by
// at most one period. ResetToMonthlyInstanceDate has to follow each change of month, because the
// day of the instance depends on the month.
HRESULT OutlookRecurrencePattern::GetNextMonthlyRecurrenceInstanceAfter(const DateTime* after, DateTime* next,
                                                                        bool* no_more) const {
  FRAME_BEGIN("OutlookRecurrencePattern::GetNextMonthlyRecurrenceInstanceAfter", TRACE_CAT_CALENDAR);
  if (no_more != nullptr) *no_more = false;
  FRAME_CHECK_ARG(IsLocalSearch(after, next, no_more));
  if (period == 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
  bool past_end = false;
  DateTime first;
  FRAME_CHECK_HR(LocalFromMinutes(uint64_t{start_date} + start_time_offset, &first));
  DateTime q;
  FRAME_CHECK_HR(q.SetDateTime(&first));
  FRAME_CHECK_HR_NO_ASSERT(ResetToMonthlyInstanceDate(&q));
  bool before = false;
  FRAME_CHECK_HR(q.OccursBefore(&first, &before));
  // The pattern's day may fall before the start date within the start month. A series starting on
  // 20 March with day 10 would yield 10 March, so its first instance month lies one period later.
  if (before) FRAME_CHECK_HR(AddPeriodMonths(&q, &past_end));
  if (!past_end) {
    // Months are counted and added from the first, a day that every month has, so the length of a
    // month cannot disturb the result.
    FRAME_CHECK_HR(q.ResetToFirstDayOfMonth());
    int32_t n = 0;
    FRAME_CHECK_HR(after->GetNumberOfMonthsSince(&q, &n));
    // The test for a positive count comes first because a negative one would turn into a huge
    // unsigned number in the cast. No jump is made when after lies less than one period ahead.
    if (n > 0 && static_cast<uint32_t>(n) >= period) {
      // Rounds the distance down to whole periods to stay on the rhythm of the series: 8 months
      // with a period of 3 give a jump of 6. The product is never more than n, so it fits the
      // signed argument.
      FRAME_CHECK_HR(q.AddMonths(static_cast<int32_t>(period * (static_cast<uint32_t>(n) / period))));
    }
    FRAME_CHECK_HR_NO_ASSERT(ResetToMonthlyInstanceDate(&q));
    int64_t q_minutes = 0;
    int64_t after_minutes = 0;
    FRAME_CHECK_HR(MinutesOf(q, &q_minutes));
    FRAME_CHECK_HR(MinutesOf(*after, &after_minutes));
    // The jump is measured in months, so the instance of the reached month can still precede
    // after. For day 10 and an after of 25 March, 10 March is too early and the next period is
    // taken.
    if (q_minutes < after_minutes) {
      FRAME_CHECK_HR(AddPeriodMonths(&q, &past_end));
      // The new month needs its own date: a second Tuesday, for example, falls on another day of
      // the month than before.
      if (!past_end) FRAME_CHECK_HR_NO_ASSERT(ResetToMonthlyInstanceDate(&q));
    }
  }
  int64_t q_minutes = 0;
  // Once past_end is set, q is no longer a candidate and its minutes are not read.
  if (!past_end) FRAME_CHECK_HR(MinutesOf(q, &q_minutes));
  if (past_end || q_minutes > int64_t{end_date} + start_time_offset) {
    *no_more = true;
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(next->SetDateTime(&q));
  FRAME_RETURN();
}

// Moves the value within its own month to the day the pattern asks for, either a fixed day or the
// nth day matching a weekday mask. The daily and weekly types have no such day and fail.
HRESULT OutlookRecurrencePattern::ResetToMonthlyInstanceDate(DateTime* date_time) const {
  FRAME_BEGIN("OutlookRecurrencePattern::ResetToMonthlyInstanceDate", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(date_time != nullptr);
  if (pattern_type == kPatternTypeMonth) {
    // A number above 31 is passed on as 0, so a large unsigned value cannot turn negative in the
    // cast.
    FRAME_CHECK_HR(date_time->ResetToMonthDay(day_of_month <= 31 ? static_cast<int32_t>(day_of_month) : 0));
  } else if (pattern_type == kPatternTypeMonthNth) {
    FRAME_CHECK_HR(date_time->ResetToNthDayOfMonth(ConvertMonthlyNthToBySetPos(nth), nth_weekday_mask));
  } else {
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  FRAME_RETURN();
}

// Relies on the inclusive search: a time starts an instance exactly when the next instance at or
// after it begins in the same minute. Just the pattern is asked, so the original start of a
// deleted or modified instance is valid too.
HRESULT OutlookRecurrencePattern::IsValidOriginalInstanceDateTime(const DateTime* value, bool* valid) const {
  FRAME_BEGIN("OutlookRecurrencePattern::IsValidOriginalInstanceDateTime", TRACE_CAT_CALENDAR);
  if (valid != nullptr) *valid = false;
  FRAME_CHECK_ARG(value != nullptr && IsUtcOrDate(value));
  FRAME_CHECK_ARG(valid != nullptr);
  // An all-day series has dates for instances, a timed one UTC times.
  const int32_t expected = all_day ? DateTime::kDateOnly : DateTime::kUtc;
  // A value of the other kind is a plain no and not an error.
  if (value->kind() != expected) FRAME_RETURN();
  DateTime next;
  bool no_more = false;
  FRAME_CHECK_HR_NO_ASSERT(GetNextRecurrenceInstanceAfter(value, &next, &no_more));
  if (no_more) FRAME_RETURN();
  DateTime utc;
  // The search returned UTC, so the value is brought to UTC as well; otherwise a date would be
  // compared with a time on another scale.
  FRAME_CHECK_HR(value->GetDateTimeInUTCTime(time_zone_id.get(), &utc));
  int64_t value_minutes = 0;
  int64_t next_minutes = 0;
  FRAME_CHECK_HR(MinutesOf(utc, &value_minutes));
  FRAME_CHECK_HR(MinutesOf(next, &next_minutes));
  *valid = value_minutes == next_minutes;
  FRAME_RETURN();
}

// Removes one instance, named by its original start even if it was moved since. A regular instance
// gets its date listed as deleted; for a modified one the date is listed already, so its record is
// dropped instead. Whether the time belongs to the pattern is not tested here.
HRESULT OutlookRecurrencePattern::DeleteInstance(const DateTime* original_start, bool* deleted) {
  FRAME_BEGIN("OutlookRecurrencePattern::DeleteInstance", TRACE_CAT_CALENDAR);
  if (deleted != nullptr) *deleted = false;
  FRAME_CHECK_ARG(original_start != nullptr && IsUtcZonedOrDate(original_start));
  FRAME_CHECK_ARG(deleted != nullptr);
  DateTime local;
  FRAME_CHECK_HR(MakeLocal(original_start, &local));
  int64_t m = 0;
  FRAME_CHECK_HR(MinutesOf(local, &m));
  const uint32_t day = static_cast<uint32_t>(MidnightOf(m));
  unsigned index = 0;
  // Records are matched by the minute of the original start, while the two date lists work by
  // whole days.
  if (TryFindExceptionInstance(exceptions, static_cast<uint32_t>(m), &index) == S_OK) {
    // A modified instance: its original date is already deleted; the record
    // and the entry of its new date go.
    if (!IsListed(deleted_instance_dates, day)) FRAME_FAIL(E_FAIL);
    // The holder keeps the record alive after its removal, since its new start is still needed to
    // find the matching date entry.
    OwnedPtr<RecurrenceException> record;
    FRAME_CHECK_HR(exceptions.RemoveAt(index, &record));
    unsigned modified_index = 0;
    if (modified_instance_dates.Find(record->start - record->start % 1440, &modified_index) != S_OK) {
      FRAME_FAIL(E_FAIL);
    }
    FRAME_CHECK_HR(modified_instance_dates.RemoveAt(modified_index));
    *deleted = true;
    FRAME_RETURN();
  }
  // The date has been deleted before. Returning with deleted still false tells the caller that
  // nothing changed, and the list gets no second entry.
  if (IsListed(deleted_instance_dates, day)) FRAME_RETURN();
  FRAME_CHECK_HR(deleted_instance_dates.Append(day));
  *deleted = true;
  FRAME_RETURN();
}

// The deleted list also holds the original dates of modified instances, so being listed is not
// enough: an instance with an exception record was moved or changed, not deleted.
HRESULT OutlookRecurrencePattern::IsDeletedInstance(const DateTime* instance_start, bool* deleted) const {
  FRAME_BEGIN("OutlookRecurrencePattern::IsDeletedInstance", TRACE_CAT_CALENDAR);
  if (deleted != nullptr) *deleted = false;
  FRAME_CHECK_ARG(instance_start != nullptr && IsUtcOrDate(instance_start));
  FRAME_CHECK_ARG(deleted != nullptr);
  DateTime local;
  FRAME_CHECK_HR(MakeLocal(instance_start, &local));
  int64_t m = 0;
  FRAME_CHECK_HR(MinutesOf(local, &m));
  bool modified = false;
  FRAME_CHECK_HR(IsValidException(static_cast<uint32_t>(m), &modified));
  *deleted = !modified && IsListed(deleted_instance_dates, MidnightOf(m));
  FRAME_RETURN();
}

// Returns the dates that are really deleted, by leaving out those that are listed because their
// instance was modified. The output array must be empty on entry.
HRESULT OutlookRecurrencePattern::GetDeletedInstancesDates(DynamicArray<uint32_t>* dates) const {
  FRAME_BEGIN("OutlookRecurrencePattern::GetDeletedInstancesDates", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(dates != nullptr && dates->GetCount() == 0);
  for (unsigned i = 0; i < deleted_instance_dates.GetCount(); ++i) {
    const uint32_t date = deleted_instance_dates[i];
    // An entry with a time of day is traced and passed over, so one odd value does not spoil the
    // whole answer.
    if (date % 1440 != 0) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Element %I64u - %d is not a date only", static_cast<uint64_t>(i),
                  static_cast<int>(date));
      continue;
    }
    // A key past the 32-bit range belongs to no record.
    const uint64_t original_start = uint64_t{date} + start_time_offset;
    unsigned index = 0;
    if (original_start <= UINT32_MAX &&
        TryFindExceptionInstance(exceptions, static_cast<uint32_t>(original_start), &index) == S_OK) {
      continue;
    }
    FRAME_CHECK_HR(dates->Append(date));
  }
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::IsValidException(uint32_t original_start, bool* valid) const {
  FRAME_BEGIN("OutlookRecurrencePattern::IsValidException", TRACE_CAT_CALENDAR);
  if (valid != nullptr) *valid = false;
  FRAME_CHECK_ARG(valid != nullptr);
  unsigned index = 0;
  *valid = TryFindExceptionInstance(exceptions, original_start, &index) == S_OK;
  FRAME_RETURN();
}

// Builds the record anew on each call, so overrides from an earlier call are lost unless they are
// passed again. A null optional pointer means that the instance follows the series there. The
// original date is kept in the deleted list and the new date in the modified list, which
// DeleteInstance relies on.
HRESULT OutlookRecurrencePattern::CreateOrUpdateException(const DateTime* original_start, const DateTime* new_start,
                                                          const DateTime* new_end, const char16_t* subject,
                                                          const char16_t* location, const uint32_t* meeting_type,
                                                          const uint32_t* reminder_delta,
                                                          const uint32_t* reminder_set, const uint32_t* busy_status,
                                                          const uint32_t* attachment, const uint32_t* subtype) {
  FRAME_BEGIN("OutlookRecurrencePattern::CreateOrUpdateException", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(original_start != nullptr && IsUtcZonedOrDate(original_start));
  FRAME_CHECK_ARG(new_start != nullptr && IsUtcZonedOrDate(new_start));
  FRAME_CHECK_ARG(new_end != nullptr && IsUtcZonedOrDate(new_end));
  DateTime locals[3];
  const DateTime* values[3] = {original_start, new_start, new_end};
  int64_t minutes[3] = {};
  for (int i = 0; i < 3; ++i) {
    FRAME_CHECK_HR(MakeLocal(values[i], &locals[i]));
    FRAME_CHECK_HR(MinutesOf(locals[i], &minutes[i]));
  }
  const uint32_t om = static_cast<uint32_t>(minutes[0]);
  const uint32_t oday = static_cast<uint32_t>(MidnightOf(minutes[0]));
  // Remembered before the append below, because the record check further down must know whether
  // the date was listed when the call began.
  const bool listed = IsListed(deleted_instance_dates, oday);
  if (!listed) FRAME_CHECK_HR(deleted_instance_dates.Append(oday));

  unsigned index = 0;
  if (TryFindExceptionInstance(exceptions, om, &index) == S_OK) {
    // The instance was modified before: its old record and the entry of its
    // old new date make way for the new ones.
    if (!listed) FRAME_FAIL(E_FAIL);
    OwnedPtr<RecurrenceException> old;
    FRAME_CHECK_HR(exceptions.RemoveAt(index, &old));
    unsigned modified_index = 0;
    if (modified_instance_dates.Find(old->start - old->start % 1440, &modified_index) != S_OK) FRAME_FAIL(E_FAIL);
    FRAME_CHECK_HR(modified_instance_dates.RemoveAt(modified_index));
  }
  FRAME_CHECK_HR(modified_instance_dates.Append(static_cast<uint32_t>(MidnightOf(minutes[1]))));
  // Each modification adds its new date here and has its original date in the deleted list, which
  // also holds plain deletions. The modified list must therefore not be the longer one.
  if (deleted_instance_dates.GetCount() < modified_instance_dates.GetCount()) FRAME_FAIL(E_FAIL);

  OwnedPtr<RecurrenceException> record(new (std::nothrow) RecurrenceException());
  if (!record) FRAME_FAIL(E_OUTOFMEMORY);
  record->original_start = om;
  record->start = static_cast<uint32_t>(minutes[1]);
  record->end = static_cast<uint32_t>(minutes[2]);
  // The blob format holds the times twice, so both sets are filled with the same values.
  record->extended_original_start = record->original_start;
  record->extended_start = record->start;
  record->extended_end = record->end;
  // The pointer decides, not the text: an empty string also marks the subject as overridden. Both
  // forms are kept because the blob has a narrow and a wide copy.
  if (subject != nullptr) {
    record->override_flags |= kExceptionSubject;
    FRAME_CHECK_HR(record->wide_subject.Assign(subject));
    FRAME_CHECK_HR(WideToMultiByte(CP_ACP, subject, record->subject.Receive()));
  }
  if (location != nullptr) {
    record->override_flags |= kExceptionLocation;
    FRAME_CHECK_HR(record->wide_location.Assign(location));
    FRAME_CHECK_HR(WideToMultiByte(CP_ACP, location, record->location.Receive()));
  }
  const struct {
    const uint32_t* value;
    uint16_t flag;
    uint32_t* field;
  } numbers[] = {
      {meeting_type, kExceptionMeetingType, &record->meeting_type},
      {reminder_delta, kExceptionReminderDelta, &record->reminder_delta},
      {reminder_set, kExceptionReminderSet, &record->reminder_set},
      {busy_status, kExceptionBusyStatus, &record->busy_status},
      {attachment, kExceptionAttachment, &record->attachment},
      {subtype, kExceptionSubtype, &record->subtype},
  };
  for (const auto& number : numbers) {
    // Null means no override, while a pointer to 0 is a real one: a reminder_set of 0 sets the
    // flag and turns the reminder off for this instance.
    if (number.value == nullptr) continue;
    record->override_flags |= number.flag;
    *number.field = *number.value;
  }
  FRAME_CHECK_HR(exceptions.Append(record));
  FRAME_RETURN();
}

// Chooses between the next regular instance that is not deleted and the exception records. start
// receives the beginning of the chosen instance in UTC; the delta is returned beside it and not
// subtracted.
HRESULT OutlookRecurrencePattern::GetNextRemindingInstanceAfter(uint32_t default_reminder_delta,
                                                                const DateTime* after, DateTime* start,
                                                                uint32_t* reminder_delta, bool* no_more) const {
  FRAME_BEGIN("OutlookRecurrencePattern::GetNextRemindingInstanceAfter", TRACE_CAT_CALENDAR);
  if (reminder_delta != nullptr) *reminder_delta = 0;
  if (no_more != nullptr) *no_more = false;
  FRAME_CHECK_ARG(after != nullptr && IsUtcOrDate(after));
  FRAME_CHECK_ARG(start != nullptr && start->unset());
  FRAME_CHECK_ARG(reminder_delta != nullptr);
  FRAME_CHECK_ARG(no_more != nullptr);
  DateTime r;
  FRAME_CHECK_HR(MakeLocal(after, &r));
  int64_t a = 0;
  // Kept apart from r, which the search below moves forward, while the exceptions are measured
  // against the original time.
  FRAME_CHECK_HR(MinutesOf(r, &a));

  // The first regular instance whose date is not deleted. Every instance of
  // a deleted date is deleted, so the search goes on after that whole day
  // (or after the instance's end, when that is later).
  bool have_best = false;
  int64_t best = 0;
  for (;;) {
    DateTime next;
    // A separate flag, since running out of regular instances does not settle no_more: an
    // exception may still follow.
    bool none = false;
    FRAME_CHECK_HR_NO_ASSERT(GetNextLocalRecurrenceInstanceAfter(&r, &next, &none));
    if (none) break;
    int64_t instance = 0;
    FRAME_CHECK_HR(MinutesOf(next, &instance));
    const int64_t day = MidnightOf(instance);
    if (!IsListed(deleted_instance_dates, day)) {
      have_best = true;
      best = instance;
      break;
    }
    // With day at 4320 and an end offset of 600, resume would be 4921 and is raised to the next
    // midnight, 5760. An end offset of 1500 gives 5821, which is later and stays.
    int64_t resume = day + int64_t{end_time_offset} + 1;
    if (resume < day + kMinutesPerDay) resume = day + kMinutesPerDay;
    // LocalFromMinutes would refuse such a count, so the regular search ends here without an
    // error.
    if (resume > INT32_MAX) break;
    r.Reset();
    FRAME_CHECK_HR(LocalFromMinutes(static_cast<uint64_t>(resume), &r));
  }

  // An exception still to come (or under way) that reminds wins when it
  // starts earlier; with no regular instance left the earliest one wins.
  uint32_t delta = default_reminder_delta;
  for (const RecurrenceException* record : exceptions) {
    // A record that does not override the reminder setting counts as reminding.
    const bool reminds = (record->override_flags & kExceptionReminderSet) == 0 || record->reminder_set != 0;
    // The end is compared, not the start, so an exception that began before after still qualifies,
    // even if it ends in that very minute.
    if (!reminds || int64_t{record->end} < a) continue;
    // On equal starts the candidate found first stays, so a regular instance wins over an
    // exception that begins in the same minute.
    if (have_best && int64_t{record->start} >= best) continue;
    have_best = true;
    best = record->start;
    // The delta has to change together with the chosen instance; an exception without its own
    // falls back to the caller's default.
    delta = (record->override_flags & kExceptionReminderDelta) != 0 ? record->reminder_delta
                                                                     : default_reminder_delta;
  }
  if (!have_best) {
    *no_more = true;
    FRAME_RETURN();
  }
  DateTime local;
  FRAME_CHECK_HR(LocalFromMinutes(static_cast<uint64_t>(best), &local));
  FRAME_CHECK_HR(local.GetUTCDateTime(start));
  *reminder_delta = delta;
  FRAME_RETURN();
}

// Gives the first and last date of the series, read in its time zone and expressed in UTC. The
// start and end offsets within the day are not included.
HRESULT OutlookRecurrencePattern::GetRecurrenceStartEndDate(DateTime* start, DateTime* end) const {
  FRAME_BEGIN("OutlookRecurrencePattern::GetRecurrenceStartEndDate", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(start != nullptr && start->unset());
  FRAME_CHECK_ARG(end != nullptr && end->unset());
  // The date setter takes a signed count, so a larger value would turn negative in the cast.
  if (start_date > INT32_MAX) FRAME_FAIL(E_FAIL);
  DateTime start_day;
  FRAME_CHECK_HR(start_day.SetDateFromMinutesSince1601(static_cast<int32_t>(start_date)));
  DateTime utc_start;
  FRAME_CHECK_HR(start_day.GetDateTimeInUTCTime(time_zone_id.get(), &utc_start));
  DateTime utc_end;
  // Both endless types ignore the stored end_date, whatever value it holds.
  if (end_type == kEndTypeNeverEnd || end_type == kEndTypeNeverEndOld) {
    // A series without end ends at this fixed UTC time.
    const SYSTEMTIME no_end{4500, 8, 0, 31, 23, 59, 0, 0};
    FRAME_CHECK_HR(utc_end.SetSYSTEMTIME(no_end));
  } else {
    if (end_date > INT32_MAX) FRAME_FAIL(E_FAIL);
    DateTime end_day;
    FRAME_CHECK_HR(end_day.SetDateFromMinutesSince1601(static_cast<int32_t>(end_date)));
    FRAME_CHECK_HR(end_day.GetDateTimeInUTCTime(time_zone_id.get(), &utc_end));
  }
  // The results are written after both conversions have succeeded, so a failure in either leaves
  // the caller's values unset.
  FRAME_CHECK_HR(start->SetDateTime(&utc_start));
  FRAME_CHECK_HR(end->SetDateTime(&utc_end));
  FRAME_RETURN();
}
