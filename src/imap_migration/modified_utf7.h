// IMAP folder names in modified UTF-7 (RFC 3501 5.1.3): printable US-ASCII
// stands for itself except "&", which is written "&-"; every other run of
// characters is shifted: "&", the UTF-16 code units in base64 with ","
// in place of "/" and no padding, then "-". ("+" is an ordinary character
// here, unlike the UTF-7 of RFC 2152.)
#pragma once

#include <string>
#include <string_view>

// Decodes a raw folder name. A name that is not valid modified UTF-7 (a
// shift that is not closed, a byte outside printable ASCII, a character
// that is not base64, left-over bits that are not zero or make a whole
// digit, a surrogate without its pair) is taken as UTF-8 text instead,
// decoded leniently, so names that servers send as raw UTF-8 still migrate
// and decode the same way every time.
std::u16string DecodeModifiedUtf7(std::string_view raw);

// Decodes a raw folder name only when it is what RFC 3501 allows (modified
// UTF-7 with no printable ASCII inside a shift and no empty shift but "&-"),
// or, for a name without "&", UTF-8 as some servers send it; never a name
// holding U+0000 (a database key or label would end there). Otherwise false,
// with reason naming the fault. Names that pass can still decode alike (a
// UTF-8 name and its modified UTF-7 spelling, a shift written as two): the
// caller keeps one folder per decoded name.
bool DecodeFolderNameExactly(std::string_view raw, std::u16string* name, const char** reason);

// Encodes a name; a surrogate without its pair is encoded as U+FFFD.
// DecodeModifiedUtf7 gives the name back.
std::string EncodeModifiedUtf7(std::u16string_view name);

// A decoded name as an administrator can read it on the console: every
// control character (U+0000 to U+001F, U+007F to U+009F) written as "\u" and
// four hexadecimal digits, a backslash as two; the rest as it is. A name
// whose shown form would pass `max_units` UTF-16 units is cut before that
// (never inside an escape or a surrogate pair) and ends in "...".
std::u16string VisibleFolderName(std::u16string_view name, size_t max_units = 256);
