// The 48-byte TZI: its hex text in the exact and normalised forms, and its
// copies to and from the other rule structures.
#include <cstring>

#include "utilities/core/function_frame.h"
#include "utilities/wintz.h"

namespace {

// Upper case on purpose: StringToTzi accepts no lower-case digits.
constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

// Returns -1 for everything else, including lower-case digits and the terminator, which lets
// StringToTzi notice a text that ends early.
int UpperHexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The normalised form of one rule date.
HRESULT NormaliseDate(SYSTEMTIME* date) {
  // A date with a year is a fixed calendar day; one without is already in the form of weekday and
  // week of the month.
  if (date->wYear != 0) {
    const HRESULT hr = ConvertAbsoluteToRelativeSystemtime(date);
    if (FAILED(hr)) return hr;
  }
  // Drops the hour so that rules changing on the same day at different hours get the same key.
  date->wHour = 0;
  // In a relative date 5 means the last such weekday of the month. The fourth is often also the
  // last, so the two are treated as one.
  if (date->wDay == 4) date->wDay = 5;
  return S_OK;
}

}  // namespace

// Rewrites a fixed date as the nth weekday of its month. Sunday 25 October 2020 becomes year 0,
// weekday 0 and day (25 - 1) / 7 + 1 = 4, which NormaliseDate then turns into 5. A date with year
// 0 is left as it is.
HRESULT ConvertAbsoluteToRelativeSystemtime(SYSTEMTIME* date) {
  FRAME_BEGIN("ConvertAbsoluteToRelativeSystemtime", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(date != nullptr);
  if (date->wYear == 0) FRAME_RETURN();
  // The calendar fills in the weekday of the date.
  SYSTEMTIME day = *date;
  FILETIME ticks{};
  // The trip through FILETIME computes the weekday and refuses impossible dates. It runs on a
  // copy, so on failure the caller's date is unchanged.
  FRAME_CHECK_HR(SystemTimeToFileTime(&day, &ticks));
  FRAME_CHECK_HR(FileTimeToSystemTime(&ticks, &day));
  date->wDayOfWeek = day.wDayOfWeek;
  date->wYear = 0;
  date->wDay = static_cast<uint16_t>((date->wDay - 1) / 7 + 1);
  FRAME_RETURN();
}

// Writes the bytes of the structure in memory order, high digit first, so 0x3C becomes "3C". This
// text is the key of the TZI tables: loading and lookup must both go through here, or equal rules
// would stop matching. The caller's TZI is not changed.
HRESULT WinTZ::TZIToHexString(const TZI* tzi, bool normalise, char16_t hex[97]) {
  FRAME_BEGIN("WinTZ::TZIToHexString", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(tzi != nullptr && hex != nullptr);
  hex[0] = u'\0';
  TZI copy = *tzi;
  // Without daylight time the daylight bias means nothing.
  if (copy.DaylightDate.wMonth == 0) copy.DaylightBias = 0;
  if (normalise) {
    FRAME_CHECK_HR(NormaliseDate(&copy.StandardDate));
    FRAME_CHECK_HR(NormaliseDate(&copy.DaylightDate));
    copy.StandardYear = 0;
    copy.DaylightYear = 0;
  }
  BYTE bytes[sizeof(TZI)];
  std::memcpy(bytes, &copy, sizeof(bytes));
  for (size_t i = 0; i < sizeof(bytes); ++i) {
    hex[2 * i] = kHexDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
  }
  hex[2 * sizeof(bytes)] = u'\0';
  FRAME_RETURN();
}

// Reads exactly 96 upper-case digits followed by the terminator. The bytes are copied to *tzi only
// at the end, so bad input leaves it all zero.
HRESULT WinTZ::StringToTzi(const char16_t* hex, TZI* tzi) {
  FRAME_BEGIN("WinTZ::StringToTzi", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(hex != nullptr && tzi != nullptr);
  *tzi = TZI{};
  BYTE bytes[sizeof(TZI)];
  for (size_t i = 0; i < sizeof(bytes); ++i) {
    const int high = UpperHexValue(hex[2 * i]);
    // The second digit is read only if the first is valid, so a short text is never read past its
    // terminator.
    const int low = high < 0 ? -1 : UpperHexValue(hex[2 * i + 1]);
    FRAME_CHECK_ARG(high >= 0 && low >= 0);
    bytes[i] = static_cast<BYTE>(high * 16 + low);
  }
  FRAME_CHECK_ARG(hex[2 * sizeof(bytes)] == u'\0');
  std::memcpy(tzi, bytes, sizeof(bytes));
  FRAME_RETURN();
}

// The separate year fields have no place in the target; a year survives only inside the dates. The
// zone names stay empty.
HRESULT WinTZ::ToSystemTZI(const TZI* tzi, TIME_ZONE_INFORMATION* system_tzi) {
  FRAME_BEGIN("WinTZ::ToSystemTZI", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(tzi != nullptr && system_tzi != nullptr);
  *system_tzi = TIME_ZONE_INFORMATION{};
  system_tzi->Bias = tzi->Bias;
  system_tzi->StandardBias = tzi->StandardBias;
  system_tzi->DaylightBias = tzi->DaylightBias;
  system_tzi->StandardDate = tzi->StandardDate;
  system_tzi->DaylightDate = tzi->DaylightDate;
  FRAME_RETURN();
}

// Takes the year fields from the dates, so a relative date gives a year of 0.
HRESULT WinTZ::ConvertSystemTziToTzi(const TIME_ZONE_INFORMATION* system_tzi, TZI* tzi) {
  FRAME_BEGIN("WinTZ::ConvertSystemTziToTzi", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(system_tzi != nullptr && tzi != nullptr);
  *tzi = TZI{};
  tzi->Bias = system_tzi->Bias;
  tzi->StandardBias = system_tzi->StandardBias;
  tzi->DaylightBias = system_tzi->DaylightBias;
  tzi->StandardYear = system_tzi->StandardDate.wYear;
  tzi->StandardDate = system_tzi->StandardDate;
  tzi->DaylightYear = system_tzi->DaylightDate.wYear;
  tzi->DaylightDate = system_tzi->DaylightDate;
  FRAME_RETURN();
}

// The rule's own year is not carried over and the year fields stay 0, so rules that differ only in
// their starting year give equal TZIs.
HRESULT WinTZ::ConvertTZRuleToTzi(const TZRULE* rule, TZI* tzi) {
  FRAME_BEGIN("WinTZ::ConvertTZRuleToTzi", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(rule != nullptr && tzi != nullptr);
  *tzi = TZI{};
  tzi->Bias = rule->Bias;
  tzi->StandardBias = rule->StandardBias;
  tzi->DaylightBias = rule->DaylightBias;
  tzi->StandardDate = rule->StandardDate;
  tzi->DaylightDate = rule->DaylightDate;
  FRAME_RETURN();
}
