// Descriptive texts of rule dates, TZIs and TZDEFINITION blobs for trace lines.
#include <cstring>

#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/wintz.h"

// Prints the fields as they are, with no calendar check, so relative rule dates work too: month
// 10, day 5, hour 3 with year 0 and weekday 0 gives "0000-10-05T03:00:00.000 DayOfWeek(00)". The
// caller owns the text; *text stays null on failure.
HRESULT SYSTEMTIMEToString(const SYSTEMTIME* date, char16_t** text) {
  FRAME_BEGIN("SYSTEMTIMEToString", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(date != nullptr && text != nullptr);
  *text = nullptr;
  CoTaskMemStringW result;
  FRAME_CHECK_HR(result.Format(u"%04d-%02d-%02dT%02d:%02d:%02d.%03d DayOfWeek(%02d)", date->wYear, date->wMonth,
                               date->wDay, date->wHour, date->wMinute, date->wSecond, date->wMilliseconds,
                               date->wDayOfWeek));
  *text = result.Detach();
  FRAME_RETURN();
}

// Formats the two rule dates first and then sets their texts into one line with the biases and
// years. The partial texts belong to local holders, so an early return frees them.
HRESULT WinTZ::GetTZIDescriptiveString(const TZI* tzi, char16_t** text) {
  FRAME_BEGIN("WinTZ::GetTZIDescriptiveString", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(tzi != nullptr && text != nullptr);
  *text = nullptr;
  CoTaskMemStringW standard;
  CoTaskMemStringW daylight;
  FRAME_CHECK_HR(SYSTEMTIMEToString(&tzi->StandardDate, standard.Receive()));
  FRAME_CHECK_HR(SYSTEMTIMEToString(&tzi->DaylightDate, daylight.Receive()));
  CoTaskMemStringW result;
  FRAME_CHECK_HR(result.Format(
      u"bias/standard bias/daylight bias (%d/%d/%d).  Standard/daylight year (%d/%d).  Standard/daylight time: "
      u"(%s/%s).",
      tzi->Bias, tzi->StandardBias, tzi->DaylightBias, tzi->StandardYear, tzi->DaylightYear, standard.get(),
      daylight.get()));
  *text = result.Detach();
  FRAME_RETURN();
}

// Parses the blob before reading any byte of it directly. That order is what keeps the raw header
// reads below within size, since the parser refuses anything shorter than the fixed header.
HRESULT WinTZ::GetTZDefinitionDescriptiveString(const BYTE* tzdef, uint32_t size, char16_t** text) {
  FRAME_BEGIN("WinTZ::GetTZDefinitionDescriptiveString", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(tzdef != nullptr && text != nullptr);
  *text = nullptr;
  CoTaskMemStringW key_name;
  uint16_t rule_count = 0;
  const TZRULE* rules = nullptr;
  FRAME_CHECK_HR(ParseTzdefByteArray(tzdef, size, key_name.Receive(), &rule_count, &rules));
  // Joins two bytes, low one first, so the offset needs no alignment: the bytes 0x06 and 0x01 give
  // 6 + 256 = 262.
  const auto read16 = [tzdef](size_t offset) { return static_cast<int>(tzdef[offset] | (tzdef[offset + 1] << 8)); };
  CoTaskMemStringW result;
  FRAME_CHECK_HR(result.Format(
      u"major/minor version, count_header, reserved: %d/%d, %d, %d.  Keyname length/keyname, rules_count: %d/%s, "
      u"%d.\t",
      tzdef[0], tzdef[1], read16(2), read16(4), read16(6), key_name.get(), rule_count));
  for (uint16_t i = 0; i < rule_count; ++i) {
    const TZRULE& rule = rules[i];
    SYSTEMTIME start{};
    // Views the 16 bytes from Year on as a SYSTEMTIME, so the rule's year lands in wYear and the
    // 14 bytes after it fill the other fields.
    std::memcpy(&start, reinterpret_cast<const BYTE*>(&rule) + offsetof(TZRULE, Year), sizeof(start));
    // The dates are copied to locals so that the helper gets pointers to ordinary structures,
    // wherever in the blob the rule lies.
    const SYSTEMTIME standard_date = rule.StandardDate;
    const SYSTEMTIME daylight_date = rule.DaylightDate;
    CoTaskMemStringW start_text;
    CoTaskMemStringW standard;
    CoTaskMemStringW daylight;
    FRAME_CHECK_HR(SYSTEMTIMEToString(&start, start_text.Receive()));
    FRAME_CHECK_HR(SYSTEMTIMEToString(&standard_date, standard.Receive()));
    FRAME_CHECK_HR(SYSTEMTIMEToString(&daylight_date, daylight.Receive()));
    CoTaskMemStringW line;
    FRAME_CHECK_HR(line.Format(
        u"RULE #%d: major/minor version, reserved, flags: %d/%d, %d, %d.  Start: %s.  bias/standard bias/daylight "
        u"bias (%d/%d/%d).  Standard/daylight time: (%s/%s).\t",
        i, rule.MajorVersion, rule.MinorVersion, rule.Reserved, rule.Flags, start_text.get(), rule.Bias,
        rule.StandardBias, rule.DaylightBias, standard.get(), daylight.get()));
    // The header text and each rule text end in a tab, which separates them in the single trace
    // line.
    FRAME_CHECK_HR(result.Append(line.get()));
  }
  *text = result.Detach();
  FRAME_RETURN();
}
