// The binary forms in which Windows and Outlook describe a time zone: the
// registry's 44-byte rule, Outlook's 48-byte TZI, and the 66-byte rule of a
// TZDEFINITION blob. All little-endian, laid out byte for byte as stored.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "platform/hresult.h"
#include "platform/system_time.h"

// The registry value "TZI" and each yearly value under "Dynamic DST".
struct REG_TZI_FORMAT {
  int32_t Bias;          // minutes; UTC = local time + Bias
  int32_t StandardBias;  // added to Bias outside daylight time
  int32_t DaylightBias;  // added to Bias in daylight time
  SYSTEMTIME StandardDate;
  SYSTEMTIME DaylightDate;
};

// Outlook's time-zone structure on appointments.
struct TZI {
  int32_t Bias;
  int32_t StandardBias;
  int32_t DaylightBias;
  uint16_t StandardYear;
  SYSTEMTIME StandardDate;
  uint16_t DaylightYear;
  SYSTEMTIME DaylightDate;
};

// One rule of a TZDEFINITION blob. Its biases sit at odd offsets, so the
// record is packed: copy members out rather than binding references to them.
#pragma pack(push, 1)
struct TZRULE {
  uint8_t MajorVersion;  // 0x02
  uint8_t MinorVersion;  // 0x01
  uint16_t Reserved;     // 0x003E
  uint16_t Flags;        // kTzRuleFlag*
  uint16_t Year;         // first year the rule applies to; 0 without yearly rules
  uint8_t Zero[14];
  int32_t Bias;
  int32_t StandardBias;
  int32_t DaylightBias;
  SYSTEMTIME StandardDate;
  SYSTEMTIME DaylightDate;
};

#pragma pack(pop)

static_assert(std::endian::native == std::endian::little, "the time-zone records are stored little-endian");
static_assert(sizeof(SYSTEMTIME) == 16);
static_assert(sizeof(REG_TZI_FORMAT) == 44);
static_assert(sizeof(TZI) == 48);
static_assert(sizeof(TZRULE) == 66);
static_assert(offsetof(TZI, StandardDate) == 14 && offsetof(TZI, DaylightYear) == 30 &&
              offsetof(TZI, DaylightDate) == 32);
static_assert(offsetof(REG_TZI_FORMAT, StandardDate) == 12 && offsetof(REG_TZI_FORMAT, DaylightDate) == 28);
static_assert(offsetof(TZRULE, Year) == 6 && offsetof(TZRULE, Bias) == 22 && offsetof(TZRULE, DaylightDate) == 50);

inline constexpr uint16_t kTzRuleFlagRecurring = 0x0001;  // also the rule of the recurrence
inline constexpr uint16_t kTzRuleFlagEffective = 0x0002;  // the rule in effect now

// A TZDEFINITION blob: major and minor version, header byte count, flags, key
// name length and key name, rule count, then the rules.
inline constexpr uint8_t kTzDefinitionMajorVersion = 0x02;
inline constexpr uint8_t kTzDefinitionMinorVersion = 0x01;
inline constexpr uint16_t kTzDefinitionFlagValidKeyName = 0x0002;
inline constexpr uint16_t kTzRuleReserved = 0x003E;

// A rule date with a year becomes relative: its weekday through the calendar,
// year 0, and week (day - 1) / 7 + 1 in the day field. A date with year 0
// stays as it is.
HRESULT ConvertAbsoluteToRelativeSystemtime(SYSTEMTIME* date);

// "%04d-%02d-%02dT%02d:%02d:%02d.%03d DayOfWeek(%02d)" of the fields, as a
// task-memory string.
HRESULT SYSTEMTIMEToString(const SYSTEMTIME* date, char16_t** text);
