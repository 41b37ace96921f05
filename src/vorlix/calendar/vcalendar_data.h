// The calendar REST API's JSON objects: the event and its parts, the page of
// events, the calendar, the page of the calendar list and the decline body.
// Every type is read and written through its JSON mapping table
// (JsonParser::ParseObjectFromJson<T>, which runs T::ParseAll, and
// JsonParser::BuildJsonFromObject<T>), and members are set once: a setter
// refuses with E_FAIL to replace a member that is already there.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/counted_string.h"
#include "utilities/core/dynamic_array.h"
#include "utilities/core/holders.h"
#include "utilities/date_time.h"
#include "utilities/json_parser.h"
#include "utilities/rfc3339_date_time_value.h"
#include "utilities/string_property.h"
#include "vorlix/feed/common_data.h"

// ---- Word lists ------------------------------------------------------------

struct VCalEventStatusHelper {
  static constexpr const char16_t* kWords[] = {u"cancelled", u"confirmed", u"tentative"};
  static constexpr uint32_t kUnknown = 3;
};
struct VCalTransparencyHelper {
  static constexpr const char16_t* kWords[] = {u"opaque", u"transparent"};
  static constexpr uint32_t kUnknown = 2;
};
struct VCalVisibilityHelper {
  static constexpr const char16_t* kWords[] = {u"confidential", u"default", u"private", u"public"};
  static constexpr uint32_t kUnknown = 4;
};
struct VCalAttendeeStatusHelper {
  static constexpr const char16_t* kWords[] = {u"accepted", u"declined", u"needsAction", u"tentative"};
  static constexpr uint32_t kUnknown = 4;
};
struct VCalReminderMethodHelper {
  static constexpr const char16_t* kWords[] = {u"email", u"popup", u"sms"};
  static constexpr uint32_t kUnknown = 3;
};
// Listed in value order, not alphabetically.
struct VCalAccessLevelHelper {
  static constexpr const char16_t* kWords[] = {u"none", u"reader", u"freeBusyReader", u"writer", u"owner"};
  static constexpr uint32_t kUnknown = 5;
};

using VCalEventStatus = VDataEnumString<VCalEventStatusHelper>;
using VCalTransparency = VDataEnumString<VCalTransparencyHelper>;
using VCalVisibility = VDataEnumString<VCalVisibilityHelper>;
using VCalAttendeeStatus = VDataEnumString<VCalAttendeeStatusHelper>;
using VCalReminderMethod = VDataEnumString<VCalReminderMethodHelper>;
using VCalAccessLevel = VDataEnumString<VCalAccessLevelHelper>;

// ---- Private extended properties ------------------------------------------

// The keys the program keeps on an event. "MorvA." and "Morva." are two
// prefixes that differ in case only; each key keeps its own, as the service
// holds it.
enum VCalExtendedPropertyKey : uint32_t {
  kStartDisplayTimeZoneKey = 0,
  kEndDisplayTimeZoneKey = 1,
  kCategoryKey = 2,
  kReminderTimeKey = 3,
  kMeetingWorkplaceKey = 4,
  kReplyTimeKey = 5,
  kResponseRequestedKey = 6,
  kBusyStatusKey = 7,
  kExtendedPropertyKeyCount = 8,
};
struct VCalExtendedPropertyKeyEntry {
  const char16_t* key;
  bool is_private;
};
extern const VCalExtendedPropertyKeyEntry kVCalExtendedPropertyKeys[kExtendedPropertyKeyCount];

// ---- Parts of an event -----------------------------------------------------

// A start, end or original start: {"date"} for an all-day event, or
// {"dateTime", "timeZone"}.
struct VCalWhen {
  DateTime date_part;  // the day
  DateTime exact;      // the full value
  CountedStringW date;
  CountedStringW dateTime;
  CountedStringW timeZone;

  // "dateTime" from a UTC time (or "date" from a date); E_INVALIDARG for an
  // unset value, E_FAIL when a time is already there.
  HRESULT SetTime(const DateTime* value);
  // "date" of the value's day.
  HRESULT SetDate(const DateTime* value);
  // Keeps the text in "date" (a date) or "dateTime" (a time) and clears the
  // other; E_CHANGED_STATE when neither holds a text.
  HRESULT EnsureProperDateFieldIsSet(bool is_date);
  bool IsAllDay() const { return !date.IsNull() && dateTime.IsNull(); }
  // Exactly one of "date" and "dateTime"; its value read into both times.
  HRESULT ParseAll();
  void TraceContents(unsigned level) const;
  static const JsonParsingTable* JsonMemberTable();
};

struct VCalAttendee {
  HRESULT validity = E_FAIL;
  CountedStringW email;
  CountedStringW displayName;
  bool resource = false;
  bool optional = false;
  bool self = false;
  bool organizer = false;
  OwnedPtr<VCalAttendeeStatus> responseStatus;

