// Parts of a downloaded event that several download steps read: its UID
// (iCalUID, else the event id), its service update time, its kind, the
// instance day of an exception and the time a VCalWhen stands for.
#pragma once

#include "vorlix/calendar/vcalendar_data.h"

namespace downloaded_event {

constexpr uint32_t kStatusCancelled = 0;
constexpr uint32_t kAttendeeDeclined = 1;

inline const char16_t* Uid(const CalendarEvent* event) {
  return !event->iCalUID.IsNull() ? event->iCalUID.get() : event->id.get();
}
inline const DateTime* Updated(const CalendarEvent* event) { return event->updated ? &event->updated->value : nullptr; }
inline bool IsCancelled(const CalendarEvent* event) {
  return event->status && event->status->value == kStatusCancelled;
}
inline bool IsRecurring(const CalendarEvent* event) { return event->recurrence.GetCount() > 0; }
inline bool IsException(const CalendarEvent* event) { return static_cast<bool>(event->originalStartTime); }
// The day an exception event replaces, as a global object id's instance
// date; null for an event that is no exception.
inline const DateTime* InstanceDay(const CalendarEvent* event) {
  return event->originalStartTime ? &event->originalStartTime->date_part : nullptr;
}
// The day of a date-only value, else the full time; null without value.
inline const DateTime* TimeOf(const VCalWhen* when) {
  if (when == nullptr) return nullptr;
  return when->dateTime.IsNull() ? &when->date_part : &when->exact;
}

}  // namespace downloaded_event
