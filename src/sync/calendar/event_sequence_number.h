// The service's sequence number of an event written into its Outlook item,
// for callers outside the download translator: the same step as
// VCalEventToOutlook::TranslateSequenceNumber (the appointment sequence, and
// the last sequence when it is lower, when they differ, and always the kept
// original sequence, in one SetProps).
#pragma once

#include "mapi/objects/mapi_interfaces.h"

class CalendarNamedPropTags;
struct CalendarEvent;

HRESULT TranslateEventSequenceNumber(CalendarNamedPropTags* tags, const CalendarEvent* event, IMessage* item);
