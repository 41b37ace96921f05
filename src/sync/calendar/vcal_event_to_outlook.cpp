/*
 * Writes a calendar event onto an Outlook appointment item, property by property, and decides
 * which side wins when both have changed. The translating entry points check their arguments,
 * build a translator through Create, set the message class and run TranslateAll, which fixes the
 * order of the steps. The event is held by pointer and not copied, so it must outlive the
 * translator. No entry point calls SaveChanges itself: a failure midway leaves the properties
 * already set on the open message.
 */
#include "sync/calendar/vcal_event_to_outlook.h"

#include <new>

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/calendar/global_object_id_helper.h"
#include "utilities/core/byte_buffer.h"
#include "utilities/core/digests.h"
#include "utilities/core/function_frame.h"
#include "platform/wide_text.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"

namespace {

bool HasRecurrence(const CalendarEvent* event) { return event->recurrence.GetCount() != 0; }
// The original start time is the sole mark of a series instance here; it decides the global id,
// the guest-invite flag and the time check in conflicts.
bool IsException(const CalendarEvent* event) { return static_cast<bool>(event->originalStartTime); }

// A present boolean property that is true.
HRESULT IsFlagSet(IMessage* item, ULONG tag, bool* set) {
  bool found = false;
  bool value = false;
  const HRESULT hr = GetPropertyBool(item, tag, &found, &value);
  *set = SUCCEEDED(hr) && found && value;
  return hr;
}

}  // namespace

// ---- Entry points ----------------------------------------------------------------

HRESULT VCalEventToOutlook::Create(int32_t winner, const CalendarEvent* event, IMessage* item,
                                   const char16_t* time_zone, const char16_t* calendar_id, NamedPropCache* cache,
                                   OwnedPtr<VCalEventToOutlook>* out) {
  // Arguments are not checked here, so callers must have done it. The holder owns the translator
  // until the last step, so a failure on the way frees it and leaves out untouched.
  FRAME_BEGIN("VCalEventToOutlook::Create", TRACE_CAT_CALENDAR);
  OwnedPtr<VCalEventToOutlook> translator(new (std::nothrow) VCalEventToOutlook());
  if (!translator) FRAME_FAIL(E_OUTOFMEMORY);
  translator->winner_ = winner;
  translator->event_ = event;
  translator->item_.Assign(item);
  FRAME_CHECK_HR(translator->time_zone_.Assign(time_zone));
  FRAME_CHECK_HR(translator->calendar_id_.Assign(calendar_id));
  FRAME_CHECK_HR(cache->GetCalendarNamedPropTags(translator->calendar_tags_.Receive()));
  FRAME_CHECK_HR(cache->GetSyncNamedPropTags(translator->sync_tags_.Receive()));
  out->Reset(translator.Detach());
  FRAME_RETURN();
}

HRESULT VCalEventToOutlook::Translate(int32_t winner, const CalendarEvent* event, IMessage* item,
                                      const char16_t* time_zone, const char16_t* calendar_id, NamedPropCache* cache,
                                      const DateTime* now, VCalEventToOutlook** out) {
  FRAME_BEGIN("VCalEventToOutlook::Translate", TRACE_CAT_CALENDAR);
  // Cleared before the checks, so that a call refused for some other argument still leaves null
  // behind.
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(winner != CONFLICT_WINNER_NONE);
  FRAME_CHECK_ARG(event != nullptr && item != nullptr && time_zone != nullptr && calendar_id != nullptr);
  FRAME_CHECK_ARG(cache != nullptr && now != nullptr && out != nullptr);
  // An event cannot be both an instance of a series and a series.
  if (IsException(event) && HasRecurrence(event)) FRAME_FAIL(E_FAIL);
  OwnedPtr<VCalEventToOutlook> translator;
  FRAME_CHECK_HR(Create(winner, event, item, time_zone, calendar_id, cache, &translator));
  FRAME_CHECK_HR(SetPropertyString(item, PR_MESSAGE_CLASS_W, kAppointmentMessageClass));
  FRAME_CHECK_HR(translator->TranslateAll(nullptr, now));
  *out = translator.Detach();
  FRAME_RETURN();
}

