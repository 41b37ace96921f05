/*
 * Turns a recurring event held as JSON into its start times and builds the JSON of single
 * instances. Walk does the central work: it reads the series' start, lets libical step the rules
 * on wall-clock values, converts each result to seconds and drops the excluded ones. ExpandSeries
 * asks it for the first starts, while FindOccurrence decodes a key into seconds and walks just
 * that far. FindOccurrenceByStart first turns its text into such a key. Times pass between the
 * functions as seconds since 1970, with all-day dates as midnight UTC, and nothing is kept from
 * one call to the next.
 */
#include "fakes/cloud/fake_cloud_calendar_instances.h"

#include <json/json.h>
#include <libical/ical.h>

#include <cstdio>
#include <set>

#include "fakes/cloud/fake_cloud_route_support.h"

namespace fake_cloud {

namespace {

// Rules are walked at most this far, so an endless series stays cheap.
constexpr size_t kMaxSteps = 20000;
constexpr int64_t kSecondsPerDay = 86400;

// Days from 1 January 1970 to a Gregorian date. Years are counted from March, so the leap day
// falls at the end of a year, and grouped into eras of 400 years or 146097 days. For 1970-01-01
// the year becomes 1969, era 4, year_of_era 369, day_of_year 306 and day_of_era 135080; 584388 +
// 135080 - 719468 gives 0.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

bool ParseDate(const std::string& text, int64_t* seconds) {
  int year = 0;
  int month = 0;
  int day = 0;
  char tail = 0;
  // The trailing %c catches text after the day: "2024-02-01x" fills four fields instead of three
  // and is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) != 3) return false;
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  *seconds = DaysFromCivil(year, month, day) * kSecondsPerDay;
  return true;
}

std::string DateText(int64_t seconds) {
  const icaltimetype t = icaltime_from_timet_with_zone(static_cast<time_t>(seconds), 1, icaltimezone_get_utc_timezone());
  char text[16];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d", t.year, t.month, t.day);
  return text;
}

std::string KeyText(int64_t seconds, bool all_day) {
  const icaltimetype t = icaltime_from_timet_with_zone(static_cast<time_t>(seconds), 0, icaltimezone_get_utc_timezone());
  char text[24];
  if (all_day) {
    std::snprintf(text, sizeof(text), "%04d%02d%02d", t.year, t.month, t.day);
  } else {
    std::snprintf(text, sizeof(text), "%04d%02d%02dT%02d%02d%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
  }
  return text;
}

struct SeriesStart {
  bool all_day = false;
  int64_t start = 0;
  int64_t length = 0;
  std::string zone;
};

// A "date" member wins over "dateTime" and leaves *zone untouched. The outputs may be partly
// written even when the result is false.
bool ReadWhen(const Json::Value& when, const std::string& fallback_zone, bool* all_day, int64_t* seconds,
              std::string* zone) {
  if (!when.isObject()) return false;
  if (when["date"].isString()) {
    *all_day = true;
    return ParseDate(when["date"].asString(), seconds);
  }
  *all_day = false;
  *zone = when["timeZone"].isString() ? when["timeZone"].asString() : fallback_zone;
  return when["dateTime"].isString() && ParseRfc3339(when["dateTime"].asString(), *zone, seconds);
}

bool ReadSeriesStart(const Json::Value& series, SeriesStart* out) {
  int64_t end = 0;
  bool end_all_day = false;
  std::string end_zone;
  if (!ReadWhen(series["start"], std::string(), &out->all_day, &out->start, &out->zone)) return false;
  // The end is optional: when it is missing, unreadable or before the start, the length stays 0. A
  // series from 09:00 to 10:30 gets 5400.
  if (ReadWhen(series["end"], out->zone, &end_all_day, &end, &end_zone) && end >= out->start) {
    out->length = end - out->start;
  }
  return true;
}

// An empty name means UTC. libical gives null for a zone it does not know, so callers test the
// result; the zone belongs to libical and is not freed here.
icaltimezone* ZoneOf(const std::string& zone) {
  if (zone.empty() || zone == "UTC" || zone == "Etc/UTC") return icaltimezone_get_utc_timezone();
  return icaltimezone_get_builtin_timezone(zone.c_str());
}

// The wall-clock value's fields as seconds since 1970, as if it were UTC.
int64_t NaiveSeconds(const icaltimetype& value) {
  return DaysFromCivil(value.year, value.month, value.day) * kSecondsPerDay + value.hour * 3600 +
         value.minute * 60 + value.second;
}

// Seconds of a wall-clock (or date) value read in the zone. A time that the
// zone's clocks skipped reads with the offset in force before the gap (RFC
// 5545), as the clients convert it: the midnight that Sao Paulo's clocks
// jumped over on 4 November 2018 is 00:00 at UTC-3, 03:00 UTC.
int64_t SecondsOf(const icaltimetype& value, bool all_day, icaltimezone* zone) {
  if (all_day || value.is_date) return DaysFromCivil(value.year, value.month, value.day) * kSecondsPerDay;
  icaltimetype floating = value;
  // Only the fields count; a zone carried by the value must not compete with the one passed in.
  floating.zone = nullptr;
  const int64_t seconds = static_cast<int64_t>(icaltime_as_timet_with_zone(floating, zone));
  const int64_t naive = NaiveSeconds(floating);
  // The zone's offset from UTC at an instant, in seconds: 3600 where clocks show UTC+1.
  const auto offset_at = [zone](int64_t at) {
    return NaiveSeconds(icaltime_from_timet_with_zone(static_cast<time_t>(at), 0, zone)) - at;
  };
  // A wall-clock time that exists converts back to itself. A skipped one cannot, as no instant
  // ever shows it.
  if (seconds + offset_at(seconds) == naive) return seconds;
  // In a gap; zones never change their offset twice within six hours.
  return naive - offset_at(seconds - 6 * 3600);
}

// The dates of an "RDATE"/"EXDATE" line in seconds; the line's TZID, else
// the series' zone, reads local values.
void LineDates(const std::string& line, bool all_day, icaltimezone* series_zone, std::set<int64_t>* out) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return;
  const std::string parameters = line.substr(0, colon);
  icaltimezone* zone = series_zone;
  const size_t tzid = parameters.find("TZID=");
  // For "EXDATE;TZID=Europe/Paris:..." the name runs from behind "TZID=" to the next semicolon or
  // the end of the parameters. A name libical does not know leaves the series' zone in force.
  if (tzid != std::string::npos) {
    const size_t end = parameters.find(';', tzid);
    icaltimezone* named = ZoneOf(parameters.substr(tzid + 5, end == std::string::npos ? end : end - tzid - 5));
    if (named != nullptr) zone = named;
  }
  size_t start = colon + 1;
  while (start < line.size()) {
    size_t comma = line.find(',', start);
    if (comma == std::string::npos) comma = line.size();
    const std::string value = line.substr(start, comma - start);
    const icaltimetype time = icaltime_from_string(value.c_str());
    if (!icaltime_is_null_time(time)) {
      // A trailing Z marks the value as UTC and overrides the TZID. In an all-day series SecondsOf
      // ignores the time, so a date-time there stands for its date.
      const bool utc = !value.empty() && value.back() == 'Z';
      out->insert(SecondsOf(time, all_day, utc ? icaltimezone_get_utc_timezone() : zone));
    }
    start = comma + 1;
  }
}

// Starts of the series up to (and including) `until`, at most max of them.
bool Walk(const Json::Value& series, size_t max, int64_t until, SeriesStart* head, std::vector<int64_t>* out) {
  out->clear();
  if (!series["recurrence"].isArray() || !ReadSeriesStart(series, head)) return false;
  icaltimezone* zone = head->all_day ? icaltimezone_get_utc_timezone() : ZoneOf(head->zone);
  if (zone == nullptr) return false;
  icaltimetype dtstart = icaltime_from_timet_with_zone(static_cast<time_t>(head->start), head->all_day ? 1 : 0,
                                                       head->all_day ? icaltimezone_get_utc_timezone() : zone);
  // Without a zone the iterator repeats the local clock time. A weekly 09:00 in Paris stays 09:00
  // and becomes 08:00 UTC in winter and 07:00 UTC in summer once SecondsOf converts it.
  dtstart.zone = nullptr;
  // The series' own start counts even if the rule does not produce it. The set keeps starts sorted
  // and merges one that comes from several lines.
  std::set<int64_t> starts{head->start};
  std::set<int64_t> excluded;
  for (const Json::Value& item : series["recurrence"]) {
    if (!item.isString()) continue;
    const std::string line = item.asString();
    if (line.rfind("RRULE:", 0) == 0) {
      const icalrecurrencetype rule = icalrecurrencetype_from_string(line.substr(6).c_str());
      // One unreadable rule fails the whole series; libical's error state is reset so that it does
      // not linger into later calls.
      if (rule.freq == ICAL_NO_RECURRENCE) {
        icalerror_clear_errno();
        return false;
      }
      // The walk runs on wall-clock values; a UTC UNTIL (RFC 5545: the
      // last start, inclusive) becomes the zone's wall-clock time at it.
      icalrecurrencetype local_rule = rule;
      // In Paris, UNTIL=20240301T080000Z becomes 09:00 local, so a 09:00 start on that day is
      // still included. An UNTIL that is a date or carries no zone is used as it stands.
      if (!head->all_day && !icaltime_is_null_time(rule.until) && !rule.until.is_date &&
          icaltime_is_utc(rule.until)) {
        local_rule.until = icaltime_from_timet_with_zone(icaltime_as_timet_with_zone(rule.until,
                                                                                     icaltimezone_get_utc_timezone()),
                                                         0, zone);
        local_rule.until.zone = nullptr;
      }
      icalrecur_iterator* iterator = icalrecur_iterator_new(local_rule, dtstart);
      if (iterator == nullptr) return false;
      size_t taken = 0;
      for (size_t step = 0; step < kMaxSteps && taken < max; ++step) {
        const icaltimetype next = icalrecur_iterator_next(iterator);
        if (icaltime_is_null_time(next)) break;
        const int64_t seconds = SecondsOf(next, head->all_day, zone);
        // Rule results come in ascending order, so the first one past the limit ends this rule.
        if (seconds > until) break;
        starts.insert(seconds);
        ++taken;
      }
      icalrecur_iterator_free(iterator);
    } else if (line.rfind("RDATE", 0) == 0) {
      LineDates(line, head->all_day, zone, &starts);
    } else if (line.rfind("EXDATE", 0) == 0) {
      LineDates(line, head->all_day, zone, &excluded);
    }
  }
  // Exclusions apply only after the lines have been read, so an EXDATE wins over an RDATE wherever
  // it stands. The limit is tested again because the series' start and RDATE values were added
  // without it.
  for (int64_t start : starts) {
    if (out->size() >= max) break;
    if (start <= until && excluded.count(start) == 0) out->push_back(start);
  }
  return true;
}

Json::Value WhenValue(int64_t seconds, bool all_day, const std::string& zone) {
  Json::Value when(Json::objectValue);
  if (all_day) {
    when["date"] = DateText(seconds);
  } else {
    when["dateTime"] = Rfc3339(seconds);
    if (!zone.empty()) when["timeZone"] = zone;
  }
  return when;
}

}  // namespace

bool ParseRfc3339(const std::string& text, const std::string& zone, int64_t* seconds) {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                  &used) != 6) {
    return false;
  }
  size_t cursor = static_cast<size_t>(used);
  // Fractions of a second are skipped, not rounded.
  if (cursor < text.size() && text[cursor] == '.') {
    ++cursor;
    while (cursor < text.size() && text[cursor] >= '0' && text[cursor] <= '9') ++cursor;
  }
  const int64_t wall = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  const std::string tail = text.substr(cursor);
  if (tail == "Z" || tail == "z") {
    *seconds = wall;
    return true;
  }
  int offset_hours = 0;
  int offset_minutes = 0;
  char sign = 0;
  if (std::sscanf(tail.c_str(), "%c%2d:%2d", &sign, &offset_hours, &offset_minutes) == 3 &&
      (sign == '+' || sign == '-')) {
    // The offset is how far local time runs ahead of UTC, so it is taken off: 09:00 at +02:00 is
    // 07:00 UTC.
    const int64_t offset = offset_hours * 3600 + offset_minutes * 60;
    *seconds = sign == '+' ? wall - offset : wall + offset;
    return true;
  }
  // Text that is neither Z nor an offset is refused; only a bare date-time goes on to be read in
  // the zone.
  if (!tail.empty()) return false;
  icaltimezone* local = ZoneOf(zone);
  if (local == nullptr) return false;
  icaltimetype value = icaltime_null_time();
  value.year = year;
  value.month = month;
  value.day = day;
  value.hour = hour;
  value.minute = minute;
  value.second = second;
  *seconds = SecondsOf(value, false, local);
  return true;
}

