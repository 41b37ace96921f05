// The parts of an event, the common setters and the JSON tables of the
// event's types.
#include "vorlix/calendar/vcalendar_data.h"

#include <new>
#include <string_view>
#include <utility>

#include "platform/task_memory.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"

// Models the parts of a calendar event and ties each one to its JSON form. Objects are built in
// owning holders and handed out once the last check has passed, while objects read from JSON get
// their text members through the mapping tables and are then judged by ParseAll, which also
// derives the times from the texts. Creation and reading share these checks where CreateInstance
// ends in ParseAll. The array below is indexed by VCalExtendedPropertyKey, so its rows must stay
// in the order of that enumeration: kReplyTimeKey is 5 and picks row 5, "MorvA.ReplyTime".
const VCalExtendedPropertyKeyEntry kVCalExtendedPropertyKeys[kExtendedPropertyKeyCount] = {
    {u"MorvA.StartDisplayTimeZone", true}, {u"Morva.EndDisplayTimeZone", true}, {u"Morva.Category", true},
    {u"Morva.ReminderTime", true},         {u"Morva.MeetingWorkplace", true},   {u"MorvA.ReplyTime", true},
    {u"MorvA.ResponseRequested", true},    {u"MorvA.BusyStatus", true},
};

namespace {

// Searches the counted length, so it finds a NUL in the middle of a text, where a reader of a
// terminated string would simply stop.
bool HasNul(const CountedStringW& text) { return text.view().find(u'\0') != std::u16string_view::npos; }

// A task-memory copy of text without leading and trailing characters 1 to 32.
HRESULT TrimmedCopy(const char16_t* text, CoTaskMemStringW* trimmed) {
  char16_t* taken = nullptr;
  const HRESULT hr = TrimWhitespace(text, &taken);
  // Attached before the result is looked at, so a buffer that was handed back has an owner
  // whatever hr says.
  trimmed->Attach(taken);
  return hr;
}

}  // namespace

