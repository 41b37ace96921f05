// Reading the Windows zone database into the loaded tables.
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/win_format.h"

#include "utilities/core/byte_buffer.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"
#include "utilities/windows_zone_source.h"
#include "utilities/wintz.h"
#include "utilities/wintz_state.h"

namespace {

constexpr char16_t kDynamicDstSubkey[] = u"\\Dynamic DST";
// The registry reads "Display" into 256 characters with its terminator.
constexpr size_t kMaxDisplayLength = 255;
// A TZDEFINITION blob counts its rules in 16 bits.
constexpr DWORD kMaxYearlyRules = 0xFFFF;

// Held while the tables are filled or replaced; FindLoadedOlsonZone and LoadedWinTzTables do not
// take it.
CriticalSection g_wintz_lock;
// Set only once g_tables is completely filled, so a thread that reads true here may use the tables
// without the lock.
std::atomic<bool> g_loaded{false};
std::unique_ptr<WinTzTables> g_tables = std::make_unique<WinTzTables>();

WinTzNameMap g_windows_zone_map;
WinTzNameMap g_label_alias_map;

// The registry rule of a binary value of exactly 44 bytes.
HRESULT ReadRule(const WindowsZoneKey& key, const char16_t* name, REG_TZI_FORMAT* rule) {
  const WindowsZoneValue* value = key.Find(name);
  if (value == nullptr) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // The exact size is what lets the memcpy below fill the whole structure and read nothing past
  // the value.
  if (value->type != RegistryValueType::kBinary || value->bytes.size() != sizeof(REG_TZI_FORMAT)) return E_FAIL;
  std::memcpy(rule, value->bytes.data(), sizeof(REG_TZI_FORMAT));
  return S_OK;
}

// Unlike ReadRule, a missing value and one of the wrong type both give E_FAIL.
HRESULT ReadDword(const WindowsZoneKey& key, const char16_t* name, DWORD* number) {
  const WindowsZoneValue* value = key.Find(name);
  if (value == nullptr || value->type != RegistryValueType::kDword) return E_FAIL;
  *number = value->number;
  return S_OK;
}

// Copied member by member because the layouts differ: TZI has a year word before each date, so
// StandardDate sits at offset 14 there and at 12 in the registry rule. Both year words stay zero.
TZI TziOfRule(const REG_TZI_FORMAT& rule) {
  TZI tzi{};
  tzi.Bias = rule.Bias;
  tzi.StandardBias = rule.StandardBias;
  tzi.DaylightBias = rule.DaylightBias;
  tzi.StandardDate = rule.StandardDate;
  tzi.DaylightDate = rule.DaylightDate;
  return tzi;
}

// Step 3 of the load for one row of the key table.
HRESULT LoadZone(const WinTzNamePair& row, WinTzTables* tables, WinTzStringTable* key_to_hex,
                 WinTzStringTable* key_to_label, WinTzBlobTable* key_to_tzdef) {
  FRAME_BEGIN("WinTZ::LoadTables", TRACE_CAT_PARSER);
  CoTaskMemStringW label;
  TZI tzi{};
  ScopedArray<BYTE> tzdef;
  uint32_t tzdef_size = 0;
  const HRESULT hr = WinTZ::TryGetTZI(row.key, label.Receive(), &tzi, tzdef.Receive(), &tzdef_size);
  // The error is traced but not handed to the frame, so one unreadable zone is left out and the
  // load goes on with the next row.
  if (FAILED(hr)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Failed to get Windows timezone info for %s", row.key);
    FRAME_RETURN();
  }
  if (hr == S_FALSE) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Windows timezone info missing for %s%s", row.key, kWinTzIgnoreSuffix);
    FRAME_RETURN();
  }
  // 48 bytes at two digits each make 96 characters, plus the terminator.
  char16_t exact[97];
  char16_t normalised[97];
  FRAME_CHECK_HR(WinTZ::TZIToHexString(&tzi, false, exact));
  FRAME_CHECK_HR(WinTZ::TZIToHexString(&tzi, true, normalised));
  FRAME_CHECK_HR(tables->exact_tzi.TryAddKeyValuePair(exact, row.value));
  FRAME_CHECK_HR(tables->normalised_tzi.TryAddKeyValuePair(normalised, row.value));
  const HRESULT added = tables->label.TryAddKeyValuePair(label.get(), row.value);
  FRAME_CHECK_HR(added);
  // S_FALSE means an earlier row already owns this label. That mapping stays, and the lookup below
  // only fetches it for the trace message.
  if (added == S_FALSE) {
    const char16_t* mapped = nullptr;
    FRAME_CHECK_HR(tables->label.TryGetValue(label.get(), &mapped));
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Trying to map Windows timezone label %s to %s, but it's already mapped to %s",
                label.get(), row.value, mapped);
  }
  // These three tables are keyed by Windows key name and live only as long as the load;
  // FillOlsonTables joins them with the Olson rows. A zone that was skipped above has no entry in
  // them.
  FRAME_CHECK_HR(key_to_hex->TryAddKeyValuePair(row.key, exact));
  FRAME_CHECK_HR(key_to_label->TryAddKeyValuePair(row.key, label.get()));
  FRAME_CHECK_HR(key_to_tzdef->TryAddKeyValuePair(row.key, tzdef.get(), tzdef_size));
  FRAME_CHECK_HR(WinTZ::AddDynamicDstInfoToTziTable(row.value, tzdef.get(), tzdef_size));
  // Sets the result to plain success, as the adds above may answer S_FALSE for a duplicate.
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Adds an Olson id's zone unless the id already has one (the earlier row wins).
HRESULT AddOlsonZone(WinTzOlsonZones* zones, const char16_t* olson_id, const TZI& tzi, const char16_t* label,
                     const BYTE* tzdef, uint32_t tzdef_size) {
  // The containers report lack of memory by throwing, while the callers expect an HRESULT.
  try {
    const auto [at, added] = zones->try_emplace(std::u16string_view(olson_id));
    if (!added) return S_FALSE;
    at->second.tzi = tzi;
    at->second.label = label;
    at->second.tzdef.assign(tzdef, tzdef + tzdef_size);
  } catch (const std::bad_alloc&) {
    // The entry may already be in the map with only part of its data. LoadTables discards all the
    // tables on failure, so no lookup finds it after a failed load.
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Step 4: the Olson table for the rows whose Windows zone was found.
HRESULT FillOlsonTables(WinTzTables* tables, WinTzStringTable& key_to_hex, WinTzStringTable& key_to_label,
                        WinTzBlobTable& key_to_tzdef) {
  FRAME_BEGIN("WinTZ::LoadTables", TRACE_CAT_PARSER);
  for (const WinTzNamePair& row : kOlsonToWindowsZone) {
    const char16_t* hex = nullptr;
    const HRESULT found = key_to_hex.TryGetValue(row.value, &hex);
    FRAME_CHECK_HR(found);
    // The Windows zone was not loaded, so this Olson id gets no entry, and a conversion that asks
    // for it fails with E_FAIL.
    if (found == S_FALSE) continue;
    const char16_t* label = nullptr;
    const BYTE* tzdef = nullptr;
    uint32_t tzdef_size = 0;
    // A key found in key_to_hex is in the other two tables as well, because LoadZone adds to all
    // three or fails the load.
    FRAME_CHECK_HR(key_to_label.TryGetValue(row.value, &label));
    FRAME_CHECK_HR(key_to_tzdef.TryGetValue(row.value, &tzdef, &tzdef_size));
    // Decoded here once rather than on every lookup.
    TZI tzi{};
    FRAME_CHECK_HR(WinTZ::StringToTzi(hex, &tzi));
    FRAME_CHECK_HR(AddOlsonZone(&tables->olson_zones, row.key, tzi, label, tzdef, tzdef_size));
  }
  // A renamed zone answers by its current name as by its former one.
  for (const WinTzNamePair& renamed : kRenamedOlsonZones) {
    // This pass must follow the one above, which creates the entries of the former names. An id
    // that already has its own entry keeps it.
    const auto former = tables->olson_zones.find(std::u16string_view(renamed.value));
    if (former == tables->olson_zones.end()) continue;
    // A copy, so that the arguments below do not point into the map while it is being added to.
    const WinTzOlsonZone zone = former->second;
    FRAME_CHECK_HR(AddOlsonZone(&tables->olson_zones, renamed.key, zone.tzi, zone.label.c_str(), zone.tzdef.data(),
                                static_cast<uint32_t>(zone.tzdef.size())));
  }
  FRAME_RETURN();
}

}  // namespace

WinTzTables& LoadedWinTzTables() { return *g_tables; }

// Call LoadTables first, and check that it succeeded. The pointer leads into the current tables
// and is valid only until they are replaced.
const WinTzOlsonZone* FindLoadedOlsonZone(const char16_t* olson_id) {
  const WinTzOlsonZones& zones = g_tables->olson_zones;
  const auto found = zones.find(std::u16string_view(olson_id));
  return found == zones.end() ? nullptr : &found->second;
}

// Filled from a static name table and not from the zone source, so unloading the tables leaves
// this map as it is.
WinTzNameMap& WindowsZoneNameMap() {
  g_windows_zone_map.InitIfNeeded(kWindowsZoneToOlson, kWindowsZoneCount);
  return g_windows_zone_map;
}

WinTzNameMap& WindowsLabelAliasMap() {
  g_label_alias_map.InitIfNeeded(kWindowsLabelAliases, kWindowsLabelAliasCount);
  return g_label_alias_map;
}

// Each conversion by Olson id comes through here, so the loaded case returns without taking the
// lock.
HRESULT WinTZ::LoadTables() {
  FRAME_BEGIN("WinTZ::LoadTables", TRACE_CAT_PARSER);
  if (g_loaded.load(std::memory_order_acquire)) FRAME_RETURN();
  CriticalSectionLock lock(g_wintz_lock);
  // Another thread may have finished the load while this one waited for the lock.
  if (g_loaded.load(std::memory_order_acquire)) FRAME_RETURN();
  // Called for their effect: both name maps are initialised here under the lock.
  WindowsZoneNameMap();
  WindowsLabelAliasMap();
  WinTzStringTable key_to_hex;
  WinTzStringTable key_to_label;
  WinTzBlobTable key_to_tzdef;
  HRESULT hr = S_OK;
  for (const WinTzNamePair& row : kWindowsZoneToOlson) {
    hr = LoadZone(row, g_tables.get(), &key_to_hex, &key_to_label, &key_to_tzdef);
    // An error that LoadZone does return ends the load; zones that are missing or unreadable do
    // not get this far.
    if (FAILED(hr)) break;
  }
  if (SUCCEEDED(hr)) hr = FillOlsonTables(g_tables.get(), key_to_hex, key_to_label, key_to_tzdef);
  if (FAILED(hr)) {
    // The next call starts again from empty tables.
    g_tables = std::make_unique<WinTzTables>();
    // g_loaded is still false, so the error is not remembered and the next call reads the source
    // again.
    FRAME_FAIL(hr);
  }
  // Must stay the last step: the release store publishes the finished tables to threads that pass
  // the check without the lock.
  g_loaded.store(true, std::memory_order_release);
  FRAME_RETURN();
}

// Pointers and references taken from the old tables are invalid afterwards.
void WinTZ::UnloadTablesForTesting() {
  CriticalSectionLock lock(g_wintz_lock);
  g_loaded.store(false, std::memory_order_release);
  g_tables = std::make_unique<WinTzTables>();
}

// Reads the zone's key, then its optional subkey, and builds the blob from the yearly rules or
// from the single current one. Results are kept in local holders and handed over only after the
// last step that can fail, so on an error the out-parameters stay cleared and nothing leaks.
HRESULT WinTZ::TryGetTZI(const char16_t* key_name, char16_t** label, TZI* tzi, BYTE** tzdef, uint32_t* size) {
  FRAME_BEGIN("WinTZ::TryGetTZI", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(key_name != nullptr && label != nullptr && tzi != nullptr && tzdef != nullptr && size != nullptr);
  *label = nullptr;
  *tzi = TZI{};
  *tzdef = nullptr;
  *size = 0;
  WindowsZoneSource* source = GetWindowsZoneSource();
  WindowsZoneKey zone;
  const HRESULT opened = source->OpenKey(key_name, &zone);
  FRAME_CHECK_HR(opened);
  if (opened == S_FALSE) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  REG_TZI_FORMAT current{};
  FRAME_CHECK_HR(ReadRule(zone, u"TZI", &current));
  const WindowsZoneValue* display = zone.Find(u"Display");
  if (display == nullptr) FRAME_FAIL(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // The text is copied below as a terminated string, so an embedded null would silently cut it
  // short.
  if (display->type != RegistryValueType::kString || display->text.size() > kMaxDisplayLength ||
      display->text.find(u'\0') != std::u16string::npos) {
    FRAME_FAIL(E_FAIL);
  }
  CoTaskMemStringW display_text;
  FRAME_CHECK_HR(display_text.Assign(display->text.c_str()));

  // For example, "Pacific Standard Time" becomes "Pacific Standard Time\Dynamic DST".
  std::u16string dynamic_path(key_name);
  dynamic_path += kDynamicDstSubkey;
  WindowsZoneKey dynamic;
  const HRESULT has_dynamic = source->OpenKey(dynamic_path, &dynamic);
  FRAME_CHECK_HR(has_dynamic);
  ScopedArray<BYTE> blob;
  uint32_t blob_size = 0;
  if (has_dynamic == S_FALSE) {
    // First year 0 marks a definition without yearly rules.
    FRAME_CHECK_HR(ConvertRegTZIArrayToTZDefinitionByteArray(&current, sizeof(current), 0, key_name, blob.Receive(),
                                                             &blob_size));
  } else {
    DWORD first = 0;
    DWORD last = 0;
    FRAME_CHECK_HR(ReadDword(dynamic, u"FirstEntry", &first));
    FRAME_CHECK_HR(ReadDword(dynamic, u"LastEntry", &last));
    // The first test keeps the unsigned subtraction from wrapping. The second limits the count to
    // what 16 bits hold: 0 to 65535 would be 65536 rules, and its difference of 65535 is refused.
    // The third lets the year fit the uint16_t cast below.
    if (last < first || last - first >= kMaxYearlyRules || last > 0xFFFF) FRAME_FAIL(E_FAIL);
    std::unique_ptr<REG_TZI_FORMAT[]> rules(new (std::nothrow) REG_TZI_FORMAT[last - first + 1]);
    if (!rules) FRAME_FAIL(E_OUTOFMEMORY);
    // Entries 2006 to 2008 read the values "2006", "2007" and "2008" into rules 0 to 2, 132 bytes
    // in all. A year missing in between fails the whole zone.
    for (DWORD year = first; year <= last; ++year) {
      std::u16string name;
      FormatWide(&name, u"%u", year);
      FRAME_CHECK_HR(ReadRule(dynamic, name.c_str(), &rules[year - first]));
    }
    FRAME_CHECK_HR(ConvertRegTZIArrayToTZDefinitionByteArray(
        rules.get(), (last - first + 1) * static_cast<uint32_t>(sizeof(REG_TZI_FORMAT)), static_cast<uint16_t>(first),
        key_name, blob.Receive(), &blob_size));
  }
  *label = display_text.Detach();
  *tzi = TziOfRule(current);
  *size = blob_size;
  *tzdef = blob.Detach();
  FRAME_RETURN();
}
