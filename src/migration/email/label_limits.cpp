#include "migration/email/label_limits.h"

#include <algorithm>
#include <cstdint>

#include "platform/code_page.h"
#include "platform/win_format.h"
#include "utilities/core/digests.h"

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// How many characters of the label stay: the last "/" kept is the one that
// starts the last level allowed, and the end must fit after them.
size_t KeptCharacters(std::u16string_view label) {
  size_t kept = std::min(label.size(), kMaxLabelNameChars - kShortenedLabelEndChars);
  size_t levels = 1;
  for (size_t i = 0; i < kept; ++i) {
    if (label[i] != u'/') continue;
    if (++levels > kMaxLabelLevels) {
      kept = i;
      break;
    }
  }
  if (kept > 0 && kept < label.size() && IsHighSurrogate(label[kept - 1])) --kept;
  return kept;
}

}  // namespace

std::u16string ShortenLabelToLimits(std::u16string_view label) {
  if (IsLabelWithinLimits(label)) return std::u16string(label);
  const std::string utf8 = Utf16ToUtf8(label);
  uint32_t crc = 0;
  if (FAILED(Crc32(reinterpret_cast<const BYTE*>(utf8.data()), static_cast<unsigned>(utf8.size()), &crc))) crc = 0;
  std::u16string end;
  FormatWide(&end, u"~%08x", static_cast<unsigned>(crc));
  return std::u16string(label.substr(0, KeptCharacters(label))) + end;
}
