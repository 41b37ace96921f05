// The process-wide state behind WinTZ: its lock, the six loaded tables, the
// loaded flag and the static name maps. Only the WinTZ sources use it.
#pragma once

#include <cstdint>

#include "utilities/core/critical_section.h"
#include "utilities/key_value_pairs.h"
#include "utilities/simple_map.h"
#include "utilities/wintz_tables.h"

using WinTzStringTable = StringToValueMap<KeyValueStringWPair<1>, const char16_t*>;
using WinTzBlobTable = StringToValueMap<StringToByteArrayBlobPair, const BYTE*>;
using WinTzNameMap = StaticStringNoCaseToValueMap<WinTzNamePair, const char16_t*>;

struct WinTzTables {
  WinTzStringTable exact_tzi;       // exact TZI hex -> Olson id
  WinTzStringTable normalised_tzi;  // normalised TZI hex (current and yearly rules) -> Olson id
  WinTzStringTable label;           // display label -> Olson id
  WinTzStringTable olson_tzi;       // Olson id -> exact TZI hex
  WinTzBlobTable olson_tzdef;       // Olson id -> TZDEFINITION blob
  WinTzStringTable olson_label;     // Olson id -> display label
};

// The loaded tables; filled by WinTZ::LoadTables and read-only once loaded.
WinTzTables& LoadedWinTzTables();

// The suffix of the traces of lookups that find nothing.
inline constexpr char16_t kWinTzIgnoreSuffix[] =
    u". If you don't have any calendar sync issues, you can ignore this warning.";

// The static maps, prepared on each use (the first preparation wins).
WinTzNameMap& WindowsZoneNameMap();   // Windows key name -> Olson id
WinTzNameMap& WindowsLabelAliasMap();  // label alias -> Olson id
