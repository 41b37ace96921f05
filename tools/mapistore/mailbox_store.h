// Moves a mailbox document into a local store and back out.
#pragma once

#include <string>

#include "mailbox.h"

// Writes the mailbox into a new store file at path. The store is built under
// a temporary name beside it and renamed into place only when complete, so a
// failure leaves no store behind. MAPI_E_COLLISION when path exists.
HRESULT ImportMailbox(const Mailbox& mailbox, const std::string& path, std::string* error);
// Reads a store file into a mailbox: every stored property except the ones
// the store computes, in the store's order (creation order for folders,
// messages, recipients and attachments).
HRESULT DumpMailbox(const std::string& path, Mailbox* out, std::string* error);