  // A valid attendee, or the validation's failure (nothing handed out).
  static HRESULT CreateInstance(const char16_t* email, bool resource, bool optional, bool self, bool organizer,
                                uint32_t response_status, VCalAttendee** out);
  // E_FAIL when set; the unknown value leaves it absent.
  HRESULT SetResponseStatus(uint32_t value);
  // "email" present, "responseStatus" present and known.
  HRESULT ParseAll();
  void TraceContents(unsigned level) const;
  static const JsonParsingTable* JsonMemberTable();
};

struct VCalReminder {
  HRESULT validity = E_FAIL;
  int32_t minutes = 0;
  OwnedPtr<VCalReminderMethod> method;

  // A "popup" reminder of that many minutes.
  static HRESULT CreateInstance(int32_t minutes, VCalReminder** out);
  HRESULT SetMethod(uint32_t value);
  // "method" present and known.
  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

struct VCalReminderList {
  HRESULT validity = E_FAIL;
  bool useDefault = true;
  OwnedPtrArray<VCalReminder> overrides;

  // An empty list with useDefault false.
  static HRESULT CreateInstance(VCalReminderList** out);
  // Moves the overrides into an empty array.
  static HRESULT CaptureReminders(VCalReminderList* list, OwnedPtrArray<VCalReminder>* reminders);
  // Moves the array's reminders into a list without overrides; useDefault false.
  static HRESULT SetReminders(VCalReminderList* list, OwnedPtrArray<VCalReminder>* reminders);
  // Every override valid, and none with useDefault.
  HRESULT ParseAll();
  void TraceContents(unsigned level) const;
  static const JsonParsingTable* JsonMemberTable();
};

// One member "name": "value" of the "private" or "shared" map.
struct VCalExtendedProperty {
  CountedStringW name;
  CountedStringW value;

  static constexpr size_t kMaxNameLength = 44;
  static constexpr size_t kMaxValueLength = 1024;

  // Trimmed copies of both; the validation's failure is returned.
  static HRESULT CreateInstance(const char16_t* name, const char16_t* value, VCalExtendedProperty** out);
  // Name present and at most 44 characters, value present and at most 1024.
  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

struct VCalExtendedPropertyList {
  OwnedPtrArray<VCalExtendedProperty> private_properties;
  OwnedPtrArray<VCalExtendedProperty> shared_properties;

  // E_FAIL when the chosen map has the name already.
  HRESULT AddProperty(const char16_t* name, const char16_t* value, bool is_private);
  // The property's own value text (S_OK), or S_FALSE when absent.
  HRESULT TryGetProperty(const char16_t* name, bool is_private, const char16_t** value) const;
  HRESULT ParseAll();
  void TraceContents(unsigned level) const;
  static const JsonParsingTable* JsonMemberTable();
};

// ---- The event ---------------------------------------------------------------

struct CalendarEvent {
  static constexpr size_t kMaxDescriptionLength = 8192;

  HRESULT validity = S_OK;
  CountedStringW etag;
  CountedStringW id;
  OwnedPtr<VCalEventStatus> status;
  OwnedPtr<RFC3339DateTimeValue> updated;
  CountedStringW summary;
  CountedStringW description;
  CountedStringW location;
  CountedStringW colorId;
  OwnedPtr<AtomAuthor> creator;
  OwnedPtr<AtomAuthor> organizer;
  OwnedPtr<VCalWhen> start;
  OwnedPtr<VCalWhen> end;
  OwnedPtrArray<StringProperty> recurrence;
  // The exception events of a recurring event, filled by the calendar
  // synchronisation; not owned and not serialised.
  DynamicArray<CalendarEvent*> exceptions;
  CountedStringW recurringEventId;
  OwnedPtr<VCalWhen> originalStartTime;
  OwnedPtr<VCalTransparency> transparency;
  OwnedPtr<VCalVisibility> visibility;
  CountedStringW iCalUID;
  uint32_t sequence = 0;
  OwnedPtrArray<VCalAttendee> attendees;
  OwnedPtr<VCalExtendedPropertyList> extendedProperties;
  bool privateCopy = false;
  OwnedPtr<VCalReminderList> reminders;
  bool guestsCanModify = false;
  bool guestsCanInviteOthers = true;
  bool guestsCanSeeOtherGuests = true;
  // The default reminders of the page the event came from (the page owns them).
  const OwnedPtrArray<VCalReminder>* default_reminders = nullptr;
  bool send_notifications = false;  // "sendUpdates" all rather than none
  bool import = false;              // created through the import operation
  bool read_only_calendar = false;  // set by the download before it handles the event

