/*
 * Formats result codes as eight zero-padded digits, so S_OK gives "0x00000000"; the cast supplies
 * the unsigned value %x expects.
 */
#include "migration/error_code_text.h"

#include "platform/win_format.h"

std::string ErrorCodeText(HRESULT code) {
  std::string text;
  FormatNarrow(&text, "0x%08x", static_cast<unsigned>(code));
  return text;
}

std::u16string ErrorCodeTextWide(HRESULT code) {
  std::u16string text;
  FormatWide(&text, u"0x%08x", static_cast<unsigned>(code));
  return text;
}