HRESULT SetStringMember(CountedStringW* member, const char16_t* text) {
  // A blank text counts as success but leaves the member null, so a caller that needs a text must
  // test the member afterwards. An attendee's email of two spaces passes here and is refused later
  // by VCalAttendee::ParseAll.
  FRAME_BEGIN("SetStringMember", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(member != nullptr);
  FRAME_CHECK_ARG(text != nullptr);
  // Tests for null rather than for length: a member that is present but empty counts as set.
  if (!member->IsNull()) FRAME_FAIL(E_FAIL);
  CoTaskMemStringW trimmed;
  FRAME_CHECK_HR(TrimmedCopy(text, &trimmed));
  if (trimmed.Length() > 0) FRAME_CHECK_HR(member->Assign(trimmed.get()));
  FRAME_RETURN();
}

HRESULT SetAtomAuthorMember(OwnedPtr<AtomAuthor>* member, const char16_t* display_name, const char16_t* email) {
  // The author is complete before the member is touched, so a failed call leaves the member absent
  // and it can be set again.
  FRAME_BEGIN("SetAtomAuthorMember", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(member != nullptr);
  FRAME_CHECK_ARG(display_name != nullptr && *display_name != u'\0');
  FRAME_CHECK_ARG(email != nullptr && *email != u'\0');
  if (*member) FRAME_FAIL(E_FAIL);
  AtomAuthor* created = nullptr;
  FRAME_CHECK_HR(AtomAuthor::CreateInstance(display_name, email, &created));
  member->Reset(created);
  FRAME_RETURN();
}

// ---- VCalWhen ----------------------------------------------------------------

HRESULT VCalWhen::SetTime(const DateTime* value) {
  FRAME_BEGIN("VCalWhen::SetTime", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(value != nullptr && !value->unset());
  // Both texts and both times must be untouched. timeZone is left out of the test on purpose of
  // order: a zone may be stored before or after the time.
  if (!exact.unset() || !date_part.unset() || !date.IsNull() || !dateTime.IsNull()) FRAME_FAIL(E_FAIL);
  CoTaskMemStringW text;
  FRAME_CHECK_HR(value->GetRFC3339(&text));
  // The text goes into dateTime first even for a bare date. For a date-only value "2024-03-05" the
  // last step below then moves it to date and frees dateTime.
  FRAME_CHECK_HR(dateTime.Assign(text.get()));
  FRAME_CHECK_HR(exact.SetDateTime(value));
  // The flag true reads just the day of the text, false the full value; ParseAll uses the same
  // pair for date_part and exact.
  FRAME_CHECK_HR(date_part.SetRFC3339Internal(text.get(), true));
  FRAME_CHECK_HR(EnsureProperDateFieldIsSet(value->kind() == DateTime::kDateOnly));
  FRAME_RETURN();
}

HRESULT VCalWhen::SetDate(const DateTime* value) {
  // Cuts the value down to its day. Both times are read with the day flag, so exact loses the time
  // of day too, and the text for date is written back from date_part: 2024-03-05T14:30:00Z becomes
  // "2024-03-05".
  FRAME_BEGIN("VCalWhen::SetDate", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(value != nullptr && !value->unset());
  if (!exact.unset() || !date_part.unset() || !date.IsNull() || !dateTime.IsNull()) FRAME_FAIL(E_FAIL);
  CoTaskMemStringW text;
  FRAME_CHECK_HR(value->GetRFC3339(&text));
  FRAME_CHECK_HR(exact.SetRFC3339Internal(text.get(), true));
  FRAME_CHECK_HR(date_part.SetRFC3339Internal(text.get(), true));
  CoTaskMemStringW day;
  FRAME_CHECK_HR(date_part.GetRFC3339(&day));
  FRAME_CHECK_HR(date.Assign(day.get()));
  // Always a date: the day of a time given here is still an all-day date, and
  // a bare day in "dateTime" is no valid time for the service.
  FRAME_CHECK_HR(EnsureProperDateFieldIsSet(true));
  FRAME_RETURN();
}

HRESULT VCalWhen::EnsureProperDateFieldIsSet(bool is_date) {
  // Moves the text as it stands, without converting it, so is_date must fit the text that is
  // there. When both members hold a text, the one chosen by is_date wins and the other is dropped;
  // a second call with the same argument changes nothing.
  FRAME_BEGIN("VCalWhen::EnsureProperDateFieldIsSet", TRACE_CAT_PARSER);
  if (date.IsNull() && dateTime.IsNull()) FRAME_FAIL(E_CHANGED_STATE);
  CountedStringW& kept = is_date ? date : dateTime;
  CountedStringW& cleared = is_date ? dateTime : date;
  // The copy has to come before Free, because it reads from the member that is about to be
  // cleared.
  if (kept.Length() == 0) FRAME_CHECK_HR(kept.Assign(cleared.view()));
  cleared.Free();
  FRAME_RETURN();
}

HRESULT VCalWhen::ParseAll() {
  FRAME_BEGIN("VCalWhen::ParseAll", TRACE_CAT_PARSER);
  // The two tests are equal when both texts are missing and also when both are present, so one
  // comparison refuses both cases.
  if (date.IsNull() == dateTime.IsNull()) FRAME_FAIL(E_FAIL);
  const CountedStringW& text = date.IsNull() ? dateTime : date;
  // get() passes on no length. Without this test a text with an inner NUL would be judged by its
  // front part alone.
  if (HasNul(text)) FRAME_FAIL(E_FAIL);
  // Both times start over, so values from an earlier call or a setter do not remain beside a text
  // that fails to parse.
  exact.Reset();
  date_part.Reset();
  FRAME_CHECK_HR(exact.SetRFC3339Internal(text.get(), false));
  FRAME_CHECK_HR(date_part.SetRFC3339Internal(text.get(), true));
  FRAME_RETURN();
}

const JsonParsingTable* VCalWhen::JsonMemberTable() {
  // date_part and exact have no node: they are not part of the JSON and come from the texts in
  // ParseAll. A new JSON member needs a field and a node here.
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("date", MAPPED_MEMBER(VCalWhen, date)),
      JsonStringNode("dateTime", MAPPED_MEMBER(VCalWhen, dateTime)),
      JsonStringNode("timeZone", MAPPED_MEMBER(VCalWhen, timeZone)),
  };
  // The address is returned, so the table and its nodes must outlive the call, hence static;
  // constexpr has them ready without any work at run time.
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

// ---- VCalAttendee ------------------------------------------------------------

HRESULT VCalAttendee::CreateInstance(const char16_t* email, bool resource, bool optional, bool self, bool organizer,
                                     uint32_t response_status, VCalAttendee** out) {
  FRAME_BEGIN("VCalAttendee::CreateInstance", TRACE_CAT_PARSER);
  // Cleared before the arguments are checked, so the caller finds null after each failure.
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(email != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<VCalAttendee> created(new (std::nothrow) VCalAttendee());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  // A blank email is not refused here; it leaves the member null and ParseAll below fails on it.
  FRAME_CHECK_HR(SetStringMember(&created->email, email));
  created->resource = resource;
  created->optional = optional;
  created->self = self;
  created->organizer = organizer;
  // A status of 4 succeeds here without creating anything. The missing status then makes ParseAll
  // fail, so CreateInstance as a whole accepts 0 to 3.
  FRAME_CHECK_HR(created->SetResponseStatus(response_status));
  // Besides checking, this turns validity from its initial E_FAIL to S_OK. The holder deletes the
  // attendee when the check fails.
  FRAME_CHECK_HR_NO_ASSERT(created->ParseAll());
  *out = created.Detach();
  FRAME_RETURN();
}

HRESULT VCalAttendee::SetResponseStatus(uint32_t value) {
  FRAME_BEGIN("VCalAttendee::SetResponseStatus", TRACE_CAT_PARSER);
  // Comes before the range test, so even an unknown value is refused once a status is there.
  if (responseStatus) FRAME_FAIL(E_FAIL);
  if (value >= VCalAttendeeStatus::kWordCount) FRAME_RETURN();  // unknown: no status
  VCalAttendeeStatus* created = nullptr;
  FRAME_CHECK_HR(VCalAttendeeStatus::CreateInstance(value, &created));
  responseStatus.Reset(created);
  FRAME_RETURN();
}

HRESULT VCalAttendee::ParseAll() {
  FRAME_BEGIN("VCalAttendee::ParseAll", TRACE_CAT_PARSER);
  // Marked invalid first, so each early exit below leaves the attendee invalid; S_OK is written
  // after the last test.
  validity = E_FAIL;
  if (email.IsNull() || !responseStatus) FRAME_FAIL_NO_ASSERT(E_FAIL);
  FRAME_CHECK_HR(responseStatus->ParseAll());
  // Asked separately because a word can get through ParseAll and still be none of the listed ones.
  if (!responseStatus->IsKnown()) FRAME_FAIL_NO_ASSERT(E_FAIL);
  validity = S_OK;
  FRAME_RETURN();
}

const JsonParsingTable* VCalAttendee::JsonMemberTable() {
  // validity has no node and stays local to the program. displayName is the one text that ParseAll
  // does not ask for.
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("email", MAPPED_MEMBER(VCalAttendee, email)),
      JsonStringNode("displayName", MAPPED_MEMBER(VCalAttendee, displayName)),
      JsonBooleanNode("resource", MAPPED_MEMBER(VCalAttendee, resource)),
      JsonBooleanNode("optional", MAPPED_MEMBER(VCalAttendee, optional)),
      JsonBooleanNode("self", MAPPED_MEMBER(VCalAttendee, self)),
      JsonBooleanNode("organizer", MAPPED_MEMBER(VCalAttendee, organizer)),
      JsonStringObjectNode("responseStatus", MAPPED_MEMBER(VCalAttendee, responseStatus)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

// ---- Reminders ---------------------------------------------------------------

HRESULT VCalReminder::CreateInstance(int32_t minutes, VCalReminder** out) {
  FRAME_BEGIN("VCalReminder::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<VCalReminder> created(new (std::nothrow) VCalReminder());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  created->minutes = minutes;
  // The value is a position in VCalReminderMethodHelper::kWords, where 0 is "email" and 1 is
  // "popup"; reordering that list would change the reminders made here.
  FRAME_CHECK_HR(created->SetMethod(1));  // "popup"
  // Set directly, without ParseAll: a listed method is all that ParseAll would ask for.
  created->validity = S_OK;
  *out = created.Detach();
  FRAME_RETURN();
}

HRESULT VCalReminder::SetMethod(uint32_t value) {
  // The method object is created before the member changes, so a failed creation leaves the
  // reminder without a method.
  FRAME_BEGIN("VCalReminder::SetMethod", TRACE_CAT_PARSER);
  if (method) FRAME_FAIL(E_FAIL);
  VCalReminderMethod* created = nullptr;
  FRAME_CHECK_HR(VCalReminderMethod::CreateInstance(value, &created));
  method.Reset(created);
  FRAME_RETURN();
}

HRESULT VCalReminder::ParseAll() {
  // Judges the method alone; minutes is accepted as read. As in the attendee, validity is E_FAIL
  // until the last test has passed.
  FRAME_BEGIN("VCalReminder::ParseAll", TRACE_CAT_PARSER);
  validity = E_FAIL;
  if (!method) FRAME_FAIL_NO_ASSERT(E_FAIL);
  FRAME_CHECK_HR(method->ParseAll());
  if (!method->IsKnown()) FRAME_FAIL_NO_ASSERT(E_FAIL);
  validity = S_OK;
  FRAME_RETURN();
}

const JsonParsingTable* VCalReminder::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonInt32Node("minutes", MAPPED_MEMBER(VCalReminder, minutes)),
      JsonStringObjectNode("method", MAPPED_MEMBER(VCalReminder, method)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

HRESULT VCalReminderList::CreateInstance(VCalReminderList** out) {
  FRAME_BEGIN("VCalReminderList::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<VCalReminderList> created(new (std::nothrow) VCalReminderList());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  // The member starts as true, so it has to be cleared here. False with no overrides means no
  // reminder at all, which CalendarEvent::SetNoReminder relies on.
  created->useDefault = false;
  created->validity = S_OK;
  *out = created.Detach();
  FRAME_RETURN();
}

namespace {

// Moves every element of from to the end of to, keeping their order.
template <typename T>
HRESULT MoveAll(OwnedPtrArray<T>* from, OwnedPtrArray<T>* to) {
  // Elements change hands through owning holders below, so neither array may be shallow.
  if (from->IsShallow() || to->IsShallow()) return E_FAIL;
  DynamicArray<T*> order;  // RemoveAt takes from the back without reordering
  // Taking from the back turns the order round: a, b, c in from become c, b, a in order. The
  // second loop walks order from its end and so appends a, b, c.
  while (from->GetCount() > 0) {
    OwnedPtr<T> element;
    HRESULT hr = from->RemoveAt(from->GetCount() - 1, &element);
    if (SUCCEEDED(hr)) hr = order.Append(element.get());
    if (FAILED(hr)) return hr;
    element.Detach();
  }
  HRESULT result = S_OK;
  // The index is i - 1 because i is unsigned and a test for i >= 0 would never end. With three
  // elements it reads order[2], order[1] and order[0].
  for (unsigned i = order.GetCount(); i > 0; --i) {
    OwnedPtr<T> element(order[i - 1]);
    // The loop goes on after a failure so that every remaining pointer still gets a holder that
    // deletes it. Elements appended before the failure stay in to, and from is empty by then.
    if (SUCCEEDED(result)) result = to->Append(element);  // on failure the holder deletes it
  }
  return result;
}

}  // namespace

HRESULT VCalReminderList::CaptureReminders(VCalReminderList* list, OwnedPtrArray<VCalReminder>* reminders) {
  // The target must be empty because MoveAll appends to what is there. useDefault and validity of
  // the list keep their values, so a list with useDefault false is left meaning no reminder.
  FRAME_BEGIN("VCalReminderList::CaptureReminders", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(list != nullptr);
  FRAME_CHECK_ARG(reminders != nullptr);
  if (reminders->GetCount() > 0) FRAME_FAIL(E_FAIL);
  FRAME_CHECK_HR(MoveAll(&list->overrides, reminders));
  FRAME_RETURN();
}

HRESULT VCalReminderList::SetReminders(VCalReminderList* list, OwnedPtrArray<VCalReminder>* reminders) {
  // The reverse of CaptureReminders: on success the caller's array is left empty and the list owns
  // the reminders.
  FRAME_BEGIN("VCalReminderList::SetReminders", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(list != nullptr);
  FRAME_CHECK_ARG(reminders != nullptr);
  if (list->overrides.GetCount() > 0) FRAME_FAIL(E_FAIL);
  FRAME_CHECK_HR(MoveAll(reminders, &list->overrides));
  // Needed with overrides in the list, since ParseAll refuses the two together. An empty array
  // also ends up here and gives a list without reminders.
  list->useDefault = false;
  FRAME_RETURN();
}

HRESULT VCalReminderList::ParseAll() {
  FRAME_BEGIN("VCalReminderList::ParseAll", TRACE_CAT_PARSER);
  validity = E_FAIL;
  FRAME_CHECK_HR_NO_ASSERT(ParseList(&overrides));
  // useDefault starts as true, so overrides are accepted only with useDefault turned to false.
  // False without overrides passes as well.
  if (useDefault && overrides.GetCount() > 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
  validity = S_OK;
  FRAME_RETURN();
}

const JsonParsingTable* VCalReminderList::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonBooleanNode("useDefault", MAPPED_MEMBER(VCalReminderList, useDefault)),
      JsonObjectArrayNode("overrides", MAPPED_MEMBER(VCalReminderList, overrides)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

// ---- Extended properties -----------------------------------------------------

HRESULT VCalExtendedProperty::CreateInstance(const char16_t* name, const char16_t* value,
                                             VCalExtendedProperty** out) {
  FRAME_BEGIN("VCalExtendedProperty::CreateInstance", TRACE_CAT_PARSER);
  // Cleared ahead of the checks, as in the other CreateInstance functions, so a refused name or
  // value leaves null in the caller's pointer.
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(name != nullptr && *name != u'\0');
  FRAME_CHECK_ARG(value != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<VCalExtendedProperty> created(new (std::nothrow) VCalExtendedProperty());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  CoTaskMemStringW trimmed;
  FRAME_CHECK_HR(TrimmedCopy(name, &trimmed));
  FRAME_CHECK_HR(created->name.Assign(trimmed.get()));
  FRAME_CHECK_HR(TrimmedCopy(value, &trimmed));
  // Assigned even when trimming leaves nothing, unlike in SetStringMember. The event's reminder
  // time is kept with an empty value when there is no time, and that must not be lost here.
  FRAME_CHECK_HR(created->value.Assign(trimmed.get()));
  // The limits apply to the trimmed texts: a name of 44 characters with a space on either side
  // still passes.
  FRAME_CHECK_HR_NO_ASSERT(created->ParseAll());
  *out = created.Detach();
  FRAME_RETURN();
}

HRESULT VCalExtendedProperty::ParseAll() {
  FRAME_BEGIN("VCalExtendedProperty::ParseAll", TRACE_CAT_PARSER);
  // Null and empty differ here: a missing text fails, an empty one passes. The upper limit itself
  // is allowed, so a name length of 44 passes and 45 fails.
  if (name.IsNull() || name.Length() > kMaxNameLength) FRAME_FAIL_NO_ASSERT(E_FAIL);
  if (value.IsNull() || value.Length() > kMaxValueLength) FRAME_FAIL_NO_ASSERT(E_FAIL);
  FRAME_RETURN();
}

const JsonParsingTable* VCalExtendedProperty::JsonMemberTable() {
  // No fixed member names here: the key found in the map goes to name and the string beside it to
  // value.
  static constexpr JsonParsingNode kNodes[] = {
      JsonMapKeyNode(MAPPED_MEMBER(VCalExtendedProperty, name)),
      JsonSelfStringNode(MAPPED_MEMBER(VCalExtendedProperty, value)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

HRESULT VCalExtendedPropertyList::AddProperty(const char16_t* name, const char16_t* value, bool is_private) {
  FRAME_BEGIN("VCalExtendedPropertyList::AddProperty", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(name != nullptr && *name != u'\0');
  FRAME_CHECK_ARG(value != nullptr);
  const char16_t* existing = nullptr;
  // The lookup has three outcomes: a failure is passed on, S_OK means the name is taken, and
  // S_FALSE lets the property be added. Testing for success alone would mix up the last two.
  const HRESULT found = TryGetProperty(name, is_private, &existing);
  if (FAILED(found)) FRAME_FAIL(found);
  if (found == S_OK) FRAME_FAIL(E_FAIL);
  VCalExtendedProperty* created = nullptr;
  FRAME_CHECK_HR(VCalExtendedProperty::CreateInstance(name, value, &created));
  OwnedPtr<VCalExtendedProperty> holder(created);
  // Both branches name a member, so the conditional yields that array itself and Append changes
  // it, not a copy.
  FRAME_CHECK_HR((is_private ? private_properties : shared_properties).Append(holder));
  FRAME_RETURN();
}

HRESULT VCalExtendedPropertyList::TryGetProperty(const char16_t* name, bool is_private,
                                                 const char16_t** value) const {
  // Cleared first, so a caller may tell an absent property by the null pointer as well as by
  // S_FALSE, which is a success code.
  if (value != nullptr) *value = nullptr;
  if (name == nullptr || *name == u'\0' || value == nullptr) return E_INVALIDARG;
  for (const VCalExtendedProperty* property : is_private ? private_properties : shared_properties) {
    // Compared exactly, case included: "Morva.Category" does not match "MorvA.Category". The text
    // handed out below belongs to the property and is valid no longer than it.
    if (property == nullptr || property->name.view() != name) continue;
    *value = property->value.get();
    return S_OK;
  }
  return S_FALSE;
}

HRESULT VCalExtendedPropertyList::ParseAll() {
  // There is no validity member here; the result goes straight to CalendarEvent::ParseAll, where
  // one bad property makes the event invalid.
  FRAME_BEGIN("VCalExtendedPropertyList::ParseAll", TRACE_CAT_PARSER);
  FRAME_CHECK_HR_NO_ASSERT(ParseList(&private_properties));
  FRAME_CHECK_HR_NO_ASSERT(ParseList(&shared_properties));
  FRAME_RETURN();
}

const JsonParsingTable* VCalExtendedPropertyList::JsonMemberTable() {
  // Each map is a JSON object with free member names, and every member becomes one
  // VCalExtendedProperty in the matching array.
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringMapNode("private", MAPPED_MEMBER(VCalExtendedPropertyList, private_properties)),
      JsonStringMapNode("shared", MAPPED_MEMBER(VCalExtendedPropertyList, shared_properties)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

// ---- The event's table -----------------------------------------------------------

const JsonParsingTable* CalendarEvent::JsonMemberTable() {
  // Fields without a node, such as exceptions, default_reminders, send_notifications, import and
  // read_only_calendar, are the program's own state and take no part in the JSON. String object
  // nodes are for members that are a single JSON string but are kept as an object, such as the
  // word lists and updated.
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("etag", MAPPED_MEMBER(CalendarEvent, etag)),
      JsonStringNode("id", MAPPED_MEMBER(CalendarEvent, id)),
      JsonStringObjectNode("status", MAPPED_MEMBER(CalendarEvent, status)),
      JsonStringObjectNode("updated", MAPPED_MEMBER(CalendarEvent, updated)),
      JsonStringNode("summary", MAPPED_MEMBER(CalendarEvent, summary)),
      JsonStringNode("description", MAPPED_MEMBER(CalendarEvent, description)),
      JsonStringNode("location", MAPPED_MEMBER(CalendarEvent, location)),
      JsonStringNode("colorId", MAPPED_MEMBER(CalendarEvent, colorId)),
      JsonObjectNode("creator", MAPPED_MEMBER(CalendarEvent, creator)),
      JsonObjectNode("organizer", MAPPED_MEMBER(CalendarEvent, organizer)),
      JsonObjectNode("start", MAPPED_MEMBER(CalendarEvent, start)),
      JsonObjectNode("end", MAPPED_MEMBER(CalendarEvent, end)),
      JsonStringArrayNode("recurrence", MAPPED_MEMBER(CalendarEvent, recurrence)),
      JsonStringNode("recurringEventId", MAPPED_MEMBER(CalendarEvent, recurringEventId)),
      JsonObjectNode("originalStartTime", MAPPED_MEMBER(CalendarEvent, originalStartTime)),
      JsonStringObjectNode("transparency", MAPPED_MEMBER(CalendarEvent, transparency)),
      JsonStringObjectNode("visibility", MAPPED_MEMBER(CalendarEvent, visibility)),
      JsonStringNode("iCalUID", MAPPED_MEMBER(CalendarEvent, iCalUID)),
      JsonUInt32Node("sequence", MAPPED_MEMBER(CalendarEvent, sequence)),
      JsonObjectArrayNode("attendees", MAPPED_MEMBER(CalendarEvent, attendees)),
      JsonObjectNode("extendedProperties", MAPPED_MEMBER(CalendarEvent, extendedProperties)),
      JsonBooleanNode("guestsCanModify", MAPPED_MEMBER(CalendarEvent, guestsCanModify)),
      JsonBooleanNode("guestsCanInviteOthers", MAPPED_MEMBER(CalendarEvent, guestsCanInviteOthers)),
      JsonBooleanNode("guestsCanSeeOtherGuests", MAPPED_MEMBER(CalendarEvent, guestsCanSeeOtherGuests)),
      JsonBooleanNode("privateCopy", MAPPED_MEMBER(CalendarEvent, privateCopy)),
      JsonObjectNode("reminders", MAPPED_MEMBER(CalendarEvent, reminders)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}
