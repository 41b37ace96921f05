/*
 * Forwards its arguments unchanged and hands back the translator's result, without checks of its
 * own.
 */
#include "sync/calendar/event_sequence_number.h"

#include "sync/calendar/vcal_event_to_outlook.h"

HRESULT TranslateEventSequenceNumber(CalendarNamedPropTags* tags, const CalendarEvent* event, IMessage* item) {
  return VCalEventToOutlook::TranslateSequenceNumber(tags, event, item);
}
