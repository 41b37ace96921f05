// One calendar event of the service written into one Outlook appointment: a
// new item created in a calendar folder, an existing item, or the embedded
// item of a recurrence exception attachment. The translator writes
// properties and recipients but never saves; the caller saves the item (or
// drops it when a step failed, so a half-written item is never kept).
//
// The steps run in a fixed order (TranslateAll): flags, identity and
// sequence, reminders, times and recurrence, zones, subject, location and
// colour, attendees, then the single fields. Each step's failure ends the
// translation with that step's result. Every write goes through the item's
// SetProps, DeleteProps, ModifyRecipients or DeleteAttach.
//
// The current time is an argument everywhere it matters (reminder signal
// times), so callers take it from the injectable clock.
#pragma once

#include <cstdint>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/mapi_defines.h"
#include "sync/calendar/exception_attachment_manager.h"
#include "sync/calendar/recurrence/outlook_recurrence_pattern.h"
#include "sync/calendar/recurrence/vcal_recurrence_pattern.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"
#include "utilities/date_time.h"
#include "vorlix/calendar/vcalendar_data.h"

// Which version of an item changed on both sides is written.
constexpr int32_t CONFLICT_WINNER_NONE = 0;
// The Outlook version wins; only the sequence numbers are written.
constexpr int32_t CONFLICT_WINNER_CLIENT = 1;
// The service version is written.
constexpr int32_t CONFLICT_WINNER_SERVER = 2;
// The Outlook version wins; sequence numbers and attendees come from the
// service, the owner's own reply stays unless it is "not responded".
constexpr int32_t CONFLICT_WINNER_CLIENT_MERGE = 3;
// The service version is written; the owner's own reply stays where the
// service has needsAction for the owner.
constexpr int32_t CONFLICT_WINNER_SERVER_MERGE = 4;

// Calendar event types (GetCalendarEventType).
constexpr int32_t kCalendarEventOwnerOrganizes = 1;
constexpr int32_t kCalendarEventOwnerInvited = 2;
constexpr int32_t kCalendarEventSingleAttendee = 3;

// The message class of an appointment (an exception's embedded item takes
// kExceptionMessageClass).
inline constexpr char16_t kAppointmentMessageClass[] = u"IPM.Appointment";
// The file name of an invitation the service attaches; it never counts as a
// user attachment.
inline constexpr char16_t kInvitationFileName[] = u"invite.ics";
// The no-reminder signal time, 4501-01-01 00:00 UTC in minutes since 1601.
constexpr int32_t kNoReminderSignalMinutes = 1525252320;

constexpr ULONG PR_OWNER_APPT_ID = PROP_TAG(PT_LONG, 0x0062);
constexpr ULONG PR_RESPONSE_REQUESTED = PROP_TAG(PT_BOOLEAN, 0x0063);
constexpr ULONG PR_ALTERNATE_RECIPIENT_ALLOWED = PROP_TAG(PT_BOOLEAN, 0x0002);
constexpr ULONG PR_RECIPIENT_REASSIGNMENT_PROHIBITED = PROP_TAG(PT_BOOLEAN, 0x002B);
constexpr ULONG PR_DISPLAY_TYPE_EX = PROP_TAG(PT_LONG, 0x3905);

class VCalEventToOutlook {
 public:
  ~VCalEventToOutlook() = default;
  VCalEventToOutlook(const VCalEventToOutlook&) = delete;
  VCalEventToOutlook& operator=(const VCalEventToOutlook&) = delete;

  // ---- Entry points: the translator is handed out only on success. ----
  // Rewrites an existing item; winner 0 is refused.
  static HRESULT Translate(int32_t winner, const CalendarEvent* event, IMessage* item, const char16_t* time_zone,
                           const char16_t* calendar_id, NamedPropCache* cache, const DateTime* now,
                           VCalEventToOutlook** out);
  // Creates an item in the folder (unsaved) and writes the event into it.
  static HRESULT TranslateCreate(const CalendarEvent* event, IMAPIFolder* folder, const char16_t* time_zone,
                                 const char16_t* calendar_id, NamedPropCache* cache, const DateTime* now,
                                 VCalEventToOutlook** out);
  // Writes an exception event into an exception attachment's embedded item;
  // the zone is the series' recurrence zone.
  static HRESULT TranslateException(int32_t winner, const CalendarEvent* event, IMessage* item, IMessage* master,
                                    const char16_t* time_zone, const char16_t* calendar_id, NamedPropCache* cache,
                                    const DateTime* now, VCalEventToOutlook** out);

