// Paging as the service does it: page tokens are opaque texts (holding "+",
// "/" and "=", so that a client must percent-encode them in a query) that
// only the service reads; a token it did not hand out, and a count that is no
// decimal number, are answered 400.
#pragma once

#include <cstddef>
#include <string>

namespace fake_cloud {

// The token that names the page starting at the offset.
std::string PageToken(size_t offset);
// The token as a client puts it in a query (percent-encoded).
std::string EncodedPageToken(size_t offset);
// The offset a token names; false for any text PageToken does not make.
bool ReadPageToken(const std::string& token, size_t* offset);
// A count given in a query ("maxResults=25"): decimal digits only, at most
// nine of them; false otherwise.
bool ParseCount(const std::string& text, size_t* value);

}  // namespace fake_cloud
