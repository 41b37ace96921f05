// The picture a contact item carries, read the way a reader of the store
// finds it: the contact says it has one (the named PR_CONTACT_HAS_PICTURE),
// and the first attachment flagged as the contact photo holds its bytes.
#pragma once

#include <string>

#include "mapi/objects/mapi_interfaces.h"
#include "platform/hresult.h"

// The store's tag of PR_CONTACT_HAS_PICTURE; 0 when the store never named it
// (then no contact of the store has a picture).
HRESULT HasPictureTag(IMsgStore* store, ULONG* tag);

// The bytes of the contact's picture, "" when it has none.
HRESULT ReadContactPicture(IMessage* contact, ULONG has_picture_tag, std::string* bytes);
