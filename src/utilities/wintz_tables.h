// The static name tables of the Windows time zones: Windows key name -> Olson
// id (144 rows), display label alias -> Olson id, Olson id -> Windows key
// name (602 rows), and the zones the IANA database renamed. All are looked up
// without regard to case.
#pragma once

#include <cstdint>

#include "utilities/simple_map.h"

using WinTzNamePair = KeyValuePair<const char16_t*>;

inline constexpr uint32_t kWindowsZoneCount = 144;
inline constexpr uint32_t kWindowsLabelAliasCount = 1;
inline constexpr uint32_t kOlsonZoneCount = 602;

extern const WinTzNamePair kWindowsZoneToOlson[kWindowsZoneCount];
extern const WinTzNamePair kWindowsLabelAliases[kWindowsLabelAliasCount];
extern const WinTzNamePair kOlsonToWindowsZone[kOlsonZoneCount];

// Renamed zones as {current name, former name}: the Olson table lists the
// former name, and a machine or an event may give either, so a lookup by the
// current name answers as by the former one.
inline constexpr uint32_t kRenamedOlsonZoneCount = 3;
extern const WinTzNamePair kRenamedOlsonZones[kRenamedOlsonZoneCount];
