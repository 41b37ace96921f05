// libFuzzer target: the zone-file reader on arbitrary bytes, and the lookups
// and yearly rules of whatever it accepts.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "platform/olson_zone.h"
#include "platform/posix_tz_rule.h"
#include "platform/zone_year_rule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OlsonZone zone;
  if (FAILED(zone.Parse(data, size))) return 0;
  for (const int64_t at : {std::numeric_limits<int64_t>::min(), int64_t{-1}, int64_t{0}, int64_t{1700000000},
                           std::numeric_limits<int64_t>::max()}) {
    zone.OffsetAt(at);
  }
  zone.ChangesBetween(UnixSecondsOfDate(2020, 1, 1), UnixSecondsOfDate(2030, 1, 1));
  TIME_ZONE_INFORMATION rule{};
  if (SUCCEEDED(GetZoneRuleForYear(zone, 2026, &rule))) ZoneRuleKeepsYear(zone, rule, 2026);
  return 0;
}
