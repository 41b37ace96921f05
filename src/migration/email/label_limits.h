// The mail service's limits on a label name: its length in UTF-16
// characters and its number of "/"-separated levels. A folder whose label
// would pass them cannot be uploaded under it, so it fails by itself before
// any label of it is asked for.
#pragma once

#include <cstddef>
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
