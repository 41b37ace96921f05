// Duplication, comparison, case mapping, code-page conversion and
// percent-encoding of task-memory text. Results are task-memory strings the
// caller frees with CoTaskMemFree; out-parameters are null on failure.
#pragma once

#include "platform/hresult.h"

HRESULT CoTaskMemStrDup(const char16_t* text, char16_t** out);
HRESULT CoTaskMemStrDupA(const char* text, char** out);

// Case-sensitive: code units, -1, 0 or 1. Otherwise negative, 0 or positive
// after lower-casing both.
int CompareWideStrings(const char16_t* first, const char16_t* second, bool case_sensitive);
// True when both are null or empty, false when only one is, else a
// case-insensitive comparison.
bool AreStringsEqualNoCase(const char16_t* first, const char16_t* second);

// Every character through the wide lower/upper mapping.
HRESULT StringToLower(const char16_t* text, char16_t** out);
HRESULT ToUpperCase(const char16_t* text, char16_t** out);
// Only A-Z change.
HRESULT ToLowerCase(const char16_t* text, char16_t** out);

// Whole-text conversions through a code page (CP_ACP is Windows-1252).
HRESULT WideToMultiByte(unsigned code_page, const char16_t* text, char** out);
HRESULT MultiByteToWide(unsigned code_page, const char* text, char16_t** out);

// The UTF-8 bytes of text, unreserved ones (A-Z a-z 0-9 - . _ ~) copied and
// the others as "%XX", into buffer with a terminator; 0x8007007A as soon as
// the next piece or the terminator does not fit in room characters.
HRESULT UrlEncodeUtf8(char16_t* buffer, unsigned room, const char16_t* text);
