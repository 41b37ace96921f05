// What the source files of the appointment translator share.
#pragma once

#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/mapi_helpers.h"

class CalendarNamedPropTags;
class FunctionFrame;

// One property through HrGetOneProp: found when present with the asked tag;
// a missing property is S_OK and not found, other read errors are returned.
HRESULT ReadOptionalProperty(FunctionFrame* frame, IMAPIProp* prop, ULONG tag, MAPIBufferPtr* holder, bool* found);
// PR_VORLIX_ORIGINAL_APPOINTMENT_SEQUENCE, else PR_APPOINTMENT_APPOINTMENT_SEQUENCE;
// S_FALSE when the message has neither.
HRESULT TryGetSequenceNumber(IMessage* message, CalendarNamedPropTags* tags, LONG* number);
