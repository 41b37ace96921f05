// One Outlook appointment turned into a calendar event of the service's
// model, ready to be created, imported or updated: identity, scalar fields,
// times and zones, the recurrence rule of a series and one event per changed
// instance, attendees and organiser, description and reminders.
//
// The translator reads MAPI properties and asks the calendar sync controller
// for recipient addresses and three switches. It writes to the appointment in
// one case only: an appointment without a global object id gets a new one in
// both id properties, saved at once, so its iCalUID holds across runs.
//
// The master is translated with inherit false; each exception with inherit
// true on its own embedded message, where a missing property takes the
// master's value. Each message's times use that message's own zones.
#pragma once

#include <cstdint>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/mapi_defines.h"
#include "sync/calendar/cal_sync_controller.h"
#include "sync/calendar/recurrence/outlook_recurrence_pattern.h"
#include "sync/calendar/recurrence/vcal_recurrence_pattern.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/dynamic_array.h"
#include "utilities/core/holders.h"
#include "utilities/date_time.h"
#include "utilities/zone_rules.h"
#include "vorlix/calendar/vcalendar_data.h"

class GlobalObjectIdHelper;

// One changed instance of a series: its event, its embedded message (open
// for modification), the start of the instance it replaces (UTC, or a date
// in an all-day series) and the attachment that holds the message.
struct TranslatedException {
  OwnedPtr<CalendarEvent> event;
  RefPtr<IMessage> message;
  DateTime originalStart;
  RefPtr<IAttach> attachment;
  // The Olson ids of this message's own start and end.
  CoTaskMemStringW startTimeZone;
  CoTaskMemStringW endTimeZone;
};

// The text put after a description cut to the service's limit.
inline constexpr char16_t kNoteTruncatedMarker[] = u"[Note truncated by Vorlix Tessaly Migration]";

class OutlookToVCalEvent : public RefCounted {
 public:
  // The only entry: a filled translator (one reference, the caller's) or the
  // first failing step's result and nothing. The folder may be null.
  static HRESULT Translate(CalSyncController* controller, IMessage* appointment, IMAPIFolder* forwarded_mail_folder,
                           const char16_t* calendar_id, bool is_new, NamedPropCache* cache,
                           OutlookToVCalEvent** out);

  const CalendarEvent& event() const { return event_; }
  CalendarEvent* mutable_event() { return &event_; }
  bool isRecurring() const { return is_recurring_; }
  bool userIsOrganizer() const { return user_is_organizer_; }
  bool plainTextDescription() const { return plain_text_description_; }
  const OwnedPtrArray<TranslatedException>& exceptions() const { return exceptions_; }
  const OutlookRecurrencePattern* outlookPattern() const { return outlook_pattern_.get(); }
  const VCalRecurrencePattern* vcalPattern() const { return vcal_pattern_.get(); }
  const char16_t* startTimeZone() const { return start_time_zone_.get(); }
  const char16_t* endTimeZone() const { return end_time_zone_.get(); }
  // The series' zone rules (its stored recurrence zone definition, else its
  // recurrence zone's); set by the recurrence translation.
  const ZoneRules& recurrenceZoneRules() const { return recurrence_rules_; }

 private:
  OutlookToVCalEvent() = default;
  ~OutlookToVCalEvent() override = default;

  // The message's short text for warning traces (never fails).
  CoTaskMemStringW Describe(IMessage* message);

  HRESULT TranslateAll();
  HRESULT TranslateCommon(bool inherit, IMessage* message, CalendarEvent* event, CoTaskMemStringW* start_zone,
                          CoTaskMemStringW* end_zone, bool* user_is_organizer);
  // Identity and scalar fields (outlook_to_vcal_event.cpp).
  HRESULT GenerateUIDIfNeeded(IMessage* message);
  HRESULT TranslateUID(IMessage* message, CalendarEvent* event);
  HRESULT TranslateSequenceNumber(bool inherit, IMessage* message, CalendarEvent* event);
  HRESULT TranslateOriginalEvent(IMessage* message, CalendarEvent* event);
  HRESULT TranslatePrivateCopy(bool inherit, bool user_is_organizer, IMessage* message, CalendarEvent* event);
  HRESULT TranslateStringField(bool inherit, IMessage* message, ULONG tag, CountedStringW CalendarEvent::*member,
                               CalendarEvent* event);
  HRESULT TranslateLocation(bool inherit, IMessage* message, CalendarEvent* event);
  HRESULT TranslateColorId(bool inherit, IMessage* message, CalendarEvent* event);
  HRESULT TranslateSubject(bool inherit, IMessage* message, CalendarEvent* event);
  HRESULT GetMessageBusyStatus(bool inherit, IMessage* message, LONG* status);
  HRESULT TranslateBusyStatus(bool inherit, IMessage* message, CalendarEvent* event);
  HRESULT TranslateSensitivity(bool inherit, IMessage* message, CalendarEvent* event);
  HRESULT TranslateMeetingWorkplace(bool inherit, IMessage* message, CalendarEvent* event);
  HRESULT TranslateReplyTime(IMessage* message, CalendarEvent* event);
  HRESULT TranslateResponseRequested(bool inherit, IMessage* message, CalendarEvent* event);
  HRESULT TranslateGuestsCanInviteOthersField(bool inherit, IMessage* message, CalendarEvent* event);
  HRESULT TranslateGuestsCanModifyField(IMessage* message, CalendarEvent* event);
  HRESULT TranslateGuestsCanSeeOtherGuests(bool inherit, IMessage* message, CalendarEvent* event);
  // A bool of the message, else (inherit) of the master; found false when
  // neither has it.
  HRESULT GetInheritedBool(bool inherit, IMessage* message, ULONG tag, bool* found, bool* value);
  HRESULT GetInheritedLong(bool inherit, IMessage* message, ULONG tag, bool* found, LONG* value);

