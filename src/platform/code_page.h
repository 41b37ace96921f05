// Conversions between UTF-16 and 8-bit code pages. The "ANSI code page" is
// fixed to Windows-1252 so results are the same on every machine.
#pragma once

#include <string>
#include <string_view>

#include "platform/hresult.h"

constexpr unsigned CP_ACP = 0;
constexpr unsigned CP_WINDOWS_1252 = 1252;
constexpr unsigned CP_UTF8 = 65001;

// Lenient UTF-8 decoding: every malformed sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// Conversion through a numbered code page (CP_ACP means Windows-1252).
// Characters the target cannot hold become '?'; undecodable bytes U+FFFD.
// 0x80070057 (E_INVALIDARG) for a code page with no converter.
HRESULT CodePageToUtf16(unsigned code_page, std::string_view text, std::u16string* out);
HRESULT Utf16ToCodePage(unsigned code_page, std::u16string_view text, std::string* out);

// The converter name of a code page number, or null when none is known.
const char* CodePageName(unsigned code_page);
