// Free functions over wide text: blanks and line breaks, replacement, URL
// building and integer parsing. Text results are task-memory strings the
// caller frees; on failure they stay null.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"

// A-Z made a-z; every other character as it is.
inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// U+0001 to U+0020: the control characters and space.
bool IsAsciiWhitespace(char16_t c);
// U+0009-000D, U+0020, U+0085, U+00A0, U+1680, U+2000-200A, U+2028, U+2029,
// U+202F, U+205F, U+3000.
bool IsUnicodeWhitespace(char16_t c);

// True for a null text or one of no characters.
inline bool IsEmpty(const char16_t* text) { return text == nullptr || text[0] == u'\0'; }
// True for a null text or one made only of ASCII blanks.
bool IsEmptyOrWhitespace(const char16_t* text);
// Without leading and trailing ASCII (or Unicode) blanks; an all-blank text
// gives an empty string.
HRESULT TrimWhitespace(const char16_t* text, char16_t** out);
HRESULT TrimUnicodeWhitespace(const char16_t* text, char16_t** out);
// Leading blanks dropped, every run of blanks before an ordinary character
// made one space, blanks before the end, before "/" and after "/" dropped:
// "  a \t b / c  " gives "a b/c".
HRESULT NormalizeWhitespace(const char16_t* text, char16_t** out);
// Every line break becomes CRLF; a lone CR stays.
HRESULT NormalizeLineBreaks(const char16_t* text, char16_t** out);
// Every CRLF and every other LF becomes one space.
HRESULT JoinLines(const char16_t* text, char16_t** out);
// Non-overlapping occurrences of find, left to right, replaced.
HRESULT ReplaceAll(const char16_t* text, const char16_t* find, const char16_t* replacement, char16_t** out);
// The last "," of text, or null.
const char16_t* FindLastComma(const char16_t* text);

// The UTF-8 bytes of text percent-encoded (see UrlEncodeUtf8).
HRESULT UrlEncode(const char16_t* text, char16_t** out);
// "https://" and the rest of an http or https URL (scheme in any case);
// any other URL is E_INVALIDARG.
HRESULT ForceHttps(const char16_t* url, char16_t** out);
// Appends "?" (or "&" when the URL has a query) and name=value, both
// percent-encoded; E_FAIL when url holds no string.
HRESULT AppendQueryParameter(CoTaskMemStringW& url, const char16_t* name, const char16_t* value);

// Skips spaces and tabs, an optional "+" and after it an optional "-", then
// reads decimal digits up to the first other character or last. No digits
// give 0; overflow wraps.
HRESULT ParseInteger(const char16_t* first, const char16_t* last, int* out);
HRESULT ParseIntegerN(const char16_t* text, unsigned length, int* out);

// The number of set bits of the 64-bit value high:low.
unsigned CountBits64(uint32_t low, uint32_t high);