  HRESULT GetIMessage(IMessage** out) const;
  // E_FAIL when the event carries no recurrence lines.
  HRESULT WasRecurrencePatternUpdated(bool* updated) const;
  const OutlookRecurrencePattern* outlookPattern() const { return outlook_pattern_.get(); }
  LONG ownResponseStatus() const { return own_response_status_; }

  // ---- Identity, sequence, conflicts (vcal_event_to_outlook.cpp). ----
  static HRESULT GetCalendarEventType(const char16_t* calendar_id, const CalendarEvent* event, int32_t* type);
  static HRESULT GetConflictWinner(const char16_t* calendar_id, CalendarNamedPropTags* tags,
                                   SyncNamedPropTags* sync_tags, IMessage* master, IMessage* item,
                                   const CalendarEvent* event, int32_t* winner);
  static HRESULT TranslateUID(CalendarNamedPropTags* tags, const CalendarEvent* event, const char16_t* calendar_id,
                              IMessage* item);
  static HRESULT TranslateSequenceNumber(CalendarNamedPropTags* tags, const CalendarEvent* event, IMessage* item);

  // ---- Attendees, organizer, sender (vcal_event_to_outlook_attendees.cpp). ----
  static HRESULT MergeAttendees(IMessage* master, const char16_t* calendar_id, int32_t winner,
                                CalendarNamedPropTags* tags, const CalendarEvent* event, IMessage* item,
                                LONG* own_status);
  static HRESULT MergeAttendeesAndSequence(IMessage* master, const char16_t* calendar_id, int32_t winner,
                                           CalendarNamedPropTags* tags, const CalendarEvent* event, IMessage* item,
                                           LONG* own_status);
  // S_FALSE when the attendee has neither e-mail nor name.
  static HRESULT TryAddRecipientWithStatus(bool in_exception, const VCalAttendee* attendee, IMessage* item,
                                           uint32_t response_status);
  static HRESULT TranslateSender(const CalendarEvent* event, IMessage* item, const VCalAttendee* organizer);
  static HRESULT TranslateMiscellaneousMeetingProperties(CalendarNamedPropTags* tags, const CalendarEvent* event,
                                                         IMessage* item, LONG status, bool has_attendees);
  static HRESULT TranslateReplyTime(CalendarNamedPropTags* tags, const CalendarEvent* event, IMessage* item,
                                    LONG status);

  // ---- Times, zones, recurrence (vcal_event_to_outlook_times.cpp). ----
  static HRESULT WriteStartEndTime(IMessage* item, CalendarNamedPropTags* tags, const char16_t* time_zone,
                                   const DateTime* start, const DateTime* end, DateTime* utc_start,
                                   DateTime* utc_end);
  static HRESULT WriteClipStartEndTime(IMessage* item, CalendarNamedPropTags* tags, const DateTime* start,
                                       const DateTime* end);
  static HRESULT IsRecurrencePatternEqual(IMessage* item, CalendarNamedPropTags* tags,
                                          const VCalRecurrencePattern* rule, bool* equal);
  static HRESULT CompareVCalToOutlookEventTimes(CalendarNamedPropTags* tags, IMessage* master, IMessage* item,
                                                const CalendarEvent* event, bool* equal);
  static HRESULT TranslateRecurrenceProperties(CalendarNamedPropTags* tags, SyncNamedPropTags* sync_tags,
                                               const CalendarEvent* event, IMessage* item);
  static HRESULT UpdateExceptionInfo(CalendarNamedPropTags* tags, OutlookRecurrencePattern* pattern,
                                     IMessage* master, IMessage* item);