  // Times, zones, recurrence and exceptions (outlook_to_vcal_event_times.cpp).
  HRESULT TranslateStartEndTimeZone(bool inherit, IMessage* message, CalendarEvent* event,
                                    CoTaskMemStringW* start_zone, CoTaskMemStringW* end_zone);
  HRESULT TranslateTimes(IMessage* message, CalendarEvent* event, const char16_t* start_zone,
                         const char16_t* end_zone);
  HRESULT TranslateRecurrenceAll();
  // The series' rule, written after the master's times.
  HRESULT TranslateRecurrenceRule();
  HRESULT TranslateExceptions(IMessage* master, const char16_t* recurrence_zone);
  HRESULT TryTranslateException(const char16_t* recurrence_zone, TranslatedException* record);
  // The rules of a zone of the message: its stored definition (the property
  // by tag; an exception without one takes the master's when the zones
  // agree), else the zone's own.
  HRESULT ReadZoneRules(IMessage* message, ULONG definition_tag, const char16_t* zone, ZoneRules* rules);

  // Attendees and organiser (outlook_to_vcal_event_recipients.cpp).
  HRESULT TranslateRecipients(bool inherit, IMessage* message, CalendarEvent* event, bool* user_is_organizer);
  HRESULT TranslateRecipientsWithResponseStatus(bool inherit, IMessage* message, LONG status, CalendarEvent* event,
                                                bool* user_is_organizer);
  HRESULT TryAddRecipient(bool inherit, LONG status, const SRow* row, bool organizer_taken, CalendarEvent* event,
                          bool* row_is_organizer, bool* row_is_user);
  HRESULT GetGlobalObjectId(bool inherit, IMessage* message, GlobalObjectIdHelper* helper);
  HRESULT AddAttendeesInForwardedMails(bool inherit, IMessage* message, CalendarEvent* event,
                                       SRow* const* known_rows, ULONG known_count);

  // Description and reminders (outlook_to_vcal_event_description.cpp).
  HRESULT GetEventDescription(bool inherit, IMessage* message, char16_t** text);
  HRESULT TranslateDescription(bool inherit, IMessage* message, CalendarEvent* event, bool user_is_organizer);
  HRESULT TranslateReminder(bool inherit, IMessage* message, CalendarEvent* event);

  bool is_new_ = false;
  RefPtr<IMessage> message_;
  CoTaskMemStringW calendar_id_;
  CalendarEvent event_;
  RefPtr<CalendarNamedPropTags> calendar_tags_;
  RefPtr<SyncNamedPropTags> sync_tags_;
  CoTaskMemStringW start_time_zone_;
  CoTaskMemStringW end_time_zone_;
  OwnedPtrArray<TranslatedException> exceptions_;
  bool is_recurring_ = false;
  bool user_is_organizer_ = false;
  bool plain_text_description_ = false;
  CoTaskMemStringW organizer_email_;
  CoTaskMemStringW organizer_name_;
  OwnedPtr<OutlookRecurrencePattern> outlook_pattern_;
  OwnedPtr<VCalRecurrencePattern> vcal_pattern_;
  ZoneRules recurrence_rules_;
  RefPtr<IMAPIFolder> forwarded_mail_folder_;
  RefPtr<CalSyncController> controller_;
};

// The text to upload for an HTML description: S_OK and the text, S_FALSE when
// the HTML cannot be used (over the service's limit or carrying Office XML
// namespaces; HTML 3.2 without a BODY element), so the plain body is used.
HRESULT TrySanitizeOutgoingDescription(const char16_t* html, char16_t** text);
// Merges Outlook's reminder into the kept service reminders: S_OK with the
// reminders in the (empty) array, S_FALSE when none remains.
HRESULT TryMergeOutlookAndVCalReminders(bool reminder_set, int32_t minutes, const char16_t* kept,
                                        OwnedPtrArray<VCalReminder>* reminders);
// A description cut to the service's limit with the truncation marker on a
// line of its own; an already short text is copied unchanged (S_FALSE).
HRESULT TruncateDescription(const char16_t* text, char16_t** out);
