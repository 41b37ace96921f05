// The page of events, the calendar, the page of the calendar list and the
// decline body.
#include <new>

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "vorlix/calendar/vcalendar_data.h"

// ---- CalendarFeed ----------------------------------------------------------------

HRESULT CalendarFeed::ParseAll() {
  // A missing etag, summary, updated or timeZone fails the whole page, while one bad event does
  // not. Texts are tested for null and not for length, so an empty summary or zone still passes.
  FRAME_BEGIN("CalendarFeed::ParseAll", TRACE_CAT_PARSER);
  if (etag.IsNull() || summary.IsNull()) FRAME_FAIL_NO_ASSERT(E_FAIL);
  if (!updated) FRAME_FAIL_NO_ASSERT(E_FAIL);
  FRAME_CHECK_HR_NO_ASSERT(updated->ParseAll());
  if (timeZone.IsNull()) FRAME_FAIL_NO_ASSERT(E_FAIL);
  // The page's reminders are parsed before the events, because the last loop hands this list to
  // them.
  FRAME_CHECK_HR_NO_ASSERT(ParseList(&defaultReminders));
  for (CalendarEvent* event : items) {
    // A null entry fails the page here, whereas SetDefaultEventProperties skips it.
    if (event == nullptr) FRAME_FAIL(E_FAIL);
    // An invalid event stays in the page, marked by its validity.
    const HRESULT hr = event->ParseAll();
    // The returned code and the stored validity have to agree on success or failure, though not on
    // the exact code. Two different failure codes go on to the next event; S_OK beside a failed
    // validity stops the page with E_UNEXPECTED.
    if (SUCCEEDED(hr) != SUCCEEDED(event->validity)) FRAME_FAIL(E_UNEXPECTED);
  }
  // This is a second pass, so no event gets the reminders until the whole page has parsed. Events
  // marked invalid receive them too.
  for (CalendarEvent* event : items) FRAME_CHECK_HR(event->SetDefaultCalendarReminders(&defaultReminders));
  FRAME_RETURN();
}

namespace {

// A zone that is there but empty counts as none and makes way for the page's.
void DropEmptyZone(VCalWhen* when) {
  // Freeing turns the empty text into a null one, so the setter called next finds no text in the
  // member. A null when is accepted because an event may lack a start or an end.
  if (when != nullptr && !when->timeZone.IsNull() && when->timeZone.Length() == 0) when->timeZone.Free();
}

// The zone member holds a text already (an all-day end of a timed event can
// carry one): it is kept rather than failing the whole page.
bool HasZone(const VCalWhen* when) { return when != nullptr && when->timeZone.Length() > 0; }

}  // namespace

// Gives timed events the page's zone wherever they name none. Start and end are judged apart: if
// the start has no zone and the end has its own, the start takes the page's zone and the end keeps
// what it has. The page's zone is not checked here; ParseAll is what refuses a page without one.
HRESULT CalendarFeed::SetDefaultEventProperties() {
  FRAME_BEGIN("CalendarFeed::SetDefaultEventProperties", TRACE_CAT_PARSER);
  for (CalendarEvent* event : items) {
    if (event == nullptr) continue;
    // The start alone decides whether an event is all-day. An event without a start counts as
    // timed and goes on to the zone checks.
    const bool all_day = event->start && event->start->IsAllDay();
    if (all_day) continue;
    if (event->GetStartTimeZone() == nullptr && !HasZone(event->start.get())) {
      DropEmptyZone(event->start.get());
      FRAME_CHECK_HR(event->SetStartTimeZone(timeZone.get()));
    }
    if (event->GetEndTimeZone() == nullptr && !HasZone(event->end.get())) {
      DropEmptyZone(event->end.get());
      FRAME_CHECK_HR(event->SetEndTimeZone(timeZone.get()));
    }
  }
  FRAME_RETURN();
}

