// The attendee step of the event-to-appointment translation: the recipient
// table rebuilt from the event's attendees (organizer first, then the
// calendar owner, then the others), the meeting state, the owner's reply time
// and the sender properties.
#include <cstring>
#include <memory>

#include "mapi_utilities/address_book_provider/ab_helpers.h"
#include "mapi/address_book/address_book_interfaces.h"
#include "mapi/mime/mime_tags.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/calendar/calendar_translator.h"
#include "sync/calendar/vcal_event_to_outlook.h"
#include "mapi_utilities/sync/recipient_helper.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// These are the service's reply numbers as GetOutlookResponseStatusFromVCalResponseStatus maps
// them. The kRecipient values after them are of two kinds: 1, 2 and 0x10 are bits combined in
// PR_RECIPIENT_FLAGS, while To, Cc and Resource are alternatives, one of which goes into
// PR_RECIPIENT_TYPE.
constexpr uint32_t kReplyAccepted = 0;
constexpr uint32_t kReplyNeedsAction = 2;
constexpr LONG kRecipientSendable = 1;
constexpr LONG kRecipientOrganizer = 2;
constexpr LONG kRecipientExceptionalResponse = 0x10;
constexpr LONG kRecipientTo = 1;
constexpr LONG kRecipientCc = 2;
constexpr LONG kRecipientResource = 3;
constexpr LONG kDisplayTypeExRoom = 7;

// Null and the empty string count as blank; a string of spaces does not. The null test has to come
// first because the second half reads the first character.
bool IsBlank(const CountedStringW& text) { return text.IsNull() || text.get()[0] == u'\0'; }

// The reply object is optional. Its absence is reported as kUnknown, so callers need not test the
// pointer and a missing reply is not read as 0, which would mean accepted.
uint32_t ReplyOf(const VCalAttendee* attendee) {
  return attendee->responseStatus ? attendee->responseStatus->value : VCalAttendeeStatusHelper::kUnknown;
}

// The name a recipient shows: the display name, else the address.
const char16_t* NameOf(const CountedStringW& display_name, const CountedStringW& email) {
  return !IsBlank(display_name) ? display_name.get() : email.get();
}

}  // namespace

// A number outside 0 to 3 is not an error: it becomes none, so an unfamiliar reply cannot stop the
// translation. The only failure is a null output pointer.
HRESULT GetOutlookResponseStatusFromVCalResponseStatus(uint32_t response_status, LONG* status) {
  if (status == nullptr) return E_INVALIDARG;
  switch (response_status) {
    case 0:
      *status = kOutlookResponseAccepted;
      break;
    case 1:
      *status = kOutlookResponseDeclined;
      break;
    case 2:
      *status = kOutlookResponseNotResponded;
      break;
    case 3:
      *status = kOutlookResponseTentative;
      break;
    default:
      *status = kOutlookResponseNone;
      break;
  }
  return S_OK;
}

