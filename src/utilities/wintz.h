// Translation between the ways Windows and Outlook describe a time zone (key
// name, display label, 48-byte TZI, TZDEFINITION blob) and Olson ids, and the
// conversion of times between UTC and an Olson zone's wall-clock time.
//
// The knowledge comes from two static name tables and from the Windows zone
// database (see windows_zone_source.h), read once on first use into lookup
// tables under one process-wide lock; what an Olson id maps to is hashed and
// kept decoded, since every time conversion asks for it. "Try" functions answer S_FALSE when
// nothing matches. Out strings are task-memory strings the caller frees;
// out-parameters are cleared first.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "platform/system_time.h"
#include "platform/time_zone_information.h"
#include "utilities/wintz_formats.h"

class ByteBuffer;

class WinTZ {
 public:
  // Lookups.
  static HRESULT TryGetOlsonIDFromLabel(const char16_t* label, char16_t** olson_id);
  static HRESULT TryGetOlsonIDFromTzi(const TZI* tzi, char16_t** olson_id);
  // E_INVALIDARG below 10 bytes; errors of parsing the blob.
  static HRESULT TryGetOlsonIDFromTzDef(const BYTE* tzdef, uint32_t size, char16_t** olson_id);
  // By Windows key name, in the static table only.
  static HRESULT TryGetOlsonID(const char16_t* key_name, char16_t** olson_id);
  // The machine's zone; olson_id may be null.
  static HRESULT TryGetCurrentOlsonId(char16_t** olson_id);
  static HRESULT TryGetOutlookTZI(const char16_t* olson_id, TZI* tzi);
  // The blob with the rule in effect this year flagged (and, with recurrence,
  // flagged as the recurrence's rule too); free it with delete[].
  static HRESULT TryGetOutlookTZDefinition(bool recurrence, const char16_t* olson_id, BYTE** tzdef,
                                           uint32_t* size);
  static HRESULT TryGetWindowsLabel(const char16_t* olson_id, char16_t** label);
  // Whether the id is a row of the static Olson table, without regard to case.
  static HRESULT IsValidOlsonId(const char16_t* id, bool* valid);

  // Conversions by the rule the zone's definition holds for the year of the
  // time converted (its yearly rules; the first before them, the last after
  // them); an empty id leaves the time unchanged, an id without zone data
  // gives E_FAIL.
  static HRESULT ConvertFromUTC(const char16_t* olson_id, FILETIME* local, const FILETIME& utc);
  static HRESULT ConvertToUTC(const char16_t* olson_id, FILETIME* utc, const FILETIME& local);
  // The same by a TZDEFINITION blob's own rules, such as an appointment
  // stores; E_INVALIDARG for a null blob or out-parameter, the blob's parse
  // errors, E_FAIL for a blob without rules.
  static HRESULT ConvertFromUTCByDefinition(const BYTE* tzdef, uint32_t size, FILETIME* local, const FILETIME& utc);
  static HRESULT ConvertToUTCByDefinition(const BYTE* tzdef, uint32_t size, FILETIME* utc, const FILETIME& local);

  // Building blocks.
  static HRESULT LoadTables();
  // One zone of the database: S_FALSE when its key does not exist.
  static HRESULT TryGetTZI(const char16_t* key_name, char16_t** label, TZI* tzi, BYTE** tzdef, uint32_t* size);
  // 96 upper-case hex digits and a terminator.
  static HRESULT TZIToHexString(const TZI* tzi, bool normalise, char16_t hex[97]);
  static HRESULT StringToTzi(const char16_t* hex, TZI* tzi);
  static HRESULT ToSystemTZI(const TZI* tzi, TIME_ZONE_INFORMATION* system_tzi);
  static HRESULT ConvertSystemTziToTzi(const TIME_ZONE_INFORMATION* system_tzi, TZI* tzi);
  static HRESULT ConvertTZRuleToTzi(const TZRULE* rule, TZI* tzi);
  // key_name is a task-memory string; first_rule points into the blob.
  static HRESULT ParseTzdefByteArray(const BYTE* tzdef, uint32_t size, char16_t** key_name, uint16_t* rule_count,
                                     const TZRULE** first_rule);
  static HRESULT InitializeTZDef(const char16_t* key_name, int32_t rule_count, ByteBuffer* buffer);
  static HRESULT ConvertRegTZIArrayToTZDefinitionByteArray(const REG_TZI_FORMAT* rules, uint32_t byte_count,
                                                           uint16_t first_year, const char16_t* key_name,
                                                           BYTE** tzdef, uint32_t* size);
  static HRESULT ConvertTZRulesToTZDefinitionByteArray(bool recurrence, uint16_t rule_count, const TZRULE* rules,
                                                       const char16_t* key_name, BYTE** tzdef, uint32_t* size);
  static HRESULT AddDynamicDstInfoToTziTable(const char16_t* olson_id, const BYTE* tzdef, uint32_t size);
  static HRESULT TryGetOlsonIdFromWindowsLabel(const char16_t* label, char16_t** candidate);
  static HRESULT GetTZIDescriptiveString(const TZI* tzi, char16_t** text);
  static HRESULT GetTZDefinitionDescriptiveString(const BYTE* tzdef, uint32_t size, char16_t** text);

  // Forgets the loaded tables so that the next lookup reads the zone source
  // again (tests that install a source of their own).
  static void UnloadTablesForTesting();
};
