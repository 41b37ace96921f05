// The keyword tables of RFC 2445 recurrence rules: weekday words ("SU" 0 to
// "SA" 6) and frequency words ("SECONDLY" 0 to "YEARLY" 6). A lookup takes a
// run of text and finds the first word that begins with it, ignoring case.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

constexpr int32_t kFrequencySecondly = 0;
constexpr int32_t kFrequencyMinutely = 1;
constexpr int32_t kFrequencyHourly = 2;
constexpr int32_t kFrequencyDaily = 3;
constexpr int32_t kFrequencyWeekly = 4;
constexpr int32_t kFrequencyMonthly = 5;
constexpr int32_t kFrequencyYearly = 6;

// The word of a value 0 to 6; null outside.
const char16_t* GetWeekdayWord(int32_t weekday);
const char16_t* GetFrequencyWord(int32_t frequency);

// S_OK with the value, S_FALSE when no word begins with the text.
HRESULT TryLookUpWeekday(const char16_t* begin, const char16_t* end, int32_t* weekday);
// The value, or E_FAIL when no word begins with the text.
HRESULT LookUpWeekday(const char16_t* begin, const char16_t* end, int32_t* weekday);
HRESULT LookUpFrequency(const char16_t* begin, const char16_t* end, int32_t* frequency);
