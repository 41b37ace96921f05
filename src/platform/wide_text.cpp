/*
 * Measures, compares, hashes and searches UTF-16 text one code unit at a time, without decoding
 * surrogate pairs. The case-insensitive functions all fold through WideToLower, which keeps
 * comparison, equality and hashing in agreement. Case mapping answers ASCII directly and asks the
 * shared locale about the rest, while the class tests ask it about every unit except surrogates.
 */
#include "platform/wide_text.h"

#include <clocale>
#include <cstdint>
#include <cwctype>

namespace {

// The wide class functions answer from the C library's tables of the process's
// locale; the system keeps its own fixed "C.UTF-8" tables so answers do not
// depend on the caller's environment.
locale_t WideLocale() {
  // Created once, on first use, and kept for the life of the process. "C" stands in where
  // "C.UTF-8" cannot be loaded.
  static locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) l = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    return l;
  }();
  return locale;
}

}  // namespace

size_t WideLength(const char16_t* text) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (text[n] != u'\0') ++n;
  return n;
}

HRESULT WideLengthBounded(const char16_t* text, size_t max_length, size_t* length) {
  if (length != nullptr) *length = 0;
  if (text == nullptr || length == nullptr) return E_INVALIDARG;
  // The unit at index max_length is read too, since the terminator of the longest accepted text
  // sits there. With a limit of 3, "abc" stops at n = 3 and passes, while "abcd" reaches n = 4 and
  // fails.
  size_t n = 0;
  while (n <= max_length && text[n] != u'\0') ++n;
  if (n > max_length) return E_INVALIDARG;
  *length = n;
  return S_OK;
}

size_t WideLengthWithin(const char16_t* text, size_t count) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (n < count && text[n] != u'\0') ++n;
  return n;
}

int WideCompare(const char16_t* first, const char16_t* second) {
  // The largest size_t serves as no limit, so the terminator ends the comparison.
  return WideCompareN(first, second, static_cast<size_t>(-1));
}

int WideCompareN(const char16_t* first, const char16_t* second, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Order is by unit value, so a surrogate pair sorts before U+E000 to U+FFFF although its code
    // point is higher.
    if (first[i] != second[i]) return first[i] < second[i] ? -1 : 1;
    if (first[i] == u'\0') return 0;
  }
  return 0;
}

int WideCompareNoCase(const char16_t* first, const char16_t* second) {
  return WideCompareNoCaseN(first, second, static_cast<size_t>(-1));
}

int WideCompareNoCaseN(const char16_t* first, const char16_t* second, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const int a = WideToLower(first[i]);
    const int b = WideToLower(second[i]);
    // Both units were widened to int, so the difference cannot overflow.
    if (a != b) return a - b;
    if (a == 0) return 0;
  }
  return 0;
}

char16_t WideToLower(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  // Half of a surrogate pair has no case of its own, so characters beyond U+FFFF keep their case.
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  const wint_t mapped = towlower_l(c, WideLocale());
  // A mapping that does not fit one unit leaves the character as it was.
  return mapped > 0xFFFF ? c : static_cast<char16_t>(mapped);
}

bool WideEqualNoCase(std::u16string_view first, std::u16string_view second) {
  if (first.size() != second.size()) return false;
  for (size_t i = 0; i < first.size(); ++i) {
    if (first[i] != second[i] && WideToLower(first[i]) != WideToLower(second[i])) return false;
  }
  return true;
}

size_t WideHashNoCase(std::u16string_view text) {
  // FNV-1a over the lower-cased units.
  uint64_t hash = 0xCBF29CE484222325ull;
  for (const char16_t c : text) {
    // Mixes in a whole 16-bit unit per step, not single bytes.
    hash ^= WideToLower(c);
    hash *= 0x100000001B3ull;
  }
  return static_cast<size_t>(hash);
}

char16_t WideToUpper(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  const wint_t mapped = towupper_l(c, WideLocale());
  return mapped > 0xFFFF ? c : static_cast<char16_t>(mapped);
}

const char16_t* WideFind(const char16_t* text, const char16_t* needle) {
  if (text == nullptr || needle == nullptr) return nullptr;
  if (*needle == u'\0') return text;
  for (; *text != u'\0'; ++text) {
    // Cannot run past the end of text: its terminator differs from any needle unit still to be
    // matched.
    size_t i = 0;
    while (needle[i] != u'\0' && text[i] == needle[i]) ++i;
    if (needle[i] == u'\0') return text;
  }
  return nullptr;
}

const char16_t* WideFindChar(const char16_t* text, char16_t c) {
  if (text == nullptr) return nullptr;
  for (;; ++text) {
    // Testing for a match before the end lets a search for the terminator itself succeed.
    if (*text == c) return text;
    if (*text == u'\0') return nullptr;
  }
}

const char16_t* WideFindLastChar(const char16_t* text, char16_t c) {
  if (text == nullptr) return nullptr;
  const char16_t* found = nullptr;
  for (;; ++text) {
    if (*text == c) found = text;
    if (*text == u'\0') return found;
  }
}

bool WideIsAlnum(char16_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return iswalnum_l(c, WideLocale()) != 0;
}

bool WideIsSpace(char16_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return iswspace_l(c, WideLocale()) != 0;
}
