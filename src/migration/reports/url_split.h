// The request path of a report page split into the page path and its
// parameters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "migration/reports/page_url.h"
#include "platform/hresult.h"

// A query whose percent escapes are malformed ("%zz", a "%" without two
// hexadecimal digits, or "%00").
constexpr HRESULT HR_MALFORMED_URL_ESCAPE = MakeHresult(0x8007000D);

// The non-empty pieces between the delimiter characters, in order.
std::vector<std::u16string> SplitString(std::u16string_view text, std::u16string_view delimiters);

// Decodes every %XX once, as UTF-8 bytes; a plus sign stays a plus sign.
// HR_MALFORMED_URL_ESCAPE for a malformed escape (the text is then cleared).
HRESULT UrlDecode(std::u16string_view text, std::u16string* decoded);

// The page path is the text before the first "?"; the query after it is
// split at "&" into name=value pieces (a piece without "=" has an empty
// value, parts after a second "=" are dropped, a later name replaces an
// earlier one). Names and values are decoded once. On a malformed escape the
// result is HR_MALFORMED_URL_ESCAPE and the outputs are empty.
HRESULT SplitUrl(std::u16string_view path, std::u16string* page_path, PageParameters* parameters);
