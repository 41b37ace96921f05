// The static name tables of the Windows time zones: Windows key name -> Olson
// id (144 rows), display label alias -> Olson id, and Olson id -> Windows key
// name (602 rows). All are looked up without regard to case.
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