HRESULT VCalEventToOutlook::TranslateCreate(const CalendarEvent* event, IMAPIFolder* folder,
                                            const char16_t* time_zone, const char16_t* calendar_id,
                                            NamedPropCache* cache, const DateTime* now, VCalEventToOutlook** out) {
  FRAME_BEGIN("VCalEventToOutlook::TranslateCreate", TRACE_CAT_CALENDAR);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(event != nullptr && folder != nullptr && time_zone != nullptr && calendar_id != nullptr);
  FRAME_CHECK_ARG(cache != nullptr && now != nullptr && out != nullptr);
  // Tested before CreateMessage, so that no message is opened for an event that cannot be
  // translated.
  if (IsException(event) && HasRecurrence(event)) FRAME_FAIL(E_FAIL);
  RefPtr<IMessage> item;
  FRAME_CHECK_HR(ReportExtendedError(&frame_, folder, folder->CreateMessage(nullptr, 0, item.Receive())));
  OwnedPtr<VCalEventToOutlook> translator;
  // A newly created message has no local edits to weigh, so the server is the fixed winner.
  FRAME_CHECK_HR(Create(CONFLICT_WINNER_SERVER, event, item.get(), time_zone, calendar_id, cache, &translator));
  // Must be set before TranslateAll, which passes it on to the reminder signal time step.
  translator->is_new_ = true;
  FRAME_CHECK_HR(SetPropertyString(item.get(), PR_MESSAGE_CLASS_W, kAppointmentMessageClass));
  FRAME_CHECK_HR(translator->TranslateAll(nullptr, now));
  *out = translator.Detach();
  FRAME_RETURN();
}

HRESULT VCalEventToOutlook::TranslateException(int32_t winner, const CalendarEvent* event, IMessage* item,
                                               IMessage* master, const char16_t* time_zone,
                                               const char16_t* calendar_id, NamedPropCache* cache,
                                               const DateTime* now, VCalEventToOutlook** out) {
  FRAME_BEGIN("VCalEventToOutlook::TranslateException", TRACE_CAT_CALENDAR);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(winner != CONFLICT_WINNER_NONE);
  FRAME_CHECK_ARG(event != nullptr && item != nullptr && master != nullptr && time_zone != nullptr);
  FRAME_CHECK_ARG(calendar_id != nullptr && cache != nullptr && now != nullptr && out != nullptr);
  // Stricter than the test in TranslateAll: a recurrence is refused here even when the event has
  // no original start time.
  if (HasRecurrence(event)) FRAME_FAIL(E_FAIL);
  OwnedPtr<VCalEventToOutlook> translator;
  FRAME_CHECK_HR(Create(winner, event, item, time_zone, calendar_id, cache, &translator));
  FRAME_CHECK_HR(SetPropertyString(item, PR_MESSAGE_CLASS_W, kExceptionMessageClass));
  FRAME_CHECK_HR(translator->TranslateAll(master, now));
  *out = translator.Detach();
  FRAME_RETURN();
}

HRESULT VCalEventToOutlook::GetIMessage(IMessage** out) const {
  FRAME_BEGIN("VCalEventToOutlook::GetIMessage", TRACE_CAT_CALENDAR);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  // The added reference belongs to the caller, who must release it; the translator keeps its own.
  item_->AddRef();
  *out = item_.get();
  FRAME_RETURN();
}

HRESULT VCalEventToOutlook::WasRecurrencePatternUpdated(bool* updated) const {
  FRAME_BEGIN("VCalEventToOutlook::WasRecurrencePatternUpdated", TRACE_CAT_CALENDAR);
  if (updated != nullptr) *updated = false;
  FRAME_CHECK_ARG(updated != nullptr);
  // The answer exists only for a series, so a single event or an instance gets E_FAIL with the
  // flag left false.
  if (!HasRecurrence(event_)) FRAME_FAIL_NO_ASSERT(E_FAIL);
  *updated = pattern_updated_;
  FRAME_RETURN();
}