// Builds one recipient row of 14 properties and appends it to the item. The reply is a separate
// argument because MergeAttendees may pass a merged reply for the calendar owner that differs from
// the one stored in the attendee. For an organizer the argument is ignored.
HRESULT VCalEventToOutlook::TryAddRecipientWithStatus(bool in_exception, const VCalAttendee* attendee,
                                                      IMessage* item, uint32_t response_status) {
  FRAME_BEGIN("VCalEventToOutlook::TryAddRecipientWithStatus", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(attendee != nullptr && item != nullptr);
  if (IsBlank(attendee->email)) {
    // Without an address there is no entry id or search key to build: the
    // row is left out rather than failing the whole event.
    if (!IsBlank(attendee->displayName)) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Attendee %s has no e-mail address; not added.", attendee->displayName.get());
    }
    // S_FALSE is a success code, so MergeAttendees carries on with the next attendee.
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  const char16_t* email = attendee->email.get();
  const char16_t* name = NameOf(attendee->displayName, attendee->email);
  SBinary entry_id{};
  FRAME_CHECK_HR(CreateAddressBookEntryId(name, u"SMTP", email, &entry_id));
  // The property values below copy only the pointer, so this owner has to stay in scope until
  // ModifyRecipients has returned. The same holds for the search key.
  std::unique_ptr<BYTE[]> entry_bytes(entry_id.lpb);
  SBinary search_key{};
  FRAME_CHECK_HR(CreateMailUserSearchKey(u"SMTP", email, &search_key));
  std::unique_ptr<BYTE[]> search_bytes(search_key.lpb);

  // The defaults describe an organizer in the To line. An organizer row ends with flags 1 | 2 = 3,
  // or 1 | 2 | 0x10 = 0x13 inside an exception, and keeps the organized status whatever reply came
  // with it.
  LONG flags = kRecipientSendable;
  LONG type = kRecipientTo;
  LONG status = kOutlookResponseOrganized;
  if (attendee->organizer) {
    flags |= kRecipientOrganizer;
    if (in_exception) flags |= kRecipientExceptionalResponse;
  } else {
    // Resource is tested before optional, so an optional room is still written as a resource and
    // not as Cc.
    if (attendee->resource) {
      type = kRecipientResource;
    } else if (attendee->optional) {
      type = kRecipientCc;
    }
    FRAME_CHECK_HR(GetOutlookResponseStatusFromVCalResponseStatus(response_status, &status));
  }
  ADRLISTPtr list;
  // The count has to match the entries v[0] to v[13] filled below; adding a property means raising
  // both.
  FRAME_CHECK_HR(CreateSingleAddressList(14, list.Receive()));
  SPropValue* v = list.get()->aEntries[0].rgPropVals;
  v[0] = TextPropValue(PR_SMTP_ADDRESS_W, email);
  v[1] = TextPropValue(PR_EMAIL_ADDRESS_W, email);
  v[2].ulPropTag = PR_ENTRYID;
  v[2].Value.bin = entry_id;
  // The same entry id buffer serves both entry id properties; entry_bytes frees it once.
  v[3].ulPropTag = PR_RECIPIENT_ENTRYID;
  v[3].Value.bin = entry_id;
  v[4] = TextPropValue(PR_ADDRTYPE_W, u"SMTP");
  v[5] = TextPropValue(PR_DISPLAY_NAME_W, name);
  v[6] = TextPropValue(PR_RECIPIENT_DISPLAY_NAME_W, name);
  v[7] = LongPropValue(PR_RECIPIENT_FLAGS, flags);
  v[8] = LongPropValue(PR_RECIPIENT_TYPE, type);
  v[9] = LongPropValue(PR_RECIPIENT_STATUS, status);
  v[10] = LongPropValue(PR_RECIPIENT_TRACKSTATUS, status);
  v[11] = LongPropValue(PR_DISPLAY_TYPE, 0);
  // The room type follows the same condition as kRecipientResource above: an organizer marked as a
  // resource stays an ordinary To recipient with display type 0.
  v[12] = LongPropValue(PR_DISPLAY_TYPE_EX, attendee->resource && !attendee->organizer ? kDisplayTypeExRoom : 0);
  v[13].ulPropTag = PR_SEARCH_KEY;
  v[13].Value.bin = search_key;
  // MODRECIP_ADD appends and does not look for an existing row with the same address.
  // MergeAttendees therefore empties the table first; calling this on a filled table would give
  // duplicates.
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item, item->ModifyRecipients(MODRECIP_ADD, list.get())));
  FRAME_RETURN();
}

