// The occurrences of a recurring event of the fake calendar API, expanded
// the way the service does: the series' start (a UTC or zoned dateTime with
// its timeZone, or an all-day date) is the DTSTART in the series' zone, every
// "RRULE" and "RDATE" line of its recurrence adds starts, "EXDATE" lines take
// starts away. libical walks the rules. An occurrence is named by its
// instance id "<series id>_<UTC basic time>" ("_<date>" for all-day series).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Json {
class Value;
}  // namespace Json

namespace fake_cloud {

struct Occurrence {
  std::string key;        // "20240201T090000Z", or "20240201" for a date
  int64_t start = 0;      // seconds since 1970 (midnight UTC for a date)
  bool all_day = false;
};

// Starts of the series in order, at most max of them; false when the
// series has no recurrence or a start the fake cannot read.
bool ExpandSeries(const Json::Value& series, size_t max, std::vector<Occurrence>* out);
// The occurrence whose key is given (walks the rules up to it).
bool FindOccurrence(const Json::Value& series, const std::string& key, Occurrence* out);
// The occurrence whose start is the RFC 3339 text ("...Z", an offset, or a
// date for an all-day series).
bool FindOccurrenceByStart(const Json::Value& series, const std::string& original_start, Occurrence* out);

// The instance as the service hands it out: the series' members without
// its recurrence, moved to the occurrence (the series' length kept), with
// id, recurringEventId and originalStartTime.
Json::Value InstanceValue(const Json::Value& series, const std::string& series_id, const Occurrence& occurrence);

// Seconds since 1970 of an RFC 3339 date-time ("Z" or an offset; without
// either it is read in the zone, UTC when the zone is empty); false when
// it does not parse.
bool ParseRfc3339(const std::string& text, const std::string& zone, int64_t* seconds);

}  // namespace fake_cloud
