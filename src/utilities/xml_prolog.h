// What the XML reader learns from a document's bytes before the parser sees
// them: whether it opens with an XML declaration, whether its prolog holds a
// document type declaration (refused before anything of it is parsed), and
// where the document ends.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

class MemoryStream;

struct XmlProlog {
  bool has_declaration = false;
  // The end of the document in the stream: trailing zero bytes of a UTF-8
  // text (the stream helpers add one) are not part of it.
  uint64_t end = 0;
};

// Scans the document from the stream's position, which it leaves unchanged.
// WC_E_DTDPROHIBITED for a document type declaration, MX_E_ENCODING for
// EBCDIC text, which the scan cannot follow.
HRESULT ScanXmlProlog(MemoryStream* stream, XmlProlog* prolog);