HRESULT VCalEventToOutlook::TranslateAll(IMessage* master, const DateTime* now) {
  FRAME_BEGIN("VCalEventToOutlook::TranslateAll", TRACE_CAT_CALENDAR);
  IMessage* item = item_.get();
  CalendarNamedPropTags* tags = calendar_tags_.get();
  const bool recurring = HasRecurrence(event_);
  if (IsException(event_) && recurring) FRAME_FAIL(E_FAIL);
  FRAME_CHECK_HR(SetPropertyBool(item, tags->PR_VORLIX_GUESTS_CAN_MODIFY, event_->guestsCanModify));
  FRAME_CHECK_HR(SetPropertyBool(item, tags->PR_VORLIX_GUESTS_CAN_SEE_OTHER_GUESTS, event_->guestsCanSeeOtherGuests));
  FRAME_CHECK_HR(SetPropertyBool(item, tags->PR_APPOINTMENT_RECURRING, recurring));
  // For a series instance this property is left as it is on the item; the two guest flags above
  // are written for instances too.
  if (!IsException(event_)) {
    FRAME_CHECK_HR(SetPropertyBool(item, tags->PR_MEETING_GUESTS_CAN_INVITE_OTHERS, event_->guestsCanInviteOthers));
  }
  FRAME_CHECK_HR(TranslateUID(tags, event_, calendar_id_.get(), item));
  FRAME_CHECK_HR(TranslateSequenceNumber(tags, event_, item));
  FRAME_CHECK_HR(TranslateRemindersCommon(tags, sync_tags_.get(), event_, item));
  if (recurring) {
    FRAME_CHECK_HR(TranslateRecurrenceAll());
  } else {
    DateTime utc_start;
    DateTime utc_end;
    // Must come before the reminder step, which takes the UTC start produced here. A series goes
    // through TranslateRecurrenceAll instead and has no single start to pass.
    FRAME_CHECK_HR(TranslateTime(&utc_start, &utc_end));
    FRAME_CHECK_HR(TranslateSingleInstanceReminderSignalTime(is_new_, tags, event_, item, now, &utc_start));
  }
  FRAME_CHECK_HR(TranslateStartEndTimeZone());
  FRAME_CHECK_HR(TranslateSubject(event_, item));
  FRAME_CHECK_HR(TranslateLocation(tags, event_, item));
  FRAME_CHECK_HR(TranslateColorId(tags, event_, item));
  LONG own_status = 0;
  // Must run before TranslateBusyStatus, which needs the owner's response status found here. The
  // master is null except when called from TranslateException.
  FRAME_CHECK_HR(MergeAttendees(master, calendar_id_.get(), winner_, tags, event_, item, &own_status));
  own_response_status_ = own_status;
  FRAME_CHECK_HR(TranslateDescription(tags, event_, item));
  FRAME_CHECK_HR(TranslateBusyStatus(tags, event_, item, own_response_status_));
  FRAME_CHECK_HR(TranslateSensitivity(tags, event_, item));
  FRAME_CHECK_HR(TranslateMeetingWorkplace(tags, event_, item));
  FRAME_CHECK_HR(TranslateResponseRequested(event_, item));
  FRAME_CHECK_HR(TranslateRecurrenceProperties(tags, sync_tags_.get(), event_, item));
  FRAME_CHECK_HR(TranslatePrivateCopy(sync_tags_.get(), event_, item));
  FRAME_CHECK_HR(SetOutlookProperties(tags, item));
  FRAME_RETURN();
}

// ---- Identity and sequence ---------------------------------------------------------

