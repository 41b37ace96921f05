// The picture of an Outlook contact: the attachment flagged as the contact
// photo, found through the attachment table, and its bytes opened for
// reading. Shared by the people translation and the contacts feed.
#pragma once

#include "mapi/objects/mapi_types.h"
#include "platform/hresult.h"

class IMessage;
class MemoryStream;

// Whether the contact has a picture attachment and its number: S_FALSE with
// found false when PR_CONTACT_HAS_PICTURE (tag given, resolved per store) is
// missing or false, or no row of the attachment table carries
// PR_ATTACHMENT_CONTACTPHOTO true (traced); the first flagged row wins.
HRESULT TryFindPhotoAttach(IMessage* item, ULONG has_picture_tag, bool* found, ULONG* attach_number);

// The attachment's data as a stream at its start, opened read-only: reading
// a picture must never be able to change the source item.
HRESULT OpenPhotoStream(IMessage* item, ULONG attach_number, MemoryStream** stream);