bool ExpandSeries(const Json::Value& series, size_t max, std::vector<Occurrence>* out) {
  out->clear();
  SeriesStart head;
  std::vector<int64_t> starts;
  if (!Walk(series, max, INT64_MAX, &head, &starts)) return false;
  for (int64_t start : starts) out->push_back({KeyText(start, head.all_day), start, head.all_day});
  return true;
}

bool FindOccurrence(const Json::Value& series, const std::string& key, Occurrence* out) {
  int64_t wanted = 0;
  if (key.size() == 8) {
    if (!ParseDate(key.substr(0, 4) + "-" + key.substr(4, 2) + "-" + key.substr(6, 2), &wanted)) return false;
  } else if (key.size() == 16 && key[8] == 'T' && key[15] == 'Z') {
    const std::string text = key.substr(0, 4) + "-" + key.substr(4, 2) + "-" + key.substr(6, 2) + "T" +
                             key.substr(9, 2) + ":" + key.substr(11, 2) + ":" + key.substr(13, 2) + "Z";
    if (!ParseRfc3339(text, std::string(), &wanted)) return false;
  } else {
    return false;
  }
  SeriesStart head;
  std::vector<int64_t> starts;
  // Walking up to the wanted second means that, if it is a start, it must be the last one
  // returned.
  if (!Walk(series, kMaxSteps, wanted, &head, &starts)) return false;
  // Comparing keys also refuses one of the wrong kind: "20240201" does not name a timed occurrence
  // at midnight UTC, whose key is "20240201T000000Z".
  if (starts.empty() || starts.back() != wanted || KeyText(wanted, head.all_day) != key) return false;
  *out = {key, wanted, head.all_day};
  return true;
}