HRESULT VCalEventToOutlook::TranslateUID(CalendarNamedPropTags* tags, const CalendarEvent* event,
                                         const char16_t* calendar_id, IMessage* item) {
  FRAME_BEGIN("VCalEventToOutlook::TranslateUID", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(tags != nullptr && event != nullptr && calendar_id != nullptr && item != nullptr);
  // The iCalendar UID is preferred and the event id is the fallback; with neither there is no
  // identity to write, and the item is refused.
  const char16_t* uid = !event->iCalUID.IsNull() ? event->iCalUID.get() : event->id.get();
  if (uid == nullptr) FRAME_FAIL(E_FAIL);
  GlobalObjectIdHelper helper;
  // Only a series instance passes a date. In Outlook's scheme the global id of an instance carries
  // that date, while the clean id has it zeroed, so that all instances share one clean id with
  // their series.
  FRAME_CHECK_HR(helper.Initialize(uid, event->originalStartTime ? &event->originalStartTime->date_part : nullptr));
  ByteBuffer global_id;
  ByteBuffer clean_id;
  FRAME_CHECK_HR(helper.WriteGlobalId(&global_id));
  FRAME_CHECK_HR(helper.WriteCleanGlobalId(&clean_id));
  // The owner appointment id: CRC-32 of the event id followed by the calendar id.
  CoTaskMemStringW event_id;
  // The id comes from the helper and not from the event's id field. The two texts are joined
  // without a separator, so id "ev1" and calendar "cal" are hashed as "ev1cal".
  FRAME_CHECK_HR(helper.GetVCalEventId(event_id.Receive()));
  CoTaskMemStringW text;
  FRAME_CHECK_HR(text.Assign(event_id.get()));
  FRAME_CHECK_HR(text.Append(calendar_id));
  uint32_t crc = 0;
  FRAME_CHECK_HR(CalculateCrc32Digest(text.get(), &crc));
  // The two binary values point into global_id and clean_id without copying, so both buffers must
  // stay alive and unchanged until SetProps returns.
  SPropValue values[3]{};
  values[0].ulPropTag = tags->PR_MEETING_GLOBAL_OBJECT_ID;
  values[0].Value.bin.cb = static_cast<ULONG>(global_id.GetSize());
  values[0].Value.bin.lpb = const_cast<BYTE*>(global_id.GetData());
  values[1].ulPropTag = tags->PR_MEETING_CLEAN_GLOBAL_OBJECT_ID;
  values[1].Value.bin.cb = static_cast<ULONG>(clean_id.GetSize());
  values[1].Value.bin.lpb = const_cast<BYTE*>(clean_id.GetData());
  // The property is a signed long, so the cast keeps the 32 bits but may change the sign: a
  // checksum of 0xFFFFFFFE is stored as -2.
  values[2] = LongPropValue(PR_OWNER_APPT_ID, static_cast<LONG>(crc));
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item, item->SetProps(3, values, nullptr)));
  FRAME_RETURN();
}

HRESULT VCalEventToOutlook::TranslateSequenceNumber(CalendarNamedPropTags* tags, const CalendarEvent* event,
                                                    IMessage* item) {
  FRAME_BEGIN("VCalEventToOutlook::TranslateSequenceNumber", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(tags != nullptr && event != nullptr && item != nullptr);
  const LONG sequence = static_cast<LONG>(event->sequence);
  SPropValue values[3]{};
  // Counts the filled slots, from one to three. With item numbers 2 and last 2, an event at 3
  // fills all three slots; an event equal to the item's number fills just the final one.
  ULONG count = 0;
  bool found = false;
  LONG current = 0;
  FRAME_CHECK_HR(GetPropertyLong(item, tags->PR_APPOINTMENT_APPOINTMENT_SEQUENCE, &found, &current));
  if (!found || current != sequence) {
    values[count++] = LongPropValue(tags->PR_APPOINTMENT_APPOINTMENT_SEQUENCE, sequence);
    LONG last = 0;
    FRAME_CHECK_HR(GetPropertyLong(item, tags->PR_APPOINTMENT_APPOINTMENT_LAST_SEQUENCE, &found, &last));
    if (!found) last = 0;
    // The last sequence is raised but never lowered: with item numbers 5 and last 5, an event at 3
    // sets the current number to 3 and leaves the last at 5. A missing last number counts as 0, so
    // an event at 0 does not create it.
    if (last < sequence) values[count++] = LongPropValue(tags->PR_APPOINTMENT_APPOINTMENT_LAST_SEQUENCE, sequence);
  }
  values[count++] = LongPropValue(tags->PR_VORLIX_ORIGINAL_APPOINTMENT_SEQUENCE, sequence);
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item, item->SetProps(count, values, nullptr)));
  FRAME_RETURN();
}