// Writes the organizer as the represented sender and the event's creator as the actual sender,
// with the organizer standing in where the creator is missing. Without an organizer address it
// succeeds and leaves the sender properties as they were.
HRESULT VCalEventToOutlook::TranslateSender(const CalendarEvent* event, IMessage* item,
                                            const VCalAttendee* organizer) {
  FRAME_BEGIN("VCalEventToOutlook::TranslateSender", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(event != nullptr && item != nullptr);
  if (organizer == nullptr || IsBlank(organizer->email)) FRAME_RETURN();
  const char16_t* organizer_email = organizer->email.get();
  const char16_t* organizer_name = NameOf(organizer->displayName, organizer->email);
  const AtomAuthor* creator = event->creator.get();
  const char16_t* sender_name = organizer_name;
  const char16_t* sender_email = organizer_email;
  // Name and address are chosen separately. A creator with only an address is shown under that
  // address, and without a creator both values stay the organizer's.
  if (creator != nullptr) {
    if (!IsBlank(creator->name)) {
      sender_name = creator->name.get();
    } else if (!IsBlank(creator->email)) {
      sender_name = creator->email.get();
    }
    if (!IsBlank(creator->email)) sender_email = creator->email.get();
  }
  SBinary organizer_id{};
  FRAME_CHECK_HR(CreateAddressBookEntryId(organizer_name, u"SMTP", organizer_email, &organizer_id));
  // Both entry id buffers are only pointed to by the values array, so their owners must outlive
  // the SetProps call.
  std::unique_ptr<BYTE[]> organizer_bytes(organizer_id.lpb);
  SBinary sender_id{};
  FRAME_CHECK_HR(CreateAddressBookEntryId(sender_name, u"SMTP", sender_email, &sender_id));
  std::unique_ptr<BYTE[]> sender_bytes(sender_id.lpb);
  SPropValue values[8]{};
  values[0].ulPropTag = PR_SENT_REPRESENTING_ENTRYID;
  values[0].Value.bin = organizer_id;
  values[1] = TextPropValue(PR_SENT_REPRESENTING_NAME_W, organizer_name);
  values[2] = TextPropValue(PR_SENT_REPRESENTING_ADDRTYPE_W, u"SMTP");
  values[3] = TextPropValue(PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, organizer_email);
  values[4].ulPropTag = PR_SENDER_ENTRYID;
  values[4].Value.bin = sender_id;
  values[5] = TextPropValue(PR_SENDER_NAME_W, sender_name);
  values[6] = TextPropValue(PR_SENDER_ADDRTYPE_W, u"SMTP");
  values[7] = TextPropValue(PR_SENDER_EMAIL_ADDRESS_W, sender_email);
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item, item->SetProps(8, values, nullptr)));
  FRAME_RETURN();
}

// Writes the three properties that tell Outlook whether the item is a meeting and whose it is.
// MergeAttendees calls it after settling the owner's status, because the flags depend on it.
HRESULT VCalEventToOutlook::TranslateMiscellaneousMeetingProperties(CalendarNamedPropTags* tags,
                                                                    const CalendarEvent* event, IMessage* item,
                                                                    LONG status, bool has_attendees) {
  FRAME_BEGIN("VCalEventToOutlook::TranslateMiscellaneousMeetingProperties", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(tags != nullptr && event != nullptr && item != nullptr);
  // Bit 1 marks a meeting and bit 2 a meeting received from someone else. An owner who organizes
  // with attendees gives 1, an invited owner who accepted gives 1 | 2 = 3, and an event without
  // attendees gives 0, since MergeAttendees then passes the organized status.
  LONG state_flags = has_attendees ? 1 : 0;
  if (status != kOutlookResponseOrganized) state_flags |= 2;
  SPropValue values[3] = {
      LongPropValue(tags->PR_APPOINTMENT_APPOINTMENT_RESPONSE_STATUS, status),
      LongPropValue(tags->PR_APPOINTMENT_STATE_FLAGS, state_flags),
      BoolPropValue(tags->PR_APPOINTMENT_F_INVITED, has_attendees),
  };
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item, item->SetProps(3, values, nullptr)));
  FRAME_RETURN();
}

// Chooses the time of the owner's reply from the time kept with the event and the event's last
// update. It compares the new status with the one still on the item, so it has to run before
// TranslateMiscellaneousMeetingProperties overwrites that status.
HRESULT VCalEventToOutlook::TranslateReplyTime(CalendarNamedPropTags* tags, const CalendarEvent* event,
                                               IMessage* item, LONG status) {
  FRAME_BEGIN("VCalEventToOutlook::TranslateReplyTime", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(tags != nullptr && event != nullptr && item != nullptr);
  // Without a reply there is no reply time, so one left from an earlier reply is removed.
  if (status == kOutlookResponseNotResponded) {
    FRAME_CHECK_HR(DeleteOneProperty(item, tags->PR_APPOINTMENT_APPOINTMENT_REPLY_TIME));
    FRAME_RETURN();
  }
  LONG local = kOutlookResponseNone;
  FRAME_CHECK_HR(TryGetResponseStatus(item, tags, &local));
  // S_FALSE passes the check above, so only S_OK shows that the item really had a status. Without
  // one nothing counts as changed.
  const bool has_local = frame_.result() == S_OK;
  const bool changed = has_local && local != status;
  DateTime kept;
  FRAME_CHECK_HR(event->TryGetEventReplyTime(&kept));
  const bool has_kept = frame_.result() == S_OK;
  const DateTime* reply_time = nullptr;
  const DateTime* updated = event->updated ? &event->updated->value : nullptr;
  // With no kept time, the update time is used for a first or changed reply; an unchanged reply
  // leaves the item's time alone. With a kept time, that time is used unless the reply changed or
  // the value is 0. For example, a local accepted, a new declined, a kept 10:00 and an update at
  // 12:00 give 12:00.
  if (!has_kept) {
    if (!has_local || changed) reply_time = updated;
  } else {
    reply_time = changed || kept.value() == 0 ? updated : &kept;
  }
  // Reached with null when the reply is unchanged, or when the update time was wanted but the
  // event has none; the property then stays as it is.
  if (reply_time == nullptr) FRAME_RETURN();
  FILETIME time{};
  FRAME_CHECK_HR(reply_time->GetFILETIME(&time));
  SPropValue value = TimePropValue(tags->PR_APPOINTMENT_APPOINTMENT_REPLY_TIME, time);
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item, item->SetProps(1, &value, nullptr)));
  FRAME_RETURN();
}

