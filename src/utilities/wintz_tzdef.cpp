// TZDEFINITION blobs: parsing, building from registry rules, rewriting with
// the flags of the rule in effect, and the normalised TZIs of their rules.
#include <cstring>

#include "platform/system_time.h"
#include "utilities/core/byte_buffer.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"
#include "utilities/wintz.h"
#include "utilities/wintz_state.h"

namespace {

// Header: versions (2 bytes), header byte count, flags, key name length, the
// key name, rule count.
constexpr uint32_t kHeaderFixedBytes = 10;
// Four 16-bit units come before the name. The rule count comes after it, so for a name of n
// characters the count is at 8 + 2n and the rules start at 10 + 2n.
constexpr uint32_t kKeyNameOffset = 8;
// The header byte count (6 + 2 x length) must fit in 16 bits.
constexpr size_t kMaxKeyNameLength = (0xFFFF - 6) / 2;

// Reads byte by byte, low byte first, so it works at odd addresses and whatever the byte order of
// the machine.
uint16_t ReadUInt16(const BYTE* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

}  // namespace

// The index of the rule in effect in a year: the greatest year not after
// it, the earlier rule on equal years, else the first rule.
uint16_t TzRuleInEffect(uint16_t rule_count, const TZRULE* rules, int year) {
  // Index 0 is also the answer when every rule starts after the year, and when there are no rules
  // at all, so a caller with a count of zero must not use it as an index. For rule years 2006,
  // 2007 and 2010, the year 2009 gives 1 and 2005 gives 0.
  uint16_t chosen = 0;
  bool found = false;
  for (uint16_t i = 0; i < rule_count; ++i) {
    const int rule_year = rules[i].Year;
    if (rule_year > year) continue;
    // The strict comparison keeps the earlier of two rules with equal years. The whole list is
    // scanned, so the rules need not be sorted.
    if (!found || rule_year > rules[chosen].Year) {
      chosen = i;
      found = true;
    }
  }
  return chosen;
}

// Checks the sizes step by step, each length being read only once the bytes holding it are known
// to be there. *key_name is a new string that the caller owns, while *first_rule points into tzdef
// and is valid only as long as the blob is. The outputs are set together at the end, so a failure
// leaves them null and zero.
HRESULT WinTZ::ParseTzdefByteArray(const BYTE* tzdef, uint32_t size, char16_t** key_name, uint16_t* rule_count,
                                   const TZRULE** first_rule) {
  FRAME_BEGIN("WinTZ::ParseTzdefByteArray", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(tzdef != nullptr && key_name != nullptr && rule_count != nullptr && first_rule != nullptr);
  *key_name = nullptr;
  *rule_count = 0;
  *first_rule = nullptr;
  if (size < kHeaderFixedBytes) FRAME_FAIL(E_UNEXPECTED);
  const uint32_t key_length = ReadUInt16(tzdef + 6);
  // Computed in 64 bits so that no length or count can wrap the sum. A key name of 21 characters
  // gives 10 + 42 = 52, with the rule count at offset 50.
  const uint64_t header_size = kHeaderFixedBytes + 2ull * key_length;
  if (size < header_size) FRAME_FAIL(E_UNEXPECTED);
  const uint16_t count = ReadUInt16(tzdef + kKeyNameOffset + 2 * key_length);
  // Bytes after the last rule are accepted; only a blob too short for its count is refused.
  if (size < header_size + static_cast<uint64_t>(sizeof(TZRULE)) * count) FRAME_FAIL(E_UNEXPECTED);
  // Copying the bytes first avoids reading 16-bit characters through a possibly misaligned
  // pointer, and gives the name the terminator that the blob lacks.
  std::u16string key(key_length, u'\0');
  std::memcpy(key.data(), tzdef + kKeyNameOffset, 2ull * key_length);
  CoTaskMemStringW name;
  FRAME_CHECK_HR(name.AssignN(key.c_str(), key_length));
  // Makes an empty name an empty string, so that callers can pass the name on without a null test.
  if (name.IsNull()) FRAME_CHECK_HR(name.AppendChar(u'\0'));
  *key_name = name.Detach();
  *rule_count = count;
  *first_rule = reinterpret_cast<const TZRULE*>(tzdef + header_size);
  FRAME_RETURN();
}

// Writes the header only. The caller must then append exactly rule_count rules, because the count
// is already in the header and the parser measures the blob by it.
HRESULT WinTZ::InitializeTZDef(const char16_t* key_name, int32_t rule_count, ByteBuffer* buffer) {
  FRAME_BEGIN("WinTZ::InitializeTZDef", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(key_name != nullptr && buffer != nullptr && rule_count >= 0 && rule_count <= 0xFFFF);
  const size_t key_length = WideLength(key_name);
  // The longest name is 32764 characters, for which the header byte count is 6 + 65528 = 65534.
  FRAME_CHECK_ARG(key_length <= kMaxKeyNameLength);
  if (rule_count == 0) TRACE_FRAME(TRACE_LEVEL_WARNING, u"Timezone %s has no rules", key_name);
  // Start from an empty buffer with room for the whole blob.
  BYTE* old = nullptr;
  uint32_t old_size = 0;
  // Detaching hands over the old array, which is then ours to free.
  buffer->Detach(&old, &old_size);
  delete[] old;
  FRAME_CHECK_HR(buffer->Reserve(static_cast<uint32_t>(kHeaderFixedBytes + 2 * key_length +
                                                       sizeof(TZRULE) * static_cast<uint32_t>(rule_count))));
  FRAME_CHECK_HR(buffer->AppendUInt8(kTzDefinitionMajorVersion));
  FRAME_CHECK_HR(buffer->AppendUInt8(kTzDefinitionMinorVersion));
  // Counts what follows this field in the header: flags, key name length and rule count at 2 bytes
  // each, and the name. The versions and the field itself are left out.
  FRAME_CHECK_HR(buffer->AppendUInt16(static_cast<uint16_t>(6 + 2 * key_length)));
  FRAME_CHECK_HR(buffer->AppendUInt16(kTzDefinitionFlagValidKeyName));
  FRAME_CHECK_HR(buffer->AppendUInt16(static_cast<uint16_t>(key_length)));
  // The name has no terminator in the blob; the parser expects the rule count straight after the
  // last character.
  FRAME_CHECK_HR(buffer->AppendWideString(key_name, false));
  FRAME_CHECK_HR(buffer->AppendUInt16(static_cast<uint16_t>(rule_count)));
  FRAME_RETURN();
}

// Turns consecutive yearly rows into rules, row i standing for first_year + i: eleven rows from
// 2000 on cover 2000 to 2010. On success the caller owns the detached array.
HRESULT WinTZ::ConvertRegTZIArrayToTZDefinitionByteArray(const REG_TZI_FORMAT* rules, uint32_t byte_count,
                                                         uint16_t first_year, const char16_t* key_name, BYTE** tzdef,
                                                         uint32_t* size) {
  FRAME_BEGIN("WinTZ::ConvertRegTZIArrayToTZDefinitionByteArray", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(tzdef != nullptr && size != nullptr);
  *tzdef = nullptr;
  *size = 0;
  FRAME_CHECK_ARG(rules != nullptr && key_name != nullptr && byte_count % sizeof(REG_TZI_FORMAT) == 0);
  const uint32_t count = byte_count / static_cast<uint32_t>(sizeof(REG_TZI_FORMAT));
  // Both the count and the last year must fit in 16 bits. A count of zero is let through
  // separately, because with a first year of 0 the unsigned subtraction would wrap.
  FRAME_CHECK_ARG(count <= 0xFFFF && (count == 0 || first_year + count - 1 <= 0xFFFF));
  ByteBuffer buffer;
  FRAME_CHECK_HR(InitializeTZDef(key_name, static_cast<int32_t>(count), &buffer));
  for (uint32_t i = 0; i < count; ++i) {
    // Zeroing the rule leaves its flags clear; ConvertTZRulesToTZDefinitionByteArray marks the
    // rule in effect later.
    TZRULE rule{};
    rule.MajorVersion = kTzDefinitionMajorVersion;
    rule.MinorVersion = kTzDefinitionMinorVersion;
    rule.Reserved = kTzRuleReserved;
    rule.Year = static_cast<uint16_t>(first_year + i);
    rule.Bias = rules[i].Bias;
    rule.StandardBias = rules[i].StandardBias;
    rule.DaylightBias = rules[i].DaylightBias;
    rule.StandardDate = rules[i].StandardDate;
    rule.DaylightDate = rules[i].DaylightDate;
    FRAME_CHECK_HR(buffer.Append(&rule, sizeof(rule)));
  }
  buffer.Detach(tzdef, size);
  FRAME_RETURN();
}

// Copies the rules into a new blob and sets the flags of the one in effect this year. The choice
// is made at the time of the call, so the same rules can give a different blob in another year.
HRESULT WinTZ::ConvertTZRulesToTZDefinitionByteArray(bool recurrence, uint16_t rule_count, const TZRULE* rules,
                                                     const char16_t* key_name, BYTE** tzdef, uint32_t* size) {
  FRAME_BEGIN("WinTZ::ConvertTZRulesToTZDefinitionByteArray", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(tzdef != nullptr && size != nullptr);
  *tzdef = nullptr;
  *size = 0;
  FRAME_CHECK_ARG(key_name != nullptr && (rules != nullptr || rule_count == 0));
  SYSTEMTIME now{};
  // The year is taken in UTC, so around New Year it can differ from the local one.
  GetSystemTime(&now);
  const uint16_t in_effect = TzRuleInEffect(rule_count, rules, now.wYear);
  ByteBuffer buffer;
  FRAME_CHECK_HR(InitializeTZDef(key_name, rule_count, &buffer));
  for (uint16_t i = 0; i < rule_count; ++i) {
    // Works on a copy because rules may point into the loaded tables, which must not change.
    TZRULE rule = rules[i];
    if (i == in_effect) {
      rule.Flags = static_cast<uint16_t>(kTzRuleFlagEffective | (recurrence ? kTzRuleFlagRecurring : 0));
    }
    FRAME_CHECK_HR(buffer.Append(&rule, sizeof(rule)));
  }
  buffer.Detach(tzdef, size);
  FRAME_RETURN();
}

// Adds each yearly rule of a zone to the normalised table, so that a rule from a past year still
// leads to the zone. It changes the shared tables, so it belongs to the loading phase, before they
// become read-only.
HRESULT WinTZ::AddDynamicDstInfoToTziTable(const char16_t* olson_id, const BYTE* tzdef, uint32_t size) {
  FRAME_BEGIN("WinTZ::AddDynamicDstInfoToTziTable", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(olson_id != nullptr && olson_id[0] != u'\0' && tzdef != nullptr);
  CoTaskMemStringW key_name;
  uint16_t rule_count = 0;
  const TZRULE* rules = nullptr;
  FRAME_CHECK_HR(ParseTzdefByteArray(tzdef, size, key_name.Receive(), &rule_count, &rules));
  for (uint16_t i = 0; i < rule_count; ++i) {
    TZI tzi{};
    char16_t hex[97];
    FRAME_CHECK_HR(ConvertTZRuleToTzi(&rules[i], &tzi));
    // Normalised keys leave out the year and hour, so several rules of one zone can offer the same
    // key.
    FRAME_CHECK_HR(TZIToHexString(&tzi, true, hex));
    FRAME_CHECK_HR(LoadedWinTzTables().normalised_tzi.TryAddKeyValuePair(hex, olson_id));
  }
  FRAME_RETURN();
}