  // ---- Reminders (vcal_event_to_outlook_reminders.cpp). ----
  // S_FALSE (0 minutes) when the event has no popup reminder.
  static HRESULT TryGetReminderMinutes(const CalendarEvent* event, int32_t* minutes);
  static HRESULT TranslateRemindersCommon(CalendarNamedPropTags* tags, SyncNamedPropTags* sync_tags,
                                          const CalendarEvent* event, IMessage* item);
  static HRESULT TranslateSingleInstanceReminderSignalTime(bool is_new, CalendarNamedPropTags* tags,
                                                           const CalendarEvent* event, IMessage* item,
                                                           const DateTime* now, const DateTime* start);
  static HRESULT TranslateRecurrenceReminderSignalTime(bool dismissed, IMessage* item, CalendarNamedPropTags* tags,
                                                       const DateTime* now);
  static HRESULT IsReminderDismissed(CalendarNamedPropTags* tags, IMessage* item, bool* dismissed);

  // ---- Single fields (vcal_event_to_outlook_fields.cpp). ----
  static HRESULT TranslateSubject(const CalendarEvent* event, IMessage* item);
  static HRESULT TranslateLocation(CalendarNamedPropTags* tags, const CalendarEvent* event, IMessage* item);
  static HRESULT TranslateColorId(CalendarNamedPropTags* tags, const CalendarEvent* event, IMessage* item);
  static HRESULT SanitizeIncomingDescription(const char16_t* text, char16_t** out);
  static HRESULT TranslateDescription(CalendarNamedPropTags* tags, const CalendarEvent* event, IMessage* item);
  static HRESULT TranslateBusyStatus(CalendarNamedPropTags* tags, const CalendarEvent* event, IMessage* item,
                                     LONG own_status);
  static HRESULT TranslateSensitivity(CalendarNamedPropTags* tags, const CalendarEvent* event, IMessage* item);
  static HRESULT TranslateMeetingWorkplace(CalendarNamedPropTags* tags, const CalendarEvent* event, IMessage* item);
  static HRESULT TranslateResponseRequested(const CalendarEvent* event, IMessage* item);
  static HRESULT TranslatePrivateCopy(SyncNamedPropTags* sync_tags, const CalendarEvent* event, IMessage* item);
  // PR_COMMON_SMART_NO_ATTACH as if the service's invitation files were not
  // there; no attachment is deleted.
  static HRESULT SetHasAttachment(CalendarNamedPropTags* tags, IMessage* item);
  static HRESULT SetOutlookProperties(CalendarNamedPropTags* tags, IMessage* item);

 private:
  VCalEventToOutlook() = default;

  // Keeps the arguments and the cache's tag tables.
  static HRESULT Create(int32_t winner, const CalendarEvent* event, IMessage* item, const char16_t* time_zone,
                        const char16_t* calendar_id, NamedPropCache* cache, OwnedPtr<VCalEventToOutlook>* out);
  HRESULT TranslateAll(IMessage* master, const DateTime* now);
  HRESULT TranslateTime(DateTime* utc_start, DateTime* utc_end);
  HRESULT TranslateStartEndTimeZone();
  HRESULT TranslateRecurrenceTimeZone(const char16_t* zone);
  HRESULT TranslateRecurrenceAll();

  bool is_new_ = false;
  int32_t winner_ = CONFLICT_WINNER_NONE;
  const CalendarEvent* event_ = nullptr;
  LONG own_response_status_ = 0;
  RefPtr<IMessage> item_;
  CoTaskMemStringW time_zone_;
  CoTaskMemStringW calendar_id_;
  RefPtr<CalendarNamedPropTags> calendar_tags_;
  RefPtr<SyncNamedPropTags> sync_tags_;
  bool pattern_updated_ = false;
  OwnedPtr<OutlookRecurrencePattern> outlook_pattern_;
  OwnedPtr<VCalRecurrencePattern> rule_pattern_;
};

// Service reply (accepted 0, declined 1, needsAction 2, tentative 3) to
// Outlook response status; any other value gives 0 (none).
HRESULT GetOutlookResponseStatusFromVCalResponseStatus(uint32_t response_status, LONG* status);
// Whether a description is to be written as HTML: a missing text, an encoded
// entity, or a tag-like "<" followed by "!" or a letter, unless a "<" opens
// letters followed by ":", "." or "/" and a letter (a bracketed link or
// address) somewhere in the text. Linear scans, safe for any length.
bool ContainsHtmlMarkup(const char16_t* text);
