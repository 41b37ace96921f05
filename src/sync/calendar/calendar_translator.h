// Helpers that both event translators share: the two static properties every
// appointment written by the sync carries, the user's own response to a
// meeting, its mapping onto the service's attendee response words, and the
// popup reminder that stands for Outlook's single reminder.
#pragma once

#include <cstdint>

#include "mapi/objects/mapi_interfaces.h"
#include "utilities/core/dynamic_array.h"

class CalendarNamedPropTags;
struct VCalReminder;

// Outlook response status values (PR_APPOINTMENT_APPOINTMENT_RESPONSE_STATUS,
// PR_RECIPIENT_TRACKSTATUS).
enum OutlookResponseStatus : LONG {
  kOutlookResponseNone = 0,
  kOutlookResponseOrganized = 1,
  kOutlookResponseTentative = 2,
  kOutlookResponseAccepted = 3,
  kOutlookResponseDeclined = 4,
  kOutlookResponseNotResponded = 5,
};

// The side-effects value of an appointment written by the sync.
constexpr LONG kStaticCalendarSideEffects = 0x1D71;

// One SetProps of PR_COMMON_SIDE_EFFECTS (0x1D71) and
// PR_APPOINTMENT_SEND_MEETING_AS_ICAL (true); its result is the answer.
HRESULT SetStaticCalendarProps(IMessage* item, CalendarNamedPropTags* tags);
// The item's response status (0 first); S_FALSE when it has none. Tentative,
// accepted and declined count only with a reply time; without one they are
// "not responded".
HRESULT TryGetResponseStatus(IMessage* item, CalendarNamedPropTags* tags, LONG* status);
// Organised and accepted give "accepted", tentative "tentative", declined
// "declined", not responded "needsAction"; any other value the attendee
// model's unknown value (4).
HRESULT GetVCalResponseStatusFromOutlookResponseStatus(LONG outlook_status, uint32_t* status);
// The popup reminder with the most minutes (the first on a tie) and its
// index; S_FALSE for a null or empty list and when no popup reminder with
// minutes of 0 or more is there.
HRESULT TryGetOutlookReminder(const OwnedPtrArray<VCalReminder>* reminders, int32_t* minutes, uint32_t* position);