  // Validation after reading; the result is also kept as validity.
  HRESULT ParseAll();
  HRESULT SetStatus();
  // At most 8192 characters (HR_BAD_LENGTH beyond).
  HRESULT SetDescription(const char16_t* text);
  HRESULT SetStartDateTime(const DateTime* value);
  HRESULT SetEndDateTime(const DateTime* value);
  HRESULT SetStartDate(const DateTime* value);
  HRESULT SetEndDate(const DateTime* value);
  HRESULT SetStartTimeZone(const char16_t* olson_id);
  HRESULT SetEndTimeZone(const char16_t* olson_id);
  // The zone of a timed start (end); null for none or an all-day date.
  const char16_t* GetStartTimeZone() const;
  const char16_t* GetEndTimeZone() const;
  HRESULT SetOriginalStartDateTime(const DateTime* value, const char16_t* olson_id = nullptr);
  HRESULT SetTransparency(uint32_t value);
  HRESULT SetVisibility(uint32_t value);
  HRESULT SetSequence(uint32_t value);
  HRESULT AddAttendee(const char16_t* email, const char16_t* display_name, bool resource, bool optional, bool self,
                      bool is_organizer, uint32_t response_status);
  HRESULT DeleteAttendee(uint32_t index);
  bool IsOrganizer(const VCalAttendee* attendee) const;
  // The DTSTART and DTEND lines in the event's zones, then every recurrence
  // line, each ending in CRLF.
  HRESULT GetRecurrenceString(CoTaskMemStringW* text) const;
  // One recurrence entry per unfolded content line of the text.
  HRESULT SetRecurrenceString(const char16_t* text);
  HRESULT SetReminders(OwnedPtrArray<VCalReminder>* reminders);
  HRESULT SetNoReminder();
  HRESULT SetDefaultCalendarReminders(const OwnedPtrArray<VCalReminder>* reminders);
  HRESULT SetSendCalendarNotifications(bool send);
  HRESULT AddExtendedProperty(uint32_t key, const char16_t* value);
  HRESULT TryGetExtendedProperty(uint32_t key, const char16_t** value) const;
  // Without a time the property is kept with an empty value (never sent).
  HRESULT SetOutlookReminder(const DateTime* time);
  HRESULT TryGetOutlookReminder(DateTime* time) const;
  HRESULT SetMeetingWorkplace(const char16_t* url);
  HRESULT SetResponseRequested(bool requested);
  HRESULT TryGetResponseRequested(bool* requested) const;
  // An unset time is kept as 1601-01-01T00:00:00.000Z.
  HRESULT SetEventReplyTime(const DateTime* time);
  HRESULT TryGetEventReplyTime(DateTime* time) const;
  HRESULT SetOutlookBusyStatus(uint32_t status);
  HRESULT TryGetOutlookBusyStatus(uint32_t* status) const;
  void TraceContents(unsigned level) const;
  static const JsonParsingTable* JsonMemberTable();

 private:
  HRESULT EnsureWhen(OwnedPtr<VCalWhen>* when);
  HRESULT TryGetTimeProperty(uint32_t key, DateTime* time) const;
};

// The common string setter: a copy without leading and trailing characters
// 1 to 32 into an absent member; nothing is stored for a text that is blank.
HRESULT SetStringMember(CountedStringW* member, const char16_t* text);
// A new author {displayName, email} into an absent member.
HRESULT SetAtomAuthorMember(OwnedPtr<AtomAuthor>* member, const char16_t* display_name, const char16_t* email);

// ---- Pages, calendars, lists ------------------------------------------------

// One page of events.
struct CalendarFeed {
  CountedStringW etag;
  CountedStringW summary;
  CountedStringW description;
  OwnedPtr<RFC3339DateTimeValue> updated;
  CountedStringW timeZone;
  OwnedPtrArray<VCalReminder> defaultReminders;
  CountedStringW nextPageToken;
  OwnedPtrArray<CalendarEvent> items;

  // The page's own members must be valid; an invalid event stays in the page
  // with its failure as its validity.
  HRESULT ParseAll();
  // The page's zone for every timed event without one.
  HRESULT SetDefaultEventProperties();
  static const JsonParsingTable* JsonMemberTable();
};

struct Calendar {
  HRESULT validity = S_OK;
  CountedStringW etag;
  CountedStringW id;
  CountedStringW summary;
  CountedStringW description;
  CountedStringW timeZone;
  bool hidden = false;
  bool selected = true;
  OwnedPtr<VCalAccessLevel> accessRole;

  HRESULT ParseAll();
  HRESULT SetHidden(bool value);
  HRESULT SetSelected(bool value);
  HRESULT SetAccessLevel(uint32_t value);
  static const JsonParsingTable* JsonMemberTable();
};

// One page of the calendar list.
struct CalendarList {
  CountedStringW etag;
  CountedStringW nextPageToken;
  OwnedPtrArray<Calendar> items;

  // "etag" present and every calendar valid.
  HRESULT ParseAll();
  // Moves every calendar of the other page into this one, last first.
  HRESULT TakeCalendarsOwnership(CalendarList* other);
  static const JsonParsingTable* JsonMemberTable();
};

struct DeclineAttendee {
  CountedStringW email;
  bool self = true;
  OwnedPtr<VCalAttendeeStatus> responseStatus;

  static HRESULT CreateInstance(const char16_t* email, DeclineAttendee** out);
  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};

// The body that declines an event for one attendee.
struct DeclineCalendarEvent {
  OwnedPtrArray<DeclineAttendee> attendees;
  bool attendeesOmitted = true;

  static HRESULT CreateInstance(const char16_t* email, DeclineCalendarEvent** out);
  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};
