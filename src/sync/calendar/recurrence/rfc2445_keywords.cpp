/*
 * Translates the weekday and frequency words of RFC 2445 rules to numbers and back. Both
 * directions share the two constant tables: a number is used as an index into its table, while a
 * word goes through a case-insensitive map that LookUp fills from the same table on first use.
 */
#include "sync/calendar/recurrence/rfc2445_keywords.h"

#include "utilities/core/function_frame.h"
#include "utilities/simple_map.h"

namespace {

using KeywordPair = KeyValuePair<unsigned>;
using KeywordMap = StaticStringNoCaseToValueMap<KeywordPair, unsigned>;

constexpr uint32_t kKeywordCount = 7;

// Each row's value must equal its position, because WordOf goes by position and the maps by value.
// Reordering rows would make the two directions disagree.
const KeywordPair kWeekdayWords[kKeywordCount] = {
    {u"SU", 0}, {u"MO", 1}, {u"TU", 2}, {u"WE", 3}, {u"TH", 4}, {u"FR", 5}, {u"SA", 6},
};

const KeywordPair kFrequencies[kKeywordCount] = {
    {u"SECONDLY", 0}, {u"MINUTELY", 1}, {u"HOURLY", 2}, {u"DAILY", 3},
    {u"WEEKLY", 4},   {u"MONTHLY", 5},  {u"YEARLY", 6},
};

// Filled on first use; two threads filling one store the same rows.
KeywordMap g_weekday_map;
KeywordMap g_frequency_map;

const char16_t* WordOf(const KeywordPair (&table)[kKeywordCount], int32_t value) {
  // Out-of-range numbers such as -1 or 7 give null, so callers must check before using the word.
  return value >= 0 && value < static_cast<int32_t>(kKeywordCount) ? table[value].key : nullptr;
}

HRESULT LookUp(KeywordMap* map, const KeywordPair* table, const char16_t* begin, const char16_t* end,
               bool fail_when_missing, int32_t* value) {
  FRAME_BEGIN("LookUpKeyword", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(value != nullptr);
  *value = -1;
  FRAME_CHECK_HR(map->InitIfNeeded(table, kKeywordCount));
  unsigned found = 0;
  // The flag decides whether an unknown word is an error or a quiet miss. Either way the value
  // stays -1, since it is set only on S_OK.
  const HRESULT hr = fail_when_missing ? map->GetValueOrFail(begin, end, &found) : map->TryGetValue(begin, end, &found);
  FRAME_CHECK_HR_NO_ASSERT(hr);
  if (hr == S_OK) *value = static_cast<int32_t>(found);
  FRAME_SUCCEEDED(hr);
  FRAME_RETURN();
}

}  // namespace

const char16_t* GetWeekdayWord(int32_t weekday) { return WordOf(kWeekdayWords, weekday); }
const char16_t* GetFrequencyWord(int32_t frequency) { return WordOf(kFrequencies, frequency); }

HRESULT TryLookUpWeekday(const char16_t* begin, const char16_t* end, int32_t* weekday) {
  return LookUp(&g_weekday_map, kWeekdayWords, begin, end, false, weekday);
}

HRESULT LookUpWeekday(const char16_t* begin, const char16_t* end, int32_t* weekday) {
  return LookUp(&g_weekday_map, kWeekdayWords, begin, end, true, weekday);
}

HRESULT LookUpFrequency(const char16_t* begin, const char16_t* end, int32_t* frequency) {
  return LookUp(&g_frequency_map, kFrequencies, begin, end, true, frequency);
}
