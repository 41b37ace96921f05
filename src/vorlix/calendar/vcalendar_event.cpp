// CalendarEvent: validation, the set-once accessors of the translators and
// the private extended properties the program keeps on an event.
#include <new>
#include <string_view>
#include <utility>

#include "platform/wide_text.h"
#include "vorlix/calendar/rfc2445_lines.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"
#include "vorlix/calendar/vcalendar_data.h"

namespace {

// An absent enumeration becomes its default word; a present one must be known.
template <typename Helper>
HRESULT ValidateOrDefault(OwnedPtr<VDataEnumString<Helper>>* member, uint32_t default_value) {
  // default_value is a position in the helper's kWords. After success the member is present, so
  // code that runs after validation need not handle a missing word.
  if (!*member) {
    VDataEnumString<Helper>* created = nullptr;
    const HRESULT hr = VDataEnumString<Helper>::CreateInstance(default_value, &created);
    member->Reset(created);
    return hr;
  }
  const HRESULT hr = (*member)->ParseAll();
  if (FAILED(hr)) return hr;
  // A present word outside the list is an error and is not replaced by the default.
  return (*member)->IsKnown() ? S_OK : E_FAIL;
}

// A new enumeration of a listed value into an absent member.
template <typename Helper>
HRESULT SetEnumeration(OwnedPtr<VDataEnumString<Helper>>* member, uint32_t value) {
  // The unknown value equals the number of words, so it is refused too: visibility takes 0 to 3,
  // and 4 gives E_INVALIDARG. VCalAttendee::SetResponseStatus differs and accepts it as no status.
  if (value >= VDataEnumString<Helper>::kWordCount) return E_INVALIDARG;
  if (*member) return E_FAIL;
  VDataEnumString<Helper>* created = nullptr;
  const HRESULT hr = VDataEnumString<Helper>::CreateInstance(value, &created);
  member->Reset(created);
  return hr;
}

// Looks at the first character alone, so a text of spaces counts as text here although
// SetStringMember stores nothing for it.
bool HasText(const char16_t* text) { return text != nullptr && *text != u'\0'; }

}  // namespace

HRESULT CalendarEvent::ParseAll() {
  FRAME_BEGIN("CalendarEvent::ParseAll", TRACE_CAT_PARSER);
  // Invalid until the last line, so each early exit leaves the event marked. Missing status,
  // visibility and transparency are filled with defaults on the way, while id, updated, start, end
  // and iCalUID must have been read.
  validity = E_FAIL;
  if (id.IsNull()) FRAME_FAIL_NO_ASSERT(E_FAIL);
  FRAME_CHECK_HR_NO_ASSERT(ValidateOrDefault(&status, 1));  // "confirmed"
  if (!updated) FRAME_FAIL_NO_ASSERT(E_FAIL);
  FRAME_CHECK_HR_NO_ASSERT(updated->ParseAll());
  FRAME_CHECK_HR_NO_ASSERT(ValidateOrDefault(&visibility, 1));  // "default"
  if (!start || !end) FRAME_FAIL_NO_ASSERT(E_FAIL);
  // Not just a check: this derives exact and date_part from the texts, which GetRecurrenceString
  // later needs.
  FRAME_CHECK_HR_NO_ASSERT(start->ParseAll());
  FRAME_CHECK_HR_NO_ASSERT(end->ParseAll());
  // Both or neither: an exception event names its series and the start it replaces. With neither,
  // true != true is false and passes; with the id alone, false != true is true and fails.
  if (recurringEventId.IsNull() != !originalStartTime) FRAME_FAIL_NO_ASSERT(E_FAIL);
  if (originalStartTime) FRAME_CHECK_HR_NO_ASSERT(originalStartTime->ParseAll());
  FRAME_CHECK_HR_NO_ASSERT(ValidateOrDefault(&transparency, 0));  // "opaque"
  if (iCalUID.IsNull()) FRAME_FAIL_NO_ASSERT(E_FAIL);
  FRAME_CHECK_HR_NO_ASSERT(ParseList(&attendees));
  // Optional parts are checked only when present; their absence is valid.
  if (extendedProperties) FRAME_CHECK_HR_NO_ASSERT(extendedProperties->ParseAll());
  if (reminders) FRAME_CHECK_HR_NO_ASSERT(reminders->ParseAll());
  validity = S_OK;
  FRAME_RETURN();
}