// ---- Event type and conflicts ------------------------------------------------------

HRESULT VCalEventToOutlook::GetCalendarEventType(const char16_t* calendar_id, const CalendarEvent* event,
                                                 int32_t* type) {
  FRAME_BEGIN("VCalEventToOutlook::GetCalendarEventType", TRACE_CAT_CALENDAR);
  if (type != nullptr) *type = 0;
  FRAME_CHECK_ARG(calendar_id != nullptr && event != nullptr && type != nullptr);
  const VCalAttendee* organizer = nullptr;
  const VCalAttendee* owner = nullptr;
  for (const VCalAttendee* attendee : event->attendees) {
    if (attendee == nullptr) continue;
    // Both roles are kept as pointers into the attendee list, so the comparison below asks whether
    // they are the same entry. If several entries match a role, the last one counts.
    if (event->IsOrganizer(attendee)) organizer = attendee;
    if (!attendee->email.IsNull() && WideCompareNoCase(attendee->email.get(), calendar_id) == 0) owner = attendee;
  }
  // A lone attendee settles the type whatever the roles. Otherwise equal pointers mean the owner
  // organizes, which includes both being null, as with an empty list. If just one of the two is
  // found, the owner counts as invited.
  if (event->attendees.GetCount() == 1) {
    *type = kCalendarEventSingleAttendee;
  } else {
    *type = organizer == owner ? kCalendarEventOwnerOrganizes : kCalendarEventOwnerInvited;
  }
  FRAME_RETURN();
}

