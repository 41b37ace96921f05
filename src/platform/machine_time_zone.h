// The machine's own time zone: the TZ setting when there is one (":Area/City",
// "Area/City", a path to a file of the system's zone folder, or a POSIX rule
// such as "EST5EDT,M3.2.0,M11.1.0"; an empty TZ means UTC), otherwise the zone that /etc/localtime links to, or the one
// /etc/timezone names, or the zone file /etc/localtime itself.
#pragma once

#include <string>
#include <string_view>

#include "platform/hresult.h"
#include "platform/time_zone_information.h"

struct MachineTimeZone {
  std::string olson_id;        // empty when the zone has no Olson name
  TIME_ZONE_INFORMATION rule;  // the zone's rule in the current UTC year
};

// E_FAIL when no zone can be read.
HRESULT GetMachineTimeZone(MachineTimeZone* zone);

// Replaces the TZ setting the machine's zone is read from (tests); null goes
// back to the process environment.
void SetMachineTimeZoneForTesting(const char* tz_setting);
