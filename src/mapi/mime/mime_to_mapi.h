// MIME text into a message of the store: headers to properties, SMTP
// one-off recipients, bodies, attachments and embedded messages.
#pragma once

#include <string_view>

#include "mapi/mime/iconverter_session.h"

// Converts as much as GMime parses; MAPI_E_CORRUPT_DATA when it finds no
// message at all. The message is not saved (embedded messages are).
HRESULT MimeToMessage(std::string_view mime, IMessage* message);

// An SMTP one-off entry id for the name and address.
std::string MakeOneOffEntryId(const std::string& name, const std::string& smtp);
