// Reading response header blocks and shaping request header blocks. Header
// names are matched at the start of a line ignoring case (HTTP names are
// case-insensitive, so "content-encoding: gzip" is gzip too, and "X-Date:"
// is not "Date:"). Every reader of a response header goes through
// FindHeaderValue.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The value of the first header line named `name` (without the colon): the
// text after "name:" up to the line end ("\r\n", "\n" or the end of the
// text), without the blanks around it. False when no line has that name.
bool FindHeaderValue(std::u16string_view headers, std::u16string_view name, std::u16string* value);

// "Content-Encoding: gzip", the coding in any case.
bool IsContentGZip(std::u16string_view headers);
// The decimal Content-Length; false when absent or unreadable.
bool TryGetContentLength(std::u16string_view headers, uint64_t* length);
// A "Server:" value that starts with "Tavik/" (the service's front end).
bool IsTavikHeader(std::u16string_view headers);

// The caller's header block split into lines: split on "\n", a trailing "\r"
// dropped, empty lines left out.
std::vector<std::string> SplitRequestHeaderLines(std::u16string_view headers);

// The header block for the secure-data trace: the credential after
// "Authorization: Bearer " left out of every line.
std::u16string HideBearerCredentials(std::u16string_view headers);