// Empties the recipient table and refills it in a fixed order, then writes the meeting state and
// sender. A non-null master means the item is a recurrence exception. The owner's final status is
// returned through own_status, and TranslateBusyStatus takes such a status as input.
HRESULT VCalEventToOutlook::MergeAttendees(IMessage* master, const char16_t* calendar_id, int32_t winner,
                                           CalendarNamedPropTags* tags, const CalendarEvent* event, IMessage* item,
                                           LONG* own_status) {
  FRAME_BEGIN("VCalEventToOutlook::MergeAttendees", TRACE_CAT_CALENDAR);
  if (own_status != nullptr) *own_status = kOutlookResponseNone;
  FRAME_CHECK_ARG(calendar_id != nullptr && winner != CONFLICT_WINNER_NONE && tags != nullptr);
  FRAME_CHECK_ARG(event != nullptr && item != nullptr && own_status != nullptr);
  // When the Outlook version wins outright, its recipients stay untouched and own_status remains
  // none.
  if (winner == CONFLICT_WINNER_CLIENT) FRAME_RETURN();
  PerfTracer timer(TRACE_CAT_CALENDAR);
  const bool in_exception = master != nullptr;

  // An empty list with flags 0 replaces every row.
  ADRLIST empty{};
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item, item->ModifyRecipients(0, &empty)));

  const VCalAttendee* organizer = nullptr;
  OwnedPtr<VCalAttendee> made_organizer;
  bool owner_organizes = false;
  // Only the first organizer gets a row. The later loops skip every attendee marked organizer, so
  // a second one is left out and not added as a normal guest.
  for (const VCalAttendee* attendee : event->attendees) {
    if (attendee == nullptr || !attendee->organizer) continue;
    organizer = attendee;
    owner_organizes = attendee->self;
    FRAME_CHECK_HR(TryAddRecipientWithStatus(in_exception, attendee, item, ReplyOf(attendee)));
    break;
  }
  // If no attendee is marked organizer, one is made from the event's separate organizer field.
  // owner_organizes stays false here, so the owner's status is still looked up among the
  // attendees.
  if (organizer == nullptr && event->organizer && !IsBlank(event->organizer->email)) {
    VCalAttendee* created = nullptr;
    FRAME_CHECK_HR(VCalAttendee::CreateInstance(event->organizer->email.get(), false, false, false, true,
                                                kReplyAccepted, &created));
    // The holder keeps the made attendee alive until TranslateSender has used it through the
    // organizer pointer at the end.
    made_organizer.Reset(created);
    if (!IsBlank(event->organizer->name)) {
      FRAME_CHECK_HR(SetStringMember(&created->displayName, event->organizer->name.get()));
    }
    organizer = created;
    FRAME_CHECK_HR(TryAddRecipientWithStatus(in_exception, created, item, kReplyAccepted));
  }

  LONG status = owner_organizes ? kOutlookResponseOrganized : kOutlookResponseNone;
  if (!owner_organizes) {
    const VCalAttendee* owner = nullptr;
    for (const VCalAttendee* attendee : event->attendees) {
      if (attendee != nullptr && attendee->self && !attendee->organizer) {
        owner = attendee;
        break;
      }
    }
    if (owner != nullptr) {
      uint32_t reply = ReplyOf(owner);
      bool replaced = false;
      // Only the two merge modes look at the local reply. It comes from the item, for an exception
      // without one from the series, and otherwise counts as not responded. It must be read here,
      // before the new status is written below.
      if (winner == CONFLICT_WINNER_CLIENT_MERGE || winner == CONFLICT_WINNER_SERVER_MERGE) {
        LONG local = kOutlookResponseNone;
        FRAME_CHECK_HR(TryGetResponseStatus(item, tags, &local));
        if (frame_.result() == S_FALSE && master != nullptr) FRAME_CHECK_HR(TryGetResponseStatus(master, tags, &local));
        if (frame_.result() == S_FALSE) local = kOutlookResponseNotResponded;
        uint32_t local_reply = VCalAttendeeStatusHelper::kUnknown;
        FRAME_CHECK_HR(GetVCalResponseStatusFromOutlookResponseStatus(local, &local_reply));
        // A service needsAction yields to the local reply in both modes: service 2 with local
        // accepted gives 0. Otherwise only the client merge prefers the local reply, and only a
        // real one: service declined (1) with local tentative (3) gives 3 there, but stays 1 in
        // the server merge.
        if (reply == kReplyNeedsAction ||
            (winner == CONFLICT_WINNER_CLIENT_MERGE && local_reply != kReplyNeedsAction)) {
          // Set only when the replies differ. The local reply then survives together with its own
          // reply time, so TranslateReplyTime is skipped below.
          replaced = reply != local_reply;
          reply = local_reply;
        }
      }
      FRAME_CHECK_HR(GetOutlookResponseStatusFromVCalResponseStatus(reply, &status));
      if (!replaced) FRAME_CHECK_HR(TranslateReplyTime(tags, event, item, status));
      // Passes the merged reply and not ReplyOf(owner), so the owner's row agrees with the item's
      // response status.
      FRAME_CHECK_HR(TryAddRecipientWithStatus(in_exception, owner, item, reply));
    }
  }

  for (const VCalAttendee* attendee : event->attendees) {
    if (attendee == nullptr || attendee->organizer || attendee->self) continue;
    FRAME_CHECK_HR(TryAddRecipientWithStatus(in_exception, attendee, item, ReplyOf(attendee)));
  }
  if (master != nullptr) FRAME_CHECK_HR(RecipientHelper::AddRemovedAttendeesToException(master, item));

  // Counts the event's attendee list, not the rows written: an organizer made above does not turn
  // a plain appointment into a meeting. With an empty list the owner is treated as the organizer.
  const bool has_attendees = event->attendees.GetCount() != 0;
  if (!has_attendees) status = kOutlookResponseOrganized;
  FRAME_CHECK_HR(TranslateMiscellaneousMeetingProperties(tags, event, item, status, has_attendees));
  FRAME_CHECK_HR(TranslateSender(event, item, organizer));
  timer.TraceTimeTaken(u"MergeAttendees(%I64u)", static_cast<uint64_t>(event->attendees.GetCount()));
  *own_status = status;
  // The frame holds the result of the last checked call, so S_OK is set explicitly to keep a
  // step's S_FALSE from reaching the caller.
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Writes the sequence numbers first, because MergeAttendees returns at once for
// CONFLICT_WINNER_CLIENT and the numbers are needed in that case too.
HRESULT VCalEventToOutlook::MergeAttendeesAndSequence(IMessage* master, const char16_t* calendar_id,
                                                      int32_t winner, CalendarNamedPropTags* tags,
                                                      const CalendarEvent* event, IMessage* item, LONG* own_status) {
  FRAME_BEGIN("VCalEventToOutlook::MergeAttendeesAndSequence", TRACE_CAT_CALENDAR);
  if (own_status != nullptr) *own_status = kOutlookResponseNone;
  FRAME_CHECK_ARG(tags != nullptr && event != nullptr && item != nullptr);
  FRAME_CHECK_HR(TranslateSequenceNumber(tags, event, item));
  FRAME_CHECK_HR(MergeAttendees(master, calendar_id, winner, tags, event, item, own_status));
  FRAME_RETURN();
}