// The table is a static constant, so the returned pointer stays valid after the call. The updated
// text is read into an object of its own, which ParseAll then has to parse.
const JsonParsingTable* CalendarFeed::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("etag", MAPPED_MEMBER(CalendarFeed, etag)),
      JsonStringNode("summary", MAPPED_MEMBER(CalendarFeed, summary)),
      JsonStringNode("description", MAPPED_MEMBER(CalendarFeed, description)),
      JsonStringObjectNode("updated", MAPPED_MEMBER(CalendarFeed, updated)),
      JsonStringNode("timeZone", MAPPED_MEMBER(CalendarFeed, timeZone)),
      JsonObjectArrayNode("defaultReminders", MAPPED_MEMBER(CalendarFeed, defaultReminders)),
      JsonStringNode("nextPageToken", MAPPED_MEMBER(CalendarFeed, nextPageToken)),
      JsonObjectArrayNode("items", MAPPED_MEMBER(CalendarFeed, items)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

// ---- Calendar ----------------------------------------------------------------------

HRESULT Calendar::ParseAll() {
  FRAME_BEGIN("Calendar::ParseAll", TRACE_CAT_PARSER);
  // Validity starts as a failure, so each early exit below leaves the calendar marked invalid; it
  // turns to S_OK once the checks have passed. CheckCalendarAccess relies on this to skip bad
  // entries.
  validity = E_FAIL;
  if (id.IsNull() || summary.IsNull()) FRAME_FAIL_NO_ASSERT(E_FAIL);
  // The role is optional, but one that is present with an unknown word makes the calendar invalid.
  if (accessRole) {
    FRAME_CHECK_HR(accessRole->ParseAll());
    if (!accessRole->IsKnown()) FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  validity = S_OK;
  FRAME_RETURN();
}

// Refused while hidden already tests true, so a calendar can be hidden through here but not shown
// again.
HRESULT Calendar::SetHidden(bool value) {
  FRAME_BEGIN("Calendar::SetHidden", TRACE_CAT_PARSER);
  if (hidden) FRAME_FAIL(E_FAIL);
  hidden = value;
  FRAME_RETURN();
}

// The mirror of SetHidden: refused while selected tests false, so a calendar can be deselected
// through here but not selected again.
HRESULT Calendar::SetSelected(bool value) {
  FRAME_BEGIN("Calendar::SetSelected", TRACE_CAT_PARSER);
  if (!selected) FRAME_FAIL(E_FAIL);
  selected = value;
  FRAME_RETURN();
}

// Sets a role where there is none; an existing one is not replaced. The new object is stored after
// its creation has succeeded, so a failure leaves accessRole empty.
HRESULT Calendar::SetAccessLevel(uint32_t value) {
  FRAME_BEGIN("Calendar::SetAccessLevel", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(value < VCalAccessLevel::kWordCount);
  if (accessRole) FRAME_FAIL(E_FAIL);
  VCalAccessLevel* created = nullptr;
  FRAME_CHECK_HR(VCalAccessLevel::CreateInstance(value, &created));
  accessRole.Reset(created);
  FRAME_RETURN();
}

// Validity has no node here: it is worked out by ParseAll and is not read from the JSON.
const JsonParsingTable* Calendar::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("etag", MAPPED_MEMBER(Calendar, etag)),
      JsonStringNode("id", MAPPED_MEMBER(Calendar, id)),
      JsonStringNode("summary", MAPPED_MEMBER(Calendar, summary)),
      JsonStringNode("description", MAPPED_MEMBER(Calendar, description)),
      JsonStringNode("timeZone", MAPPED_MEMBER(Calendar, timeZone)),
      JsonBooleanNode("hidden", MAPPED_MEMBER(Calendar, hidden)),
      JsonBooleanNode("selected", MAPPED_MEMBER(Calendar, selected)),
      JsonStringObjectNode("accessRole", MAPPED_MEMBER(Calendar, accessRole)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

// ---- CalendarList --------------------------------------------------------------------

HRESULT CalendarList::ParseAll() {
  FRAME_BEGIN("CalendarList::ParseAll", TRACE_CAT_PARSER);
  // The next page token may be absent, which is how GetCalendars recognises the last page.
  if (etag.IsNull()) FRAME_FAIL_NO_ASSERT(E_FAIL);
  FRAME_CHECK_HR_NO_ASSERT(ParseList(&items));
  FRAME_RETURN();
}

// Moves the calendars over without copying and leaves the other list empty. With A, B here and C,
// D there, the result is A, B, D, C. If a step fails midway, those already moved stay here.
HRESULT CalendarList::TakeCalendarsOwnership(CalendarList* other) {
  FRAME_BEGIN("CalendarList::TakeCalendarsOwnership", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(other != nullptr);
  // Both sides are checked before the first move, so this refusal leaves the two lists as they
  // were.
  if (items.IsShallow() || other->items.IsShallow()) FRAME_FAIL(E_FAIL);
  // The other page's calendars leave it from the back, so they arrive in
  // reverse order.
  while (other->items.GetCount() > 0) {
    OwnedPtr<Calendar> calendar;
    // The count is read anew each round: three calendars are taken at indexes 2, 1 and 0. The
    // holder owns the calendar between the two lists.
    FRAME_CHECK_HR(other->items.RemoveAt(other->items.GetCount() - 1, &calendar));
    FRAME_CHECK_HR(items.Append(calendar));
  }
  FRAME_RETURN();
}

const JsonParsingTable* CalendarList::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("etag", MAPPED_MEMBER(CalendarList, etag)),
      JsonStringNode("nextPageToken", MAPPED_MEMBER(CalendarList, nextPageToken)),
      JsonObjectArrayNode("items", MAPPED_MEMBER(CalendarList, items)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

// ---- Decline ---------------------------------------------------------------------------

HRESULT DeclineAttendee::CreateInstance(const char16_t* email, DeclineAttendee** out) {
  FRAME_BEGIN("DeclineAttendee::CreateInstance", TRACE_CAT_PARSER);
  // The output is cleared before the arguments are checked, so the caller sees null after a
  // failure. The object is handed over once it is complete.
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(email != nullptr && *email != u'\0');
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<DeclineAttendee> created(new (std::nothrow) DeclineAttendee());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(SetStringMember(&created->email, email));
  created->self = true;
  VCalAttendeeStatus* declined = nullptr;
  // The 1 is a position among the words of VCalAttendeeStatus, so a change to their order would
  // change the answer that is sent.
  FRAME_CHECK_HR(VCalAttendeeStatus::CreateInstance(1, &declined));
  created->responseStatus.Reset(declined);
  *out = created.Detach();
  FRAME_RETURN();
}

const JsonParsingTable* DeclineAttendee::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("email", MAPPED_MEMBER(DeclineAttendee, email)),
      JsonBooleanNode("self", MAPPED_MEMBER(DeclineAttendee, self)),
      JsonStringObjectNode("responseStatus", MAPPED_MEMBER(DeclineAttendee, responseStatus)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

HRESULT DeclineCalendarEvent::CreateInstance(const char16_t* email, DeclineCalendarEvent** out) {
  FRAME_BEGIN("DeclineCalendarEvent::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(email != nullptr && *email != u'\0');
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<DeclineCalendarEvent> created(new (std::nothrow) DeclineCalendarEvent());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  DeclineAttendee* attendee = nullptr;
  FRAME_CHECK_HR(DeclineAttendee::CreateInstance(email, &attendee));
  // The raw pointer goes straight into an owner, so a failing Append does not leak the attendee.
  OwnedPtr<DeclineAttendee> holder(attendee);
  FRAME_CHECK_HR(created->attendees.Append(holder));
  // The list holds just the one attendee who answers, and the flag marks it as incomplete.
  created->attendeesOmitted = true;
  *out = created.Detach();
  FRAME_RETURN();
}

const JsonParsingTable* DeclineCalendarEvent::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonObjectArrayNode("attendees", MAPPED_MEMBER(DeclineCalendarEvent, attendees)),
      JsonBooleanNode("attendeesOmitted", MAPPED_MEMBER(DeclineCalendarEvent, attendeesOmitted)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}
