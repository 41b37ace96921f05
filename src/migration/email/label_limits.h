// The mail service's limits on a label name: its length in UTF-16
// characters and its number of "/"-separated levels. A folder label beyond
// them is shortened to fit (ShortenLabelToLimits) before any label of it is
// asked for; a label that still passes them fails its folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/hresult.h"

constexpr size_t kMaxLabelNameChars = 225;
constexpr size_t kMaxLabelLevels = 32;

// The result for a label beyond the limits.
constexpr HRESULT kLabelBeyondLimits = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);  // 0x800700CE

inline size_t LabelLevels(std::u16string_view label) {
  size_t levels = 1;
  for (char16_t c : label) levels += c == u'/' ? 1 : 0;
  return levels;
}

inline bool IsLabelWithinLimits(std::u16string_view label) {
  return label.size() <= kMaxLabelNameChars && LabelLevels(label) <= kMaxLabelLevels;
}

// The end of a shortened label: "~" and 8 hexadecimal digits.
constexpr size_t kShortenedLabelEndChars = 9;

// The label itself when it is within the limits. Otherwise its longest
// start that holds at most kMaxLabelLevels levels and leaves room for the
// end within kMaxLabelNameChars (never half a surrogate pair), followed by
// "~" and the CRC-32 of the whole label's UTF-8 text in 8 lower-case
// hexadecimal digits: the levels that fit keep their names, and two long
// labels that differ anywhere end differently.
std::u16string ShortenLabelToLimits(std::u16string_view label);
