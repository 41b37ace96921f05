// Finding a field in a raw RFC 5322 header block. A field is found only where
// a field can start: at the block's start or right after a CRLF, and not on a
// folded continuation line (one that starts with a blank). Its name is
// compared without regard to letter case and may be followed by blanks
// before the colon ("To:", "to :", "TO:"), so "To" never finds "Topic:" or a
// "Reply-To:" field. The MIME header lookup and the upload controller's test
// for missing fields share it.
#pragma once

#include <cstddef>
#include <string_view>

// The offset just after the colon of the first field with the name, or
// std::string_view::npos when the block has none (also for an empty name).
size_t FindHeaderFieldValue(std::string_view block, std::string_view name);

// Whether the block has a field with the name.
inline bool HasHeaderField(std::string_view block, std::string_view name) {
  return FindHeaderFieldValue(block, name) != std::string_view::npos;
}
