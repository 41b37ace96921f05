/*
 * Copies and converts text into task memory. The functions that return a string clear out first,
 * bound the input by kMaxStringLength and finish in DupN, which makes the one allocation. MapCase
 * carries the shared steps of the case functions, which differ only in their character mapping.
 * UrlEncodeUtf8 stands apart: it allocates no result but fills a buffer of the caller's and keeps
 * it terminated even when the text does not fit.
 */
#include "utilities/core/task_mem_text.h"

#include <cstring>
#include <string>

#include "platform/code_page.h"
#include "platform/task_memory.h"
#include "platform/wide_text.h"
#include "utilities/core/co_task_mem_string.h"

namespace {

// length leaves out the terminator, which is added here, so text itself need not be terminated.
// out is written only on success, which keeps the null the callers stored there.
template <typename CharT>
HRESULT DupN(const CharT* text, size_t length, CharT** out) {
  auto* copy = static_cast<CharT*>(CoTaskMemAlloc((length + 1) * sizeof(CharT)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, text, length * sizeof(CharT));
  copy[length] = 0;
  *out = copy;
  return S_OK;
}

// Maps one UTF-16 unit to one unit, so the length never changes and the copy can be altered in
// place. Surrogate halves are passed to map separately.
template <typename Map>
HRESULT MapCase(const char16_t* text, char16_t** out, Map map) {
  if (out != nullptr) *out = nullptr;
  if (text == nullptr || out == nullptr) return E_INVALIDARG;
  size_t length = 0;
  HRESULT hr = WideLengthBounded(text, kMaxStringLength, &length);
  if (FAILED(hr)) return hr;
  char16_t* copy = nullptr;
  hr = DupN(text, length, &copy);
  if (FAILED(hr)) return hr;
  for (size_t i = 0; i < length; ++i) copy[i] = map(copy[i]);
  *out = copy;
  return S_OK;
}

}  // namespace

HRESULT CoTaskMemStrDup(const char16_t* text, char16_t** out) {
  if (out != nullptr) *out = nullptr;
  if (text == nullptr || out == nullptr) return E_INVALIDARG;
  size_t length = 0;
  const HRESULT hr = WideLengthBounded(text, kMaxStringLength, &length);
  if (FAILED(hr)) return hr;
  return DupN(text, length, out);
}

HRESULT CoTaskMemStrDupA(const char* text, char** out) {
  if (out != nullptr) *out = nullptr;
  if (text == nullptr || out == nullptr) return E_INVALIDARG;
  // Looking one character past the limit tells a text of exactly kMaxStringLength, which is
  // accepted, from a longer one, without scanning the rest. The cast makes the addition in size_t.
  const size_t length = strnlen(text, static_cast<size_t>(kMaxStringLength) + 1);
  if (length > kMaxStringLength) return E_INVALIDARG;
  return DupN(text, length, out);
}

int CompareWideStrings(const char16_t* first, const char16_t* second, bool case_sensitive) {
  if (case_sensitive) return WideCompare(first, second);
  return WideCompareNoCase(first, second);
}

bool AreStringsEqualNoCase(const char16_t* first, const char16_t* second) {
  const bool first_empty = first == nullptr || first[0] == u'\0';
  const bool second_empty = second == nullptr || second[0] == u'\0';
  // Null and "" count as equal, and a null pointer never reaches the comparison below.
  if (first_empty || second_empty) return first_empty && second_empty;
  return WideCompareNoCase(first, second) == 0;
}

HRESULT StringToLower(const char16_t* text, char16_t** out) { return MapCase(text, out, WideToLower); }

HRESULT ToUpperCase(const char16_t* text, char16_t** out) { return MapCase(text, out, WideToUpper); }

HRESULT ToLowerCase(const char16_t* text, char16_t** out) {
  return MapCase(text, out, [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; });
}

HRESULT WideToMultiByte(unsigned code_page, const char16_t* text, char** out) {
  if (out != nullptr) *out = nullptr;
  if (text == nullptr || out == nullptr) return E_INVALIDARG;
  size_t length = 0;
  HRESULT hr = WideLengthBounded(text, kMaxStringLength, &length);
  if (FAILED(hr)) return hr;
  std::string converted;
  hr = Utf16ToCodePage(code_page, std::u16string_view(text, length), &converted);
  if (FAILED(hr)) return hr;
  // The size comes from the converted text, as one character may take several bytes in the target
  // code page.
  return DupN(converted.data(), converted.size(), out);
}

HRESULT MultiByteToWide(unsigned code_page, const char* text, char16_t** out) {
  if (out != nullptr) *out = nullptr;
  if (text == nullptr || out == nullptr) return E_INVALIDARG;
  const size_t length = strnlen(text, static_cast<size_t>(kMaxStringLength) + 1);
  if (length > kMaxStringLength) return E_INVALIDARG;
  std::u16string converted;
  const HRESULT hr = CodePageToUtf16(code_page, std::string_view(text, length), &converted);
  if (FAILED(hr)) return hr;
  return DupN(converted.data(), converted.size(), out);
}

HRESULT UrlEncodeUtf8(char16_t* buffer, unsigned room, const char16_t* text) {
  if (buffer == nullptr || text == nullptr) return E_INVALIDARG;
  static const char kDigits[] = "0123456789ABCDEF";
  const std::string utf8 = Utf16ToUtf8(std::u16string_view(text, WideLength(text)));
  unsigned used = 0;
  // Unsigned bytes keep b >> 4 within 0 to 15 as an index into kDigits. U+00E9 is the bytes C3 A9
  // and comes out as "%C3%A9".
  for (const unsigned char b : utf8) {
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                            b == '-' || b == '.' || b == '_' || b == '~';
    const unsigned piece = unreserved ? 1 : 3;
    // A piece is written whole or not at all, so the three writes for "%XX" need no checks of
    // their own.
    if (used + piece > room) {
      // The terminator goes after the last piece, or over the last character when the buffer is
      // full. With room 3, "a b" stops at the space with used 1 and leaves "a".
      if (room > 0) buffer[room - 1 < used ? room - 1 : used] = 0;
      return HR_INSUFFICIENT_BUFFER;
    }
    if (unreserved) {
      buffer[used++] = b;
    } else {
      buffer[used++] = u'%';
      buffer[used++] = static_cast<char16_t>(kDigits[b >> 4]);
      buffer[used++] = static_cast<char16_t>(kDigits[b & 0x0F]);
    }
  }
  // Here the text filled the buffer exactly and the terminator takes the last character's place:
  // "abc" with room 3 leaves "ab" and still reports failure.
  if (used + 1 > room) {
    if (room > 0) buffer[room - 1] = 0;
    return HR_INSUFFICIENT_BUFFER;
  }
  buffer[used] = 0;
  return S_OK;
}
