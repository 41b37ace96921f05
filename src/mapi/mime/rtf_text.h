// The text an RTF body carries: the HTML that an RTF body with \fromhtml1
// encapsulates, or the plain text of any RTF body. Both come out as UTF-8;
// the bytes of \'hh escapes are read in the document's \ansicpg code page.
#pragma once

#include <string>
#include <string_view>

#include "platform/hresult.h"

// The encapsulated HTML: the content of \*\htmltag groups and the text
// outside \htmlrtf regions. MAPI_E_NOT_FOUND when the RTF does not
// encapsulate HTML.
HRESULT RtfToHtml(std::string_view rtf, std::string* html);
// The document's text, paragraphs ending in CRLF; destinations (font and
// colour tables, pictures, encapsulated HTML tags) are left out.
HRESULT RtfToText(std::string_view rtf, std::string* text);