HRESULT CalendarEvent::SetStatus() {
  // Takes no value because a newly built event gets word 1, "confirmed", the same word that
  // ParseAll fills in for a missing status.
  FRAME_BEGIN("CalendarEvent::SetStatus", TRACE_CAT_PARSER);
  FRAME_CHECK_HR(SetEnumeration(&status, 1));
  FRAME_RETURN();
}

HRESULT CalendarEvent::SetDescription(const char16_t* text) {
  FRAME_BEGIN("CalendarEvent::SetDescription", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(text != nullptr);
  // Measured before SetStringMember trims, so 8192 characters and one trailing space are refused.
  // A longer text is not cut.
  if (std::u16string_view(text).size() > kMaxDescriptionLength) FRAME_FAIL(HR_BAD_LENGTH);
  FRAME_CHECK_HR(SetStringMember(&description, text));
  FRAME_RETURN();
}

HRESULT CalendarEvent::EnsureWhen(OwnedPtr<VCalWhen>* when) {
  // Creates the object on first need, so a time and its zone can be set in either order. It uses
  // no member of the event and therefore also serves a local holder, as in
  // SetOriginalStartDateTime.
  if (*when) return S_OK;
  when->Reset(new (std::nothrow) VCalWhen());
  return *when ? S_OK : E_OUTOFMEMORY;
}

HRESULT CalendarEvent::SetStartDateTime(const DateTime* value) {
  FRAME_BEGIN("CalendarEvent::SetStartDateTime", TRACE_CAT_PARSER);
  FRAME_CHECK_HR(EnsureWhen(&start));
  // Set-once is enforced in SetTime, not here. If the value is refused, a start created above
  // stays in the event without a time, and ParseAll would fail on it.
  FRAME_CHECK_HR(start->SetTime(value));
  FRAME_RETURN();
}

HRESULT CalendarEvent::SetEndDateTime(const DateTime* value) {
  // Independent of the start: the end has its own object, text and zone, and nothing is carried
  // over from one to the other.
  FRAME_BEGIN("CalendarEvent::SetEndDateTime", TRACE_CAT_PARSER);
  FRAME_CHECK_HR(EnsureWhen(&end));
  FRAME_CHECK_HR(end->SetTime(value));
  FRAME_RETURN();
}

HRESULT CalendarEvent::SetStartDate(const DateTime* value) {
  // Excludes SetStartDateTime: both fill the same object, and whichever comes second is refused
  // because a time is already there.
  FRAME_BEGIN("CalendarEvent::SetStartDate", TRACE_CAT_PARSER);
  FRAME_CHECK_HR(EnsureWhen(&start));
  FRAME_CHECK_HR(start->SetDate(value));
  FRAME_RETURN();
}

HRESULT CalendarEvent::SetEndDate(const DateTime* value) {
  // An end stored this way has date but no dateTime, so IsAllDay holds for it and GetEndTimeZone
  // returns null.
  FRAME_BEGIN("CalendarEvent::SetEndDate", TRACE_CAT_PARSER);
  FRAME_CHECK_HR(EnsureWhen(&end));
  FRAME_CHECK_HR(end->SetDate(value));
  FRAME_RETURN();
}

HRESULT CalendarEvent::SetStartTimeZone(const char16_t* olson_id) {
  // Stores the name of the zone only; a time that is already there is not converted.
  FRAME_BEGIN("CalendarEvent::SetStartTimeZone", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(HasText(olson_id));
  FRAME_CHECK_HR(EnsureWhen(&start));
  FRAME_CHECK_HR(SetStringMember(&start->timeZone, olson_id));
  FRAME_RETURN();
}

HRESULT CalendarEvent::SetEndTimeZone(const char16_t* olson_id) {
  // Creates the end when needed, so the zone may come before the time. A second zone is refused by
  // SetStringMember.
  FRAME_BEGIN("CalendarEvent::SetEndTimeZone", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(HasText(olson_id));
  FRAME_CHECK_HR(EnsureWhen(&end));
  FRAME_CHECK_HR(SetStringMember(&end->timeZone, olson_id));
  FRAME_RETURN();
}

namespace {

const char16_t* TimedZone(const VCalWhen* when) {
  // An all-day date gives null even if a zone is stored with it. The returned text belongs to the
  // start or end object and lives as long as that member.
  if (when == nullptr || when->IsAllDay() || when->timeZone.Length() == 0) return nullptr;
  return when->timeZone.get();
}

}  // namespace

const char16_t* CalendarEvent::GetStartTimeZone() const { return TimedZone(start.get()); }
const char16_t* CalendarEvent::GetEndTimeZone() const { return TimedZone(end.get()); }

HRESULT CalendarEvent::SetOriginalStartDateTime(const DateTime* value, const char16_t* /*olson_id*/) {
  FRAME_BEGIN("CalendarEvent::SetOriginalStartDateTime", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(value != nullptr && !value->unset());
  if (originalStartTime) FRAME_FAIL(E_FAIL);
  // Built in a local holder and moved into the event after SetTime has succeeded, so a failed call
  // leaves originalStartTime absent. ParseAll accepts it only together with recurringEventId.
  OwnedPtr<VCalWhen> when;
  FRAME_CHECK_HR(EnsureWhen(&when));
  FRAME_CHECK_HR(when->SetTime(value));
  originalStartTime.Reset(when.Detach());
  FRAME_RETURN();
}

HRESULT CalendarEvent::SetTransparency(uint32_t value) {
  // The value is a position in the word list: 0 is "opaque", 1 is "transparent", and 2 or more is
  // refused.
  FRAME_BEGIN("CalendarEvent::SetTransparency", TRACE_CAT_PARSER);
  FRAME_CHECK_HR(SetEnumeration(&transparency, value));
  FRAME_RETURN();
}

HRESULT CalendarEvent::SetVisibility(uint32_t value) {
  FRAME_BEGIN("CalendarEvent::SetVisibility", TRACE_CAT_PARSER);
  FRAME_CHECK_HR(SetEnumeration(&visibility, value));
  FRAME_RETURN();
}

HRESULT CalendarEvent::SetSequence(uint32_t value) {
  // A plain number has no absent state, so unlike the other setters this one may be called again
  // and overwrites.
  sequence = value;
  return S_OK;
}

HRESULT CalendarEvent::AddAttendee(const char16_t* email, const char16_t* display_name, bool resource, bool optional,
                                   bool self, bool is_organizer, uint32_t response_status) {
  FRAME_BEGIN("CalendarEvent::AddAttendee", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(HasText(email));
  VCalAttendee* created = nullptr;
  // Creation also validates, so a blank email or a status above 3 ends here and the event's list
  // stays as it was.
  FRAME_CHECK_HR(
      VCalAttendee::CreateInstance(email, resource, optional, self, is_organizer, response_status, &created));
  OwnedPtr<VCalAttendee> attendee(created);
  // Set after creation because validation does not look at the display name. A blank one leaves it
  // absent.
  if (display_name != nullptr) FRAME_CHECK_HR(SetStringMember(&attendee->displayName, display_name));
  FRAME_CHECK_HR(attendees.Append(attendee));
  FRAME_RETURN();
}

HRESULT CalendarEvent::DeleteAttendee(uint32_t index) {
  FRAME_BEGIN("CalendarEvent::DeleteAttendee", TRACE_CAT_PARSER);
  // The removed attendee is deleted through an owning holder, so the array must own its elements.
  if (attendees.IsShallow()) FRAME_FAIL(E_FAIL);
  FRAME_CHECK_ARG(index < attendees.GetCount());
  OwnedPtr<VCalAttendee> removed;  // deleted when it goes
  // Indexes the caller took before this call must not be used after it, since the array has
  // changed.
  FRAME_CHECK_HR(attendees.RemoveAt(index, &removed));
  FRAME_RETURN();
}

bool CalendarEvent::IsOrganizer(const VCalAttendee* attendee) const {
  // Without an email on both sides nobody is the organizer. The attendee's own organizer flag is
  // not consulted; the event's organizer member decides.
  if (attendee == nullptr || attendee->email.IsNull() || !organizer || organizer->email.IsNull()) return false;
  return WideCompareNoCase(attendee->email.get(), organizer->email.get()) == 0;
}

namespace {

// The exact time of a start or end, in its zone when it has one.
HRESULT TimeInZone(const VCalWhen* when, const char16_t* zone, DateTime* out) {
  // S_FALSE is a success code: a missing time is no error and leaves out untouched.
  if (when == nullptr || when->exact.unset()) return S_FALSE;
  return zone != nullptr ? out->SetDateTimeOlson(&when->exact, zone) : out->SetDateTime(&when->exact);
}

}  // namespace

HRESULT CalendarEvent::GetRecurrenceString(CoTaskMemStringW* text) const {
  FRAME_BEGIN("CalendarEvent::GetRecurrenceString", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(text != nullptr);
  // Emptied at the start, and filled from a local text at the very end, so a failure leaves the
  // caller with no partial text.
  text->Free();
  if (recurrence.GetCount() == 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
  DateTime start_time;
  DateTime end_time;
  FRAME_CHECK_HR(TimeInZone(start.get(), GetStartTimeZone(), &start_time));
  FRAME_CHECK_HR(TimeInZone(end.get(), GetEndTimeZone(), &end_time));
  CoTaskMemStringW built;
  FRAME_CHECK_HR(TryCreateDTStrings(&start_time, &end_time, &built));
  // Makes sure there is a terminated buffer to append to, even when no line was built from the two
  // times.
  FRAME_CHECK_HR(built.AppendChar(u'\0'));
  for (const StringProperty* line : recurrence) {
    // Entries without a text are passed over and add no blank line.
    if (line == nullptr || line->value.IsNull()) continue;
    FRAME_CHECK_HR(built.Append(line->value.get()));
    const std::u16string_view so_far(built.get(), built.Length());
    // Tests the text built so far, so a line that brought its own ending gets no second one:
    // "RRULE:FREQ=DAILY" gains a CRLF, "RRULE:FREQ=DAILY\r\n" stays as it is. The view is taken
    // after Append because the buffer may have moved.
    if (!so_far.ends_with(u"\r\n")) FRAME_CHECK_HR(built.Append(u"\r\n"));
  }
  *text = std::move(built);
  FRAME_RETURN();
}

HRESULT CalendarEvent::SetRecurrenceString(const char16_t* text) {
  // Splits the text into entries, with the reader moving cursor past each line it takes. An RRULE
  // line and an EXDATE line give two entries, and a line folded over several rows gives one.
  // Entries are added to those already there, and a failure part way keeps the ones added before
  // it.
  FRAME_BEGIN("CalendarEvent::SetRecurrenceString", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(HasText(text));
  const char16_t* cursor = text;
  while (*cursor != u'\0') {
    CoTaskMemStringW line;
    FRAME_CHECK_HR(GetUnfoldedContentLine(&cursor, &line));
    if (line.Length() == 0) continue;  // blank lines before the first one
    StringProperty* created = nullptr;
    FRAME_CHECK_HR(StringProperty::CreateInstance(line.get(), &created));
    OwnedPtr<StringProperty> holder(created);
    FRAME_CHECK_HR(recurrence.Append(holder));
  }
  FRAME_RETURN();
}

HRESULT CalendarEvent::SetReminders(OwnedPtrArray<VCalReminder>* list) {
  FRAME_BEGIN("CalendarEvent::SetReminders", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(list != nullptr);
  // Also refused after SetNoReminder, since that stores a list too.
  if (reminders) FRAME_FAIL(E_FAIL);
  VCalReminderList* created = nullptr;
  FRAME_CHECK_HR(VCalReminderList::CreateInstance(&created));
  OwnedPtr<VCalReminderList> holder(created);
  // Done before the event takes the list, so if the move fails the event still has no reminders
  // member. On success the caller's array is empty.
  FRAME_CHECK_HR(VCalReminderList::SetReminders(holder.get(), list));
  reminders.Reset(holder.Detach());
  FRAME_RETURN();
}

HRESULT CalendarEvent::SetNoReminder() {
  // Stores an empty list with useDefault false. That differs from leaving reminders null, which
  // says nothing about reminders at all.
  FRAME_BEGIN("CalendarEvent::SetNoReminder", TRACE_CAT_PARSER);
  if (reminders) FRAME_FAIL(E_FAIL);
  VCalReminderList* created = nullptr;
  FRAME_CHECK_HR(VCalReminderList::CreateInstance(&created));
  reminders.Reset(created);
  FRAME_RETURN();
}

HRESULT CalendarEvent::SetDefaultCalendarReminders(const OwnedPtrArray<VCalReminder>* list) {
  FRAME_BEGIN("CalendarEvent::SetDefaultCalendarReminders", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(list != nullptr);
  if (default_reminders != nullptr) FRAME_FAIL(E_FAIL);
  // Only the address is kept, so the caller's array must live as long as the event may use it.
  default_reminders = list;
  FRAME_RETURN();
}

HRESULT CalendarEvent::SetSendCalendarNotifications(bool send) {
  FRAME_BEGIN("CalendarEvent::SetSendCalendarNotifications", TRACE_CAT_PARSER);
  // The flag doubles as the set mark, so only true is final: false followed by true works, while
  // any call after true fails.
  if (send_notifications) FRAME_FAIL(E_FAIL);
  send_notifications = send;
  FRAME_RETURN();
}

// ---- Private extended properties ------------------------------------------

HRESULT CalendarEvent::AddExtendedProperty(uint32_t key, const char16_t* value) {
  FRAME_BEGIN("CalendarEvent::AddExtendedProperty", TRACE_CAT_PARSER);
  // Guards the table lookup below: the keys run from 0 to 7, and 8 is the count.
  FRAME_CHECK_ARG(key < kExtendedPropertyKeyCount);
  FRAME_CHECK_ARG(value != nullptr);
  // The list is made with the first property, so an event without properties keeps a null member.
  if (!extendedProperties) {
    extendedProperties.Reset(new (std::nothrow) VCalExtendedPropertyList());
    if (!extendedProperties) FRAME_FAIL(E_OUTOFMEMORY);
  }
  const VCalExtendedPropertyKeyEntry& entry = kVCalExtendedPropertyKeys[key];
  // The table row decides both the name and the map. The property is validated on creation, so a
  // value of more than 1024 characters after trimming fails here.
  FRAME_CHECK_HR(extendedProperties->AddProperty(entry.key, value, entry.is_private));
  FRAME_RETURN();
}

HRESULT CalendarEvent::TryGetExtendedProperty(uint32_t key, const char16_t** value) const {
  if (value != nullptr) *value = nullptr;
  if (key >= kExtendedPropertyKeyCount || value == nullptr) return E_INVALIDARG;
  // No list at all is the same answer as a list without the key. On S_OK the text still belongs to
  // the event.
  if (!extendedProperties) return S_FALSE;
  const VCalExtendedPropertyKeyEntry& entry = kVCalExtendedPropertyKeys[key];
  return extendedProperties->TryGetProperty(entry.key, entry.is_private, value);
}

namespace {

// E_FAIL when the event already holds the key.
HRESULT EnsureAbsent(const CalendarEvent* event, uint32_t key) {
  const char16_t* existing = nullptr;
  const HRESULT hr = event->TryGetExtendedProperty(key, &existing);
  if (FAILED(hr)) return hr;
  // Turns the lookup round: found is the error and S_FALSE is the good case, returned as plain
  // S_OK.
  return hr == S_OK ? E_FAIL : S_OK;
}

}  // namespace

HRESULT CalendarEvent::SetOutlookReminder(const DateTime* time) {
  FRAME_BEGIN("CalendarEvent::SetOutlookReminder", TRACE_CAT_PARSER);
  FRAME_CHECK_HR(EnsureAbsent(this, kReminderTimeKey));
  CoTaskMemStringW text;
  if (time != nullptr) {
    FRAME_CHECK_HR(time->GetRFC3339(&text));
  } else {
    // AddExtendedProperty refuses a null value, so the appended NUL provides an empty text.
    // TryGetOutlookReminder later answers S_FALSE for it, as for a missing key, but the key is
    // taken and a second call to this setter fails.
    FRAME_CHECK_HR(text.AppendChar(u'\0'));
  }
  FRAME_CHECK_HR(AddExtendedProperty(kReminderTimeKey, text.get()));
  FRAME_RETURN();
}

HRESULT CalendarEvent::TryGetTimeProperty(uint32_t key, DateTime* time) const {
  FRAME_BEGIN("CalendarEvent::TryGetTimeProperty", TRACE_CAT_PARSER);
  // The caller must pass an unset time; it stays unset when the answer is S_FALSE.
  FRAME_CHECK_ARG(time != nullptr && time->unset());
  const char16_t* value = nullptr;
  FRAME_CHECK_HR(TryGetExtendedProperty(key, &value));
  // Covers both a missing key, where value is null, and the empty text that SetOutlookReminder
  // stores for no time.
  if (!HasText(value)) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(time->SetRFC3339Internal(value, false));
  FRAME_RETURN();
}

HRESULT CalendarEvent::TryGetOutlookReminder(DateTime* time) const { return TryGetTimeProperty(kReminderTimeKey, time); }

HRESULT CalendarEvent::SetMeetingWorkplace(const char16_t* url) {
  FRAME_BEGIN("CalendarEvent::SetMeetingWorkplace", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(HasText(url));
  FRAME_CHECK_HR(EnsureAbsent(this, kMeetingWorkplaceKey));
  // The property limit applies, so an address of more than 1024 characters is an error and is not
  // shortened.
  FRAME_CHECK_HR(AddExtendedProperty(kMeetingWorkplaceKey, url));
  FRAME_RETURN();
}

HRESULT CalendarEvent::SetResponseRequested(bool requested) {
  FRAME_BEGIN("CalendarEvent::SetResponseRequested", TRACE_CAT_PARSER);
  FRAME_CHECK_HR(EnsureAbsent(this, kResponseRequestedKey));
  // Both answers are stored, so a reader can tell "not requested" from a property that was never
  // set.
  FRAME_CHECK_HR(AddExtendedProperty(kResponseRequestedKey, requested ? u"1" : u"0"));
  FRAME_RETURN();
}

HRESULT CalendarEvent::TryGetResponseRequested(bool* requested) const {
  FRAME_BEGIN("CalendarEvent::TryGetResponseRequested", TRACE_CAT_PARSER);
  // Written before anything can fail, so the caller has false after an error or S_FALSE.
  if (requested != nullptr) *requested = false;
  FRAME_CHECK_ARG(requested != nullptr);
  const char16_t* value = nullptr;
  FRAME_CHECK_HR(TryGetExtendedProperty(kResponseRequestedKey, &value));
  if (value == nullptr) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  int number = 0;
  FRAME_CHECK_HR(ParseIntegerN(value, static_cast<unsigned>(std::u16string_view(value).size()), &number));
  // A number such as 2 is reported with a warning and then treated like a missing property, so it
  // does not fail the caller. TryGetOutlookBusyStatus is stricter and fails on a number out of its
  // range.
  if (number != 0 && number != 1) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Unexpected value %d of response required extended prop.", number);
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  *requested = number == 1;
  FRAME_RETURN();
}

HRESULT CalendarEvent::SetEventReplyTime(const DateTime* time) {
  FRAME_BEGIN("CalendarEvent::SetEventReplyTime", TRACE_CAT_PARSER);
  // A null time is refused here, unlike in SetOutlookReminder. An unset one is stored as a real
  // text, so TryGetEventReplyTime reads back a time in 1601 and not S_FALSE.
  FRAME_CHECK_ARG(time != nullptr);
  CoTaskMemStringW text;  // an unset time reads as the start of 1601
  FRAME_CHECK_HR(time->GetRFC3339(&text));
  // No EnsureAbsent is needed first: AddProperty itself fails when the key is already there.
  FRAME_CHECK_HR(AddExtendedProperty(kReplyTimeKey, text.get()));
  FRAME_RETURN();
}

HRESULT CalendarEvent::TryGetEventReplyTime(DateTime* time) const { return TryGetTimeProperty(kReplyTimeKey, time); }

HRESULT CalendarEvent::SetOutlookBusyStatus(uint32_t busy_status) {
  FRAME_BEGIN("CalendarEvent::SetOutlookBusyStatus", TRACE_CAT_PARSER);
  // The same range of 0 to 4 that TryGetOutlookBusyStatus accepts; the two limits must change
  // together.
  FRAME_CHECK_ARG(busy_status <= 4);
  CoTaskMemStringW text;
  // Stored as decimal text, 3 as "3". The cast matches the argument to %d, which expects an int.
  FRAME_CHECK_HR(text.Format(u"%d", static_cast<int>(busy_status)));
  FRAME_CHECK_HR(AddExtendedProperty(kBusyStatusKey, text.get()));
  FRAME_RETURN();
}

HRESULT CalendarEvent::TryGetOutlookBusyStatus(uint32_t* busy_status) const {
  FRAME_BEGIN("CalendarEvent::TryGetOutlookBusyStatus", TRACE_CAT_PARSER);
  // 0 is also a valid status, so the caller must look at the result to tell a stored 0 (S_OK) from
  // a missing one (S_FALSE).
  if (busy_status != nullptr) *busy_status = 0;
  FRAME_CHECK_ARG(busy_status != nullptr);
  const char16_t* value = nullptr;
  FRAME_CHECK_HR(TryGetExtendedProperty(kBusyStatusKey, &value));
  if (!HasText(value)) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  int number = 0;
  FRAME_CHECK_HR(ParseIntegerN(value, static_cast<unsigned>(std::u16string_view(value).size()), &number));
  // Tested while the number is still signed: cast first, -1 would turn into 4294967295.
  if (number < 0 || number > 4) FRAME_FAIL(E_FAIL);
  *busy_status = static_cast<uint32_t>(number);
  FRAME_RETURN();
}
