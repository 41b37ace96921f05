// Media types of attachments: the check of a stored MIME tag and the type
// that a file name's extension gives.
#pragma once

#include <string>
#include <string_view>

// "type/subtype" of RFC 2045 tokens.
bool IsValidMimeType(std::string_view type);
// The media type of a file name's extension; application/octet-stream for
// an unknown one.
std::string MimeTypeOfFileName(std::string_view name);
