// Header lines the converter writes itself: values that can never start a
// new header, field-name checks, encoded words or raw UTF-8, folding, dates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

bool IsAsciiText(std::string_view text);
// Every CR and LF becomes a blank, so a value stays on its own header.
std::string BlankLineBreaks(std::string_view text);
// RFC 5322 field-name: printable US-ASCII except ':' (at most 76 characters).
bool IsValidFieldName(std::string_view name);
// The headers the converter writes itself (and every Content-* header),
// which a stored internet header may not replace.
bool IsConverterHeader(std::string_view name);
// True when a reader would decode part of the text as an RFC 2047 encoded
// word ("=?charset?Q?...?=" or B), blanks around it or not.
bool LooksLikeEncodedWord(std::string_view text);
// The whole text as UTF-8 "Q" encoded words, blank-separated, each whole
// characters and short enough for a line; a reader gets the text back as it
// stands, blanks included.
std::string EncodedWords(std::string_view utf8);
// Unstructured text: raw UTF-8 when global (RFC 6532), else RFC 2047 encoded
// words for non-ASCII text; text that would read as an encoded word is
// encoded either way, so that it reads back as written. Line breaks are
// blanked.
std::string EncodeUnstructured(std::string_view utf8, bool global);
// A display name as the phrase of an address: as it stands when it holds no
// RFC 5322 special, else a quoted string (raw UTF-8 inside when global);
// encoded words for non-ASCII text when not global, and for text that would
// read as an encoded word. Line breaks are blanked.
std::string AddressPhrase(std::string_view utf8, bool global);
// "Name: value" folded at blanks to lines of at most 78 characters where the
// value allows, each line ending in CRLF.
std::string FoldHeader(std::string_view name, std::string_view value);
// RFC 5322 date-time in UTC from a FILETIME value (100 ns since 1601).
std::string FormatMimeDate(int64_t filetime);
// FILETIME of a time_t.
int64_t FileTimeFromUnix(int64_t seconds);