HRESULT VCalEventToOutlook::GetConflictWinner(const char16_t* calendar_id, CalendarNamedPropTags* tags,
                                              SyncNamedPropTags* sync_tags, IMessage* master, IMessage* item,
                                              const CalendarEvent* event, int32_t* winner) {
  FRAME_BEGIN("VCalEventToOutlook::GetConflictWinner", TRACE_CAT_CALENDAR);
  // Stays at none on every failure path. Translate and TranslateException refuse that value, so a
  // failed decision cannot be passed on as a winner.
  if (winner != nullptr) *winner = CONFLICT_WINNER_NONE;
  FRAME_CHECK_ARG(calendar_id != nullptr && tags != nullptr && sync_tags != nullptr && item != nullptr);
  FRAME_CHECK_ARG(event != nullptr && winner != nullptr);
  // The server's update time is one half of the time comparison, so an event without it cannot be
  // judged.
  FRAME_CHECK_ARG(event->updated);
  int32_t type = 0;
  FRAME_CHECK_HR(GetCalendarEventType(calendar_id, event, &type));

  MAPIBufferPtr holder;
  FRAME_CHECK_HR(ReadOneProperty(&frame_, item, PR_LAST_MODIFICATION_TIME, &holder));
  const auto* modified = static_cast<const SPropValue*>(holder.get());
  // MAPI can put an error entry in place of a property it could not return; the tag must be
  // checked before the time is read from the union.
  if (modified->ulPropTag != PR_LAST_MODIFICATION_TIME) FRAME_FAIL(E_FAIL);
  DateTime client_time;
  FRAME_CHECK_HR(client_time.SetFILETIMEUtc(modified->Value.ft));
  const DateTime& server_time = event->updated->value;
  bool client_newer = false;
  FRAME_CHECK_HR(server_time.OccursBefore(&client_time, &client_newer));
  if (Tracer::IsEnabled(GetGlobalTracer(), TRACE_LEVEL_INFO, TRACE_CAT_CALENDAR)) {
    CoTaskMemStringW client_text;
    CoTaskMemStringW server_text;
    FRAME_CHECK_HR(client_time.GetRFC3339(&client_text));
    FRAME_CHECK_HR(server_time.GetRFC3339(&server_text));
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Conflict. Client/Server update time: %s/%s", client_text.get(),
                server_text.get());
  }
  // With one attendee there are no other people's responses to merge, so the newer side wins
  // outright and sequence numbers are not looked at.
  if (type == kCalendarEventSingleAttendee) {
    *winner = client_newer ? CONFLICT_WINNER_CLIENT : CONFLICT_WINNER_SERVER;
    FRAME_RETURN();
  }

  bool found = false;
  LONG outlook_sequence = 0;
  FRAME_CHECK_HR(GetPropertyLong(item, tags->PR_APPOINTMENT_APPOINTMENT_SEQUENCE, &found, &outlook_sequence));
  // A missing number counts as 0, so the item ranks below any event with a positive sequence.
  if (!found) outlook_sequence = 0;
  const LONG service_sequence = static_cast<LONG>(event->sequence);
  if (found) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Conflict: Client/Server sequence number: %d/%d", static_cast<int>(outlook_sequence),
                static_cast<int>(service_sequence));
  }
  // Read only after the single-attendee exit, so the import flag has no effect on that case; both
  // remaining cases use it.
  bool imported = false;
  FRAME_CHECK_HR(IsFlagSet(item, sync_tags->PR_IS_EMAIL_CALENDAR_IMPORT, &imported));

  if (type == kCalendarEventOwnerInvited) {
    // Times are compared only for a series instance whose master was given; in other cases they
    // count as equal and the sequence number decides alone.
    bool times_equal = true;
    if (IsException(event) && master != nullptr) {
      FRAME_CHECK_HR(CompareVCalToOutlookEventTimes(tags, master, item, event, &times_equal));
    }
    int32_t result = CONFLICT_WINNER_SERVER;
    // For an invited owner the server wins outright when the sequence or the times differ, even if
    // the client is newer: Outlook at 2 against the service at 3 gives the server. With both at 3
    // and equal times the result is a merge, led by the client only if it is newer and the item
    // was not imported from email.
    if (outlook_sequence == service_sequence && times_equal) {
      result = client_newer && !imported ? CONFLICT_WINNER_CLIENT_MERGE : CONFLICT_WINNER_SERVER_MERGE;
    }
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Conflict resolution is 0x%x", static_cast<unsigned>(result));
    *winner = result;
    FRAME_RETURN();
  }

  // From here the owner organizes, and an imported item yields to the server whatever its time or
  // sequence. Otherwise, Outlook at 1 against the service at 2 is a server-led merge even when the
  // client is newer. At 2 against 2 the newer side leads a merge, and at 3 against 2 the newer
  // side wins without one.
  if (imported) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Organizer has a meeting on calendar from email import");
    *winner = CONFLICT_WINNER_SERVER_MERGE;
  } else if (outlook_sequence < service_sequence) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"CONFLICT_WINNER_SERVER_MERGE, as vcal_sequence_num %d > ol_sequence_number %d",
                static_cast<int>(service_sequence), static_cast<int>(outlook_sequence));
    *winner = CONFLICT_WINNER_SERVER_MERGE;
  } else if (outlook_sequence == service_sequence) {
    *winner = client_newer ? CONFLICT_WINNER_CLIENT_MERGE : CONFLICT_WINNER_SERVER_MERGE;
  } else {
    *winner = client_newer ? CONFLICT_WINNER_CLIENT : CONFLICT_WINNER_SERVER;
  }
  FRAME_RETURN();
}
