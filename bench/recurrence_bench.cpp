// What a recurring series costs: 10,000 seeded rules of every shape an
// Outlook pattern holds (intervals, day masks, nth 1 to 5, COUNT, UNTIL or no
// end, all-day), DTSTART in "Etc/UTC". Ours: the recurrence text is parsed
// into a rule, translated into an Outlook pattern, and its first 100
// instances (or all) are walked with GetNextRecurrenceInstanceAfter. The
// reference: libical parses the same RRULE and iterates the same instances.
// Both lists are compared before any timing; a difference stops the program.
// The goal: at least as many series a second as libical.
#include <benchmark/benchmark.h>
#include <libical/ical.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "support/bench_goals.h"
#include "sync/calendar/recurrence/outlook_recurrence_pattern.h"
#include "sync/calendar/recurrence/vcal_recurrence_pattern.h"
#include "utilities/core/holders.h"
#include "utilities/date_time.h"

namespace {

const int kSeries = BenchAmount(10000, 500);
// Both walks stop here, since a rule with neither COUNT nor UNTIL would never end. A COUNT above
// it, up to 150, is cut to the first 100 as well.
constexpr size_t kMaxInstances = 100;

// One rule in the two forms the parsers take. Both must describe the same rule and start, or
// CompareAll stops the program.
struct Series {
  std::u16string text;   // DTSTART, DTEND and RRULE lines
  std::string rrule;     // the RRULE value for libical
  std::string dtstart;   // basic form, for libical
};

// The minutes count from midnight and must stay below 1440, because nothing carries into the next
// day: 1425 gives T234500. An all-day value ignores them.
std::string Basic(std::chrono::year_month_day date, int minutes, bool all_day) {
  char text[32];
  if (all_day) {
    std::snprintf(text, sizeof(text), "%04d%02u%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  } else {
    std::snprintf(text, sizeof(text), "%04d%02u%02uT%02d%02d00", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), minutes / 60,
                  minutes % 60);
  }
  return text;
}

// Indexed by weekday::c_encoding, where Sunday is 0, so the order must stay.
const char* const kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

// Seeded rules whose DTSTART is one of their instances.
std::vector<Series> MakeSeries() {
  using namespace std::chrono;
  // The fixed seed makes runs repeatable. Every pick draws from this one sequence, so adding,
  // dropping or reordering a pick changes all the rules after it.
  std::mt19937 random(52);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  std::vector<Series> all;
  for (int i = 0; i < kSeries; ++i) {
    const bool all_day = pick(0, 4) == 0;
    // 0 is daily, 1 weekly, 2 and 3 monthly, 4 and 5 yearly. For the last four, an even shape goes
    // by day of the month and an odd one by weekday.
    const int shape = pick(0, 5);
    const year y{pick(2000, 2030)};
    const month m{static_cast<unsigned>(pick(1, 12))};
    // Days stop at 28 so that the date exists in every month and a BYMONTHDAY rule never has to
    // skip one.
    year_month_day start = y / m / day{static_cast<unsigned>(pick(1, 28))};
    std::string rule;
    if (shape == 0) {
      rule = "FREQ=DAILY;INTERVAL=" + std::to_string(pick(1, 30));
    } else if (shape == 1) {
      const unsigned w = weekday{sys_days{start}}.c_encoding();
      // The start's own weekday is always added, which keeps DTSTART an instance and the mask from
      // being empty. A Wednesday start (w = 3) with a drawn 5 gives 5 | 8 = 13: SU,TU,WE.
      const int mask = pick(0, 127) | (1 << w);
      rule = "FREQ=WEEKLY;INTERVAL=" + std::to_string(pick(1, 5)) + ";BYDAY=";
      for (int d = 0, n = 0; d < 7; ++d) {
        if ((mask >> d) & 1) rule += std::string(n++ ? "," : "") + kDays[d];
      }
      // With an interval above 1, the first day of the week decides which days fall into the same
      // active week, so both settings are tried.
      rule += pick(0, 1) ? ";WKST=MO" : ";WKST=SU";
    } else {
      const bool yearly = shape >= 4;
      rule = std::string(yearly ? "FREQ=YEARLY;INTERVAL=" + std::to_string(pick(1, 3))
                                : "FREQ=MONTHLY;INTERVAL=" + std::to_string(pick(1, 24)));
      if (shape % 2 == 0) {
        if (pick(0, 3) == 0) {
          // The start moves to the month's last day to match the -1 in the rule.
          start = year_month_day{y / m / last};
          rule += ";BYMONTHDAY=-1";
        } else {
          rule += ";BYMONTHDAY=" + std::to_string(static_cast<unsigned>(start.day()));
        }
      } else {
        const int nth = pick(1, 5);
        const unsigned w = static_cast<unsigned>(pick(0, 6));
        const int masks = pick(0, 3);
        if (masks == 0) {
          // A month may lack a fifth such weekday, so 5 is taken as the last one, here and in the
          // rule text.
          start = nth == 5 ? year_month_day{y / m / weekday{w}[last]} : year_month_day{y / m / weekday{w}[nth]};
          rule += ";BYDAY=" + std::string(nth == 5 ? "-1" : std::to_string(nth)) + kDays[w];
        } else {
          // Weekdays, weekend days or every day, at the first or the last.
          static const char* const kSets[] = {"", "MO,TU,WE,TH,FR", "SU,SA", "SU,MO,TU,WE,TH,FR,SA"};
          const bool first = nth != 5;
          // Walks inward from the month's edge to the nearest day in the set. With weekdays and a
          // 1st that is a Saturday, it stops at Monday the 3rd. Each set has a day in any seven,
          // so the walk ends inside the month.
          sys_days d = first ? sys_days{y / m / 1} : sys_days{y / m / last};
          auto in_set = [&](sys_days day) {
            const unsigned c = weekday{day}.c_encoding();
            return masks == 3 || (masks == 1 ? (c >= 1 && c <= 5) : (c == 0 || c == 6));
          };
          while (!in_set(d)) d += days{first ? 1 : -1};
          start = year_month_day{d};
          rule += std::string(";BYDAY=") + kSets[masks] + ";BYSETPOS=" + (first ? "1" : "-1");
        }
      }
      // The start may have moved by now, but only within month m, so this still matches it.
      if (yearly) rule += ";BYMONTH=" + std::to_string(static_cast<unsigned>(m));
    }
    // The latest start is 93 * 15 = 1395, or 23:15, so the half hour added for DTEND stays within
    // the same day.
    const int start_minutes = all_day ? 0 : pick(0, 93) * 15;  // ends by 23:45
    const int end_kind = pick(0, 2);
    if (end_kind == 1) {
      rule += ";COUNT=" + std::to_string(pick(1, 150));
    } else if (end_kind == 2) {
      // Zero days is allowed: UNTIL then equals the start, and being inclusive it leaves one
      // instance. It carries the start's time of day, so an instance on the last day still counts.
      const year_month_day until{sys_days{start} + days{pick(0, 3000)}};
      rule += ";UNTIL=" + Basic(until, start_minutes, all_day) + (all_day ? "" : "Z");
    }
    const std::string dtstart = Basic(start, start_minutes, all_day);
    // An all-day DTEND is exclusive, so a one-day event ends on the next date.
    const std::string dtend = all_day ? Basic(year_month_day{sys_days{start} + days{1}}, 0, true)
                                      : Basic(start, start_minutes + 30, false);
    const std::string text = all_day ? "DTSTART;VALUE=DATE:" + dtstart + "\r\nDTEND;VALUE=DATE:" + dtend
                                     : "DTSTART;TZID=Etc/UTC:" + dtstart + "\r\nDTEND;TZID=Etc/UTC:" + dtend;
    all.push_back({Utf8ToUtf16(text + "\r\nRRULE:" + rule + "\r\n"), rule, dtstart});
  }
  return all;
}

const std::vector<Series>& AllSeries() {
  // Built on first use, which is CompareAll in main, so making the rules is never part of a timed
  // pass.
  static const std::vector<Series> series = MakeSeries();
  return series;
}

// Ours: the instance starts as minute counts (wall clock in "Etc/UTC").
bool OurStarts(const Series& series, std::vector<int32_t>* starts) {
  starts->clear();
  VCalRecurrencePattern* rule = nullptr;
  if (FAILED(VCalRecurrencePattern::CreateInstance(series.text.c_str(), u"Etc/UTC", &rule))) return false;
  // Takes over the raw pointer at once, so every early return below frees it.
  OwnedPtr<VCalRecurrencePattern> held_rule(rule);
  OutlookRecurrencePattern* pattern = nullptr;
  if (FAILED(OutlookRecurrencePattern::CreateInstance(rule, &pattern))) return false;
  OwnedPtr<OutlookRecurrencePattern> held(pattern);
  DateTime after;
  if (FAILED(after.SetMinutesSince1601(static_cast<int32_t>(pattern->start_date)))) return false;
  while (starts->size() < kMaxInstances) {
    DateTime next;
    bool no_more = false;
    if (FAILED(pattern->GetNextRecurrenceInstanceAfter(&after, &next, &no_more))) return false;
    if (no_more) break;
    int32_t minutes = 0;
    if (FAILED(next.GetMinutesSince1601(&minutes))) return false;
    starts->push_back(minutes);
    after.Reset();
    // The next search begins one minute past the instance just found, so that the same one does
    // not come back: after 1000 it starts from 1001.
    if (FAILED(after.SetMinutesSince1601(minutes + 1))) return false;
  }
  return true;
}

// libical: the same starts.
bool ReferenceStarts(const Series& series, std::vector<int32_t>* starts) {
  starts->clear();
  const struct icalrecurrencetype recurrence = icalrecurrencetype_from_string(series.rrule.c_str());
  if (recurrence.freq == ICAL_NO_RECURRENCE) return false;
  icalrecur_iterator* iterator = icalrecur_iterator_new(recurrence, icaltime_from_string(series.dtstart.c_str()));
  if (iterator == nullptr) return false;
  while (starts->size() < kMaxInstances) {
    const struct icaltimetype next = icalrecur_iterator_next(iterator);
    // A null time is how libical reports that COUNT or UNTIL has ended the series.
    if (icaltime_is_null_time(next)) break;
    // Minutes since 1601-01-01, which lies 134774 days before 1970-01-01;
    // a floating time counts as UTC.
    const int64_t seconds = static_cast<int64_t>(icaltime_as_timet(next));
    // 1970-01-01 00:00 becomes 134774 * 1440 = 194074560, the same scale as GetMinutesSince1601,
    // so the lists can be compared number by number.
    starts->push_back(static_cast<int32_t>(seconds / 60 + int64_t{134774} * 1440));
  }
  icalrecur_iterator_free(iterator);
  return true;
}

// Both lists of every series must agree before anything is timed.
void CompareAll() {
  std::vector<int32_t> ours;
  std::vector<int32_t> reference;
  for (const Series& series : AllSeries()) {
    // A rule that either side refuses counts as a difference too.
    if (!OurStarts(series, &ours) || !ReferenceStarts(series, &reference) || ours != reference) {
      std::fprintf(stderr, "recurrence_bench: the instances differ for %s from %s (ours %zu, libical %zu)\n",
                   series.rrule.c_str(), series.dtstart.c_str(), ours.size(), reference.size());
      std::exit(1);
    }
  }
}

void BM_OurSeries(benchmark::State& state) {
  // Kept across all series, so its memory is reused instead of being allocated for each one. The
  // reference does the same.
  std::vector<int32_t> starts;
  for (auto _ : state) {
    for (const Series& series : AllSeries()) {
      if (!OurStarts(series, &starts)) state.SkipWithError("series refused");
      benchmark::DoNotOptimize(starts.data());
    }
  }
  // One item is one whole series, parsing included, not one instance.
  state.SetItemsProcessed(state.iterations() * kSeries);
}
BENCHMARK(BM_OurSeries)->Unit(benchmark::kMillisecond);

void BM_LibicalSeriesReference(benchmark::State& state) {
  std::vector<int32_t> starts;
  for (auto _ : state) {
    for (const Series& series : AllSeries()) {
      if (!ReferenceStarts(series, &starts)) state.SkipWithError("series refused");
      benchmark::DoNotOptimize(starts.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kSeries);
}
BENCHMARK(BM_LibicalSeriesReference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  CompareAll();
  // The names repeat those of the benchmarks registered above and must change with them.
  return RunBenchmarksAndReportGoals(
      argc, argv,
      {{"recurrence_series", BenchGoal::Kind::kRate, "BM_OurSeries", "BM_LibicalSeriesReference", 0, 1.0}});
}
