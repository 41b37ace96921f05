// Lists of wide strings: lookups, appending copies, splitting comma-separated
// text, and freeing.
#pragma once

#include "platform/hresult.h"
#include "utilities/core/dynamic_array.h"

// The first entry equal to text (code units): S_OK and its index, S_FALSE
// when none. Null entries match nothing.
HRESULT FindStringInList(const char16_t* const list[], unsigned count, const char16_t* text, unsigned* index);
// The first entry that text starts with (the entry's whole length compared).
HRESULT FindPrefixInList(const char16_t* const list[], unsigned count, const char16_t* text, bool ignore_case,
                         unsigned* index);
// The first element equal to text (CompareWideStrings).
HRESULT FindStringInArray(const char16_t* text, bool case_sensitive, DynamicArray<char16_t*>& array, unsigned* index);
// Appends a new[] copy of text, unless skip_duplicates finds an equal one.
HRESULT AddStringToArray(const char16_t* text, bool case_sensitive, bool skip_duplicates,
                         DynamicArray<char16_t*>& array);
// Replaces the array's contents with the trimmed, non-empty comma-separated
// fields of text, each once (ignoring case). A null or empty text leaves the
// array as it is.
HRESULT Tokenize(const char16_t* text, DynamicArray<char16_t*>& array);

// Frees every element (delete[] or CoTaskMemFree) and then the array.
void FreeStringArray(DynamicArray<char16_t*>& array);
void FreeCoTaskMemStringArray(DynamicArray<char16_t*>& array);
