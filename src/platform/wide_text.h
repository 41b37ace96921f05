// Helpers over NUL-terminated UTF-16 text (char16_t), the wide text of the system.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/hresult.h"

// Length in code units up to the terminator; 0 for null.
size_t WideLength(const char16_t* text);

// Length of text when it is at most max_length units long; E_INVALIDARG for a
// null text or one that runs past max_length units without a terminator.
HRESULT WideLengthBounded(const char16_t* text, size_t max_length, size_t* length);

// The length of a text that may end before count units: the units before its
// terminator, at most count; 0 for null. Reads no unit past either end.
size_t WideLengthWithin(const char16_t* text, size_t count);

// Code-unit comparison: negative, 0 or positive.
int WideCompare(const char16_t* first, const char16_t* second);
int WideCompareN(const char16_t* first, const char16_t* second, size_t count);

// Comparison after lower-casing every unit (WideToLower): negative, 0 or positive.
int WideCompareNoCase(const char16_t* first, const char16_t* second);
int WideCompareNoCaseN(const char16_t* first, const char16_t* second, size_t count);

// Case mapping of one code unit through the C library's wide tables.
char16_t WideToLower(char16_t c);
char16_t WideToUpper(char16_t c);

// Equality after lower-casing every unit, as WideCompareNoCase, over counted
// text; and a hash that agrees with it (equal texts hash alike).
bool WideEqualNoCase(std::u16string_view first, std::u16string_view second);
size_t WideHashNoCase(std::u16string_view text);

// Hash-table functors for case-insensitive keys held as views.
struct WideNoCaseHash {
  size_t operator()(std::u16string_view text) const { return WideHashNoCase(text); }
};
struct WideNoCaseEqual {
  bool operator()(std::u16string_view first, std::u16string_view second) const {
    return WideEqualNoCase(first, second);
  }
};

// First occurrence of needle in text (an empty needle matches at text); null when absent.
const char16_t* WideFind(const char16_t* text, const char16_t* needle);
const char16_t* WideFindChar(const char16_t* text, char16_t c);
const char16_t* WideFindLastChar(const char16_t* text, char16_t c);

// Character classes of the C library, applied to one code unit.
bool WideIsAlnum(char16_t c);
bool WideIsSpace(char16_t c);
