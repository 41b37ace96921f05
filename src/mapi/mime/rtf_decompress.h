// The compressed-RTF body format (PR_RTF_COMPRESSED): a 16-byte header
// (compressed size, raw size, "LZFu" or "MELA", CRC) and the LZ77-style
// runs over a 4096-byte dictionary primed with common RTF text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/hresult.h"

// The largest raw size accepted; a body declaring more is refused.
constexpr uint32_t kMaxRtfRawSize = 64u * 1024u * 1024u;

// The CRC the header carries: the CRC-32 table without the usual pre- and
// post-inversion, over the compressed contents.
uint32_t CompressedRtfCrc(std::string_view data);

// Decodes a compressed (or stored "MELA") RTF body into *rtf. Outside input:
// a short header, an unknown type, a declared raw size above kMaxRtfRawSize,
// contents shorter than declared, a wrong CRC, or output that does not come
// to exactly the declared raw size all give MAPI_E_CORRUPT_DATA (0x8004011B).
// Nothing is read past data and never more than the raw size is written.
HRESULT DecompressRtf(std::string_view data, std::string* rtf);
