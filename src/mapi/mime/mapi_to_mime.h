// A message of the store as RFC 5322 MIME text.
#pragma once

#include <functional>
#include <string>

#include "mapi/mime/iconverter_session.h"

struct MimeWriteOptions {
  ULONG flags = CCSF_SMTP;
  IAddrBook* address_book = nullptr;  // may be null
  ENCODINGTYPE encoding = IET_UNKNOWN;
  // A new unique token for each multipart boundary and generated Message-ID.
  std::function<std::string()> token_source;
};

// The whole message text (CRLF lines). Failures of the message's own
// reads fail the conversion; a corrupt RTF body or an attachment that cannot
// be read is traced and left out.
HRESULT MessageToMime(IMessage* message, const MimeWriteOptions& options, std::string* mime);
