// The process-wide state behind WinTZ: its lock, the loaded tables, the
// loaded flag and the static name maps. Only the WinTZ sources use it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "utilities/core/critical_section.h"
#include "utilities/key_value_pairs.h"
#include "utilities/simple_map.h"
#include "utilities/wintz_formats.h"
#include "utilities/wintz_tables.h"

using WinTzStringTable = StringToValueMap<KeyValueStringWPair<1>, const char16_t*>;
using WinTzBlobTable = StringToValueMap<StringToByteArrayBlobPair, const BYTE*>;
using WinTzNameMap = StaticStringNoCaseToValueMap<WinTzNamePair, const char16_t*>;

// What the zone database says of one Olson id, decoded once when the tables
// load so that the conversions, which ask for it for every time they convert,
// read it directly.
struct WinTzOlsonZone {
  TZI tzi{};                // the current rule, as its exact hex text reads back
  std::u16string label;     // display label
  std::vector<BYTE> tzdef;  // TZDEFINITION blob
};

// Olson id -> its zone, hashed; ids compare exactly. The keys are views of the
// static Olson table's ids, which outlive the tables.
using WinTzOlsonZones = std::unordered_map<std::u16string_view, WinTzOlsonZone>;

struct WinTzTables {
  WinTzStringTable exact_tzi;       // exact TZI hex -> Olson id
  WinTzStringTable normalised_tzi;  // normalised TZI hex (current and yearly rules) -> Olson id
  WinTzStringTable label;           // display label -> Olson id
  WinTzOlsonZones olson_zones;      // Olson id -> TZI, display label and TZDEFINITION blob
};

// The zone of an Olson id in the loaded tables; null when it has none.
const WinTzOlsonZone* FindLoadedOlsonZone(const char16_t* olson_id);

// The index of a TZDEFINITION's rule in effect in a year: the greatest year
// not after it, the earlier rule on equal years, else the first rule.
uint16_t TzRuleInEffect(uint16_t rule_count, const TZRULE* rules, int year);

// The loaded tables; filled by WinTZ::LoadTables and read-only once loaded.
WinTzTables& LoadedWinTzTables();

// The suffix of the traces of lookups that find nothing.
inline constexpr char16_t kWinTzIgnoreSuffix[] =
    u". If you don't have any calendar sync issues, you can ignore this warning.";

// The static maps, prepared on each use (the first preparation wins).
WinTzNameMap& WindowsZoneNameMap();   // Windows key name -> Olson id
WinTzNameMap& WindowsLabelAliasMap();  // label alias -> Olson id