bool FindOccurrenceByStart(const Json::Value& series, const std::string& original_start, Occurrence* out) {
  SeriesStart head;
  if (!ReadSeriesStart(series, &head)) return false;
  int64_t wanted = 0;
  // Ten characters can only be a date. Other text becomes seconds and then a key, so
  // "2024-02-01T10:00:00+02:00" looks up "20240201T080000Z" in a timed series.
  const bool parsed = original_start.size() == 10 ? ParseDate(original_start, &wanted)
                                                  : ParseRfc3339(original_start, head.zone, &wanted);
  return parsed && FindOccurrence(series, KeyText(wanted, head.all_day), out);
}

Json::Value InstanceValue(const Json::Value& series, const std::string& series_id, const Occurrence& occurrence) {
  SeriesStart head;
  // The result is not tested: the series is expected to be the readable one the occurrence was
  // found in.
  ReadSeriesStart(series, &head);
  Json::Value value = series;
  value.removeMember("recurrence");
  value.removeMember("etag");
  value.removeMember("updated");
  value["id"] = series_id + "_" + occurrence.key;
  value["recurringEventId"] = series_id;
  value["originalStartTime"] = WhenValue(occurrence.start, occurrence.all_day, head.zone);
  value["start"] = WhenValue(occurrence.start, occurrence.all_day, head.zone);
  // The length is elapsed seconds. An all-day occurrence on 2024-02-08 with length 86400 ends on
  // 2024-02-09, the day after its last.
  value["end"] = WhenValue(occurrence.start + head.length, occurrence.all_day, head.zone);
  return value;
}

}  // namespace fake_cloud
