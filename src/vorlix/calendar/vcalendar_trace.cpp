// The trace dumps of an event and its parts: one line a member, without the
// trace prefix, in the Calendar category at the caller's level. "NULL" stands
// for an absent text.
#include <cstdint>

#include "utilities/core/tracer.h"
#include "vorlix/calendar/vcalendar_data.h"

namespace {

// An empty text prints as nothing, which keeps it apart from an absent one.
const char16_t* Text(const CountedStringW& text) { return text.IsNull() ? u"NULL" : text.get(); }
const char16_t* Flag(bool value) { return value ? u"true" : u"false"; }
// Both a missing member and a member whose text is null come out as NULL. The stored text is
// printed and not the parsed value, so a word that was not recognised can still be seen.
template <typename Helper>
const char16_t* Word(const OwnedPtr<VDataEnumString<Helper>>& member) {
  return member ? Text(member->text) : u"NULL";
}

// The arguments go on as they are, so they must fit the format: %s needs a char16_t pointer, which
// is why callers pass members through Text, Flag or Word.
template <typename... Args>
void Line(unsigned level, const char16_t* format, Args... args) {
  Tracer::TraceRaw(GetGlobalTracer(), level, TRACE_CAT_CALENDAR, format, args...);
}

// An absent time leaves no line at all, not even its label. The label is used as the format
// itself, so it must not contain a percent sign.
void TraceWhen(unsigned level, const char16_t* label, const OwnedPtr<VCalWhen>& when) {
  if (!when) return;
  Line(level, label);
  when->TraceContents(level);
}

}  // namespace

void VCalWhen::TraceContents(unsigned level) const {
  Line(level, u"VCalWhen: date = %s. time = %s. timezone = %s", Text(date), Text(dateTime), Text(timeZone));
}

void VCalAttendee::TraceContents(unsigned level) const {
  Line(level, u"VCalAttendee: %s", Text(email));
  Line(level, u"  Display Name: %s", Text(displayName));
  Line(level, u"  Resource: %s", Flag(resource));
  Line(level, u"  Optional: %s", Flag(optional));
  Line(level, u"  Organizer: %s", Flag(organizer));
  Line(level, u"  Self: %s", Flag(self));
  Line(level, u"  Response Status: %s", Word(responseStatus));
}

void VCalExtendedPropertyList::TraceContents(unsigned level) const {
  // Pairs each heading with the address of its list, so one loop serves both without copying them.
  // A heading is printed even when its list is empty.
  const struct {
    const char16_t* heading;
    const OwnedPtrArray<VCalExtendedProperty>* properties;
  } maps[] = {{u"CValExtendedPropertyList: private", &private_properties},
              {u"CValExtendedPropertyList: shared", &shared_properties}};
  for (const auto& map : maps) {
    Line(level, map.heading);
    for (const VCalExtendedProperty* property : *map.properties) {
      if (property == nullptr) continue;
      Line(level, u"VCalExtendedProperty: name(%s), value(%s).", Text(property->name), Text(property->value));
    }
  }
}

void VCalReminderList::TraceContents(unsigned level) const {
  // The flag and the overrides are traced independently, so overrides show up even when the
  // defaults are in use.
  Line(level, u"VCalReminderList: use_default(%s)", Flag(useDefault));
  for (const VCalReminder* reminder : overrides) {
    if (reminder == nullptr) continue;
    Line(level, u"VCalReminder: minutes(%d), method(%s).", static_cast<int>(reminder->minutes),
         Word(reminder->method));
  }
}

// Copes with a partly filled event, so it can serve for one that failed to parse. Absent texts
// print as NULL, while an absent creator, organizer, start, end, property list or reminder list is
// left out.
void CalendarEvent::TraceContents(unsigned level) const {
  Line(level, u"CalendarEvent: %s", Text(id));
  Line(level, u"  etag: %s", Text(etag));
  Line(level, u"  status: %s", Word(status));
  // The text as received is printed, not a parsed time.
  Line(level, u"  updated: %s", updated ? Text(updated->text) : u"NULL");
  Line(level, u"  summary: %s", Text(summary));
  Line(level, u"  description: %s", Text(description));
  Line(level, u"  location: %s", Text(location));
  Line(level, u"  color_id: %s", Text(colorId));
  if (creator) Line(level, u"  creator: email(%s), name(%s)", Text(creator->email), Text(creator->name));
  if (organizer) Line(level, u"  organizer: email(%s), name(%s)", Text(organizer->email), Text(organizer->name));
  TraceWhen(level, u"  start:", start);
  TraceWhen(level, u"  end:", end);
  // The recurrence is kept as a list and joined into one text for the trace. The result of the
  // call is not looked at: a text left null prints as NULL and the dump goes on.
  if (recurrence.GetCount() > 0) {
    CoTaskMemStringW text;
    GetRecurrenceString(&text);
    Line(level, u" recurrence_string: %s", text.IsNull() ? u"NULL" : text.get());
  }
  Line(level, u"  recurring_event_id: %s", Text(recurringEventId));
  TraceWhen(level, u"  original_start_time:", originalStartTime);
  Line(level, u"  transparency: %s", Word(transparency));
  Line(level, u"  visibility: %s", Word(visibility));
  Line(level, u"  ical_uid: %s", Text(iCalUID));
  Line(level, u"  sequence: %d", static_cast<int>(sequence));
  // Counts by index because the line for a null attendee names its position: a null third entry
  // gives "Element 2 is NULL". The cast to 64 bits matches %I64u.
  for (uint32_t i = 0; i < attendees.GetCount(); ++i) {
    if (attendees[i] == nullptr) {
      Line(level, u"Element %I64u is NULL", static_cast<uint64_t>(i));
      continue;
    }
    attendees[i]->TraceContents(level);
  }
  if (extendedProperties) extendedProperties->TraceContents(level);
  Line(level, u"  guests_can_modify_: %s", Flag(guestsCanModify));
  Line(level, u"  guests_can_invite_others_: %s", Flag(guestsCanInviteOthers));
  Line(level, u"  guests_can_see_other_guests_: %s", Flag(guestsCanSeeOtherGuests));
  Line(level, u"  private_copy: %s", Flag(privateCopy));
  if (reminders) reminders->TraceContents(level);
}
