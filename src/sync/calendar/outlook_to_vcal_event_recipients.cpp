// Attendees and organiser of an appointment, from its recipient table.
#include <memory>
#include <string>
#include <vector>

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/mapi_restriction.h"
#include "mapi_utilities/message_iterators.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/calendar/calendar_translator.h"
#include "sync/calendar/global_object_id_helper.h"
#include "sync/calendar/outlook_to_vcal_event.h"
#include "sync/calendar/outlook_to_vcal_event_internal.h"
#include "mapi_utilities/sync/recipient_helper.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "utilities/core/byte_buffer.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

namespace {

// Bit tested in the recipient flags column by TryAddRecipient: flags of 3 carry it, flags of 1 do
// not. The other bits are ignored.
constexpr ULONG kRecipientOrganizerFlag = 0x00000002;
// The two recipient types that change how an attendee is added: 2 becomes optional and 3 becomes a
// resource. A row of another type, or with no type column, is added as neither.
constexpr LONG kTypeCc = 2;
constexpr LONG kTypeBcc = 3;
// Response given to organisers added outside TryAddRecipient, where no Outlook status is mapped.
constexpr uint32_t kAttendeeAccepted = 0;
// The index of "IPM.Schedule.Meeting.Request" among the message kinds.
constexpr int kMeetingRequestKind = 8;

// The row's value of a column when it carries that column's tag.
const SPropValue* Column(const SRow* row, RecipientColumn column) {
  // Columns are found by position, so a row with 3 values has no column 3, and reading it would
  // run past lpProps.
  if (row->cValues <= column) return nullptr;
  const SPropValue* value = &row->lpProps[column];
  // MAPI fills the slot of a missing property with an error tag. Comparing the whole tag keeps
  // callers from reading an error code as a string or a number.
  return value->ulPropTag == kRecipientColumnTags[column] ? value : nullptr;
}

}  // namespace

// Settles first whether the item is a meeting at all, then finds the user's own response and
// leaves the attendee work to TranslateRecipientsWithResponseStatus. An item without state flags
// gets no attendees here, and the user counts as its organiser.
HRESULT OutlookToVCalEvent::TranslateRecipients(bool inherit, IMessage* message, CalendarEvent* event,
                                                bool* user_is_organizer) {
  FRAME_BEGIN("OutlookToVCalEvent::TranslateRecipients", TRACE_CAT_CALENDAR);
  *user_is_organizer = false;
  bool found = false;
  LONG state_flags = 0;
  FRAME_CHECK_HR(
      GetInheritedLong(inherit, message, calendar_tags_->PR_APPOINTMENT_STATE_FLAGS, &found, &state_flags));
  if (!found || state_flags == 0) {
    // The calendar's own id is kept as the series' organiser, because an exception may still be a
    // meeting of its own, and its translation fails when these two members are null.
    if (!inherit) {
      FRAME_CHECK_HR(organizer_email_.Assign(calendar_id_.get()));
      FRAME_CHECK_HR(organizer_name_.Assign(calendar_id_.get()));
    }
    *user_is_organizer = true;
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  LONG status = kOutlookResponseNotResponded;
  FRAME_CHECK_HR(TryGetResponseStatus(message, calendar_tags_.get(), &status));
  // S_FALSE means the message holds no status. An exception then takes the status of the master
  // message, and NotResponded stands when that has none either.
  if (frame_.result() == S_FALSE) {
    status = kOutlookResponseNotResponded;
    if (inherit) {
      FRAME_CHECK_HR(TryGetResponseStatus(message_.get(), calendar_tags_.get(), &status));
      if (frame_.result() == S_FALSE) status = kOutlookResponseNotResponded;
    }
  }
  FRAME_CHECK_HR(TranslateRecipientsWithResponseStatus(inherit, message, status, event, user_is_organizer));
  FRAME_RETURN();
}

// Adds the table's rows first and then fills the gaps: an organiser if no row gave one, the user
// if no row was theirs, and last the guests known from forwarded mails. For an exception, the
// series must have been translated before, since its organiser is taken from there.
HRESULT OutlookToVCalEvent::TranslateRecipientsWithResponseStatus(bool inherit, IMessage* message, LONG status,
                                                                  CalendarEvent* event, bool* user_is_organizer) {
  FRAME_BEGIN("OutlookToVCalEvent::TranslateRecipientsWithResponseStatus", TRACE_CAT_CALENDAR);
  *user_is_organizer = false;
  bool user_found = false;
  bool organizer_found = false;
  // The row sets own the memory that the pointers in rows refer to, so they are declared out here
  // and live until the last call of the method has used those pointers.
  SRowSetPtr own_rows;
  SRowSetPtr master_rows;
  std::unique_ptr<SRow*[]> merged;
  std::vector<SRow*> rows;
  if (inherit) {
    SRow** merged_rows = nullptr;
    ULONG merged_count = 0;
    FRAME_CHECK_HR(RecipientHelper::GetMergedRecipientsForException(message, message_.get(), own_rows.Receive(),
                                                                    master_rows.Receive(), &merged_rows,
                                                                    &merged_count));
    // The array of pointers is owned from here on, so an early return frees it. Its deletion does
    // not touch the rows themselves.
    merged.reset(merged_rows);
    rows.assign(merged_rows, merged_rows + merged_count);
  } else {
    FRAME_CHECK_HR(RecipientHelper::GetRecipients(message, own_rows.Receive()));
    for (ULONG i = 0; i < own_rows.get()->cRows; ++i) rows.push_back(&own_rows.get()->aRow[i]);
  }
  for (const SRow* row : rows) {
    bool row_is_organizer = false;
    bool row_is_user = false;
    FRAME_CHECK_HR(TryAddRecipient(inherit, status, row, organizer_found, event, &row_is_organizer, &row_is_user));
    // A row without a usable address is logged and passed over, so that one bad recipient does not
    // stop the whole event.
    if (frame_.result() == S_FALSE) {
      CoTaskMemStringW description = Describe(message_.get());
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Unable to add recipient for event %s", description.get());
      continue;
    }
    // The organiser of an exception is added after the loop from the series' data, so the flagged
    // row must not set organizer_found or user_found here.
    if (inherit && row_is_organizer) continue;
    // Only the first organiser row counts as the organiser; a later one was
    // added as a plain attendee.
    const bool counts_as_organizer = row_is_organizer && !organizer_found;
    if (row_is_user) {
      user_found = true;
      if (counts_as_organizer) *user_is_organizer = true;
    }
    if (counts_as_organizer) organizer_found = true;
  }
  if (inherit) {
    // Both members are filled while the series itself is translated. If they are null, the
    // exception was handled too early or the series had no organiser, and there is nothing to
    // inherit.
    if (organizer_email_.IsNull() || organizer_name_.IsNull()) FRAME_FAIL(E_UNEXPECTED);
    FRAME_CHECK_HR(SetAtomAuthorMember(&event->organizer, organizer_name_.get(), organizer_email_.get()));
    FRAME_CHECK_HR(event->AddAttendee(organizer_email_.get(), organizer_name_.get(), false, false,
                                      user_is_organizer_, true, kAttendeeAccepted));
    *user_is_organizer = user_is_organizer_;
    organizer_found = true;
    // The user may be the series' organiser and so be found through it.
    if (user_is_organizer_) user_found = true;
  }
  // An exception has its organiser by now, so this fallback and the next serve items that do not
  // inherit. When the status says the user organised the meeting, the sender is not asked and the
  // next block names the user.
  if (!organizer_found && status != kOutlookResponseOrganized) {
    CoTaskMemStringW email;
    CoTaskMemStringW name;
    // The result is kept in a local instead of being checked by the frame: a failed lookup, or an
    // empty address or name, just leads on to the next fallback.
    const HRESULT hr =
        controller_->GetSentRepresentingInfo(message, SentRepresentingTagSet(), email.Receive(), name.Receive());
    if (hr == S_OK && !email.IsNull() && email.get()[0] != u'\0' && !name.IsNull() && name.get()[0] != u'\0') {
      FRAME_CHECK_HR(SetAtomAuthorMember(&event->organizer, name.get(), email.get()));
      if (AreStringsEqualNoCase(email.get(), calendar_id_.get())) {
        *user_is_organizer = true;
        user_found = true;
      }
      // Kept for the exceptions, which take their organiser from these members.
      if (!inherit) {
        FRAME_CHECK_HR(organizer_email_.Assign(email.get()));
        FRAME_CHECK_HR(organizer_name_.Assign(name.get()));
      }
      FRAME_CHECK_HR(
          event->AddAttendee(email.get(), name.get(), false, false, *user_is_organizer, true, kAttendeeAccepted));
      organizer_found = true;
    }
  }
  // With no organiser row and no usable sender, the user becomes the organiser. The calendar id
  // serves as both address and name, and user_found is set so that the block below does not add
  // the user twice.
  if (!organizer_found) {
    FRAME_CHECK_HR(event->AddAttendee(calendar_id_.get(), calendar_id_.get(), false, false, true, true,
                                      kAttendeeAccepted));
    FRAME_CHECK_HR(SetAtomAuthorMember(&event->organizer, calendar_id_.get(), calendar_id_.get()));
    user_found = true;
    *user_is_organizer = true;
    if (!inherit) {
      FRAME_CHECK_HR(organizer_email_.Assign(calendar_id_.get()));
      FRAME_CHECK_HR(organizer_name_.Assign(calendar_id_.get()));
    }
  }
  // The user must be among the attendees for their response to be carried. None is turned into
  // NotResponded before mapping, as TryAddRecipient does for table rows.
  if (!user_found) {
    uint32_t response = 0;
    FRAME_CHECK_HR(GetVCalResponseStatusFromOutlookResponseStatus(
        status == kOutlookResponseNone ? kOutlookResponseNotResponded : status, &response));
    FRAME_CHECK_HR(
        event->AddAttendee(calendar_id_.get(), calendar_id_.get(), false, false, true, false, response));
    CoTaskMemStringW description = Describe(message_.get());
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"User neither attendee or organizer for event: %s", description.get());
  }
  // This runs last because it treats the addresses in rows as already present and may add
  // recipients to the message that was read above.
  FRAME_CHECK_HR(
      AddAttendeesInForwardedMails(inherit, message, event, rows.data(), static_cast<ULONG>(rows.size())));
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Turns one row into an attendee. S_FALSE means the row has no address and nothing was added. With
// S_OK the two flags describe the row even where the attendee was left out, so the caller must
// read them and not assume that an attendee exists.
HRESULT OutlookToVCalEvent::TryAddRecipient(bool inherit, LONG status, const SRow* row, bool organizer_taken,
                                            CalendarEvent* event, bool* row_is_organizer, bool* row_is_user) {
  FRAME_BEGIN("OutlookToVCalEvent::TryAddRecipient", TRACE_CAT_CALENDAR);
  *row_is_organizer = false;
  *row_is_user = false;
  CoTaskMemStringW email;
  CoTaskMemStringW name;
  FRAME_CHECK_HR(controller_->TryGetRecipientEmailAndDisplayName(row, email.Receive(), name.Receive()));
  if (frame_.result() == S_FALSE || email.IsNull() || email.get()[0] == u'\0') {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  // The lookup may give an address without a name; the display name column is then tried. If that
  // is missing too, the name stays empty.
  if (name.IsNull() || name.get()[0] == u'\0') {
    const SPropValue* display = Column(row, kColDisplayName);
    if (display != nullptr) FRAME_CHECK_HR(name.Assign(display->Value.lpszW));
  }
  const SPropValue* type = Column(row, kColRecipientType);
  const bool optional = type != nullptr && type->Value.l == kTypeCc;
  const bool resource = type != nullptr && type->Value.l == kTypeBcc;
  bool is_user = AreStringsEqualNoCase(email.get(), calendar_id_.get());
  const SPropValue* flags = Column(row, kColRecipientFlags);
  // The flags are tested as unsigned bits, so other bits set beside the organiser bit do not
  // matter.
  const bool is_organizer = flags != nullptr && (static_cast<ULONG>(flags->Value.l) & kRecipientOrganizerFlag) != 0;
  bool mismatch = false;
  // The status says that the user organised the meeting, yet the flagged row has another address,
  // such as an alias. The row is rewritten to the calendar id, so that the event's organiser and
  // its user are one attendee.
  if (is_organizer && status == kOutlookResponseOrganized && !is_user) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"User is organizer but email mismatch: user/organizer email: %s/%s",
                calendar_id_.get(), email.get());
    FRAME_CHECK_HR(email.Assign(calendar_id_.get()));
    FRAME_CHECK_HR(name.Assign(calendar_id_.get()));
    is_user = true;
    mismatch = true;
  }
  // A second row flagged as organiser cannot make a second organiser: it is
  // kept as an attendee with its own response.
  const bool second_organizer = is_organizer && organizer_taken;
  if (second_organizer) {
    CoTaskMemStringW description = Describe(message_.get());
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Second organizer %s for event %s added as attendee", email.get(),
                description.get());
  }
  const bool as_organizer = is_organizer && !second_organizer;
  // The response has three sources: an organiser counts as accepted, the user's row takes the
  // status read from the message, and other rows use their tracking column. Without that column
  // the value stays 0.
  LONG outlook_status = 0;
  if (as_organizer) {
    outlook_status = kOutlookResponseAccepted;
  } else if (is_user) {
    outlook_status = status;
  } else {
    const SPropValue* track = Column(row, kColRecipientTrackStatus);
    if (track != nullptr) outlook_status = track->Value.l;
  }
  // None is replaced before mapping, so a recipient without a recorded answer goes up as not
  // having responded.
  if (outlook_status == kOutlookResponseNone) outlook_status = kOutlookResponseNotResponded;
  uint32_t response = 0;
  FRAME_CHECK_HR(GetVCalResponseStatusFromOutlookResponseStatus(outlook_status, &response));
  if (as_organizer) {
    // The name falls back to the address here, so organizer_name_ is not null when an exception
    // later checks it.
    if (!inherit) {
      FRAME_CHECK_HR(organizer_email_.Assign(email.get()));
      FRAME_CHECK_HR(organizer_name_.Assign(name.IsNull() ? email.get() : name.get()));
    } else {
      // A different organiser in an exception is only logged. The series' organiser is the one the
      // caller adds.
      if (organizer_email_.IsNull()) FRAME_FAIL(E_UNEXPECTED);
      if (!AreStringsEqualNoCase(email.get(), organizer_email_.get())) {
        TRACE_FRAME(TRACE_LEVEL_WARNING, u"Organizer mimsatch. Exception(%s). Recurrence(%s)", email.get(),
                    organizer_email_.get());
      }
    }
  }
  if (!(inherit && as_organizer)) {
    // The controller can ask for a rewritten organiser to be left out. The flags below are set all
    // the same, so the caller's fallbacks do not put in another organiser or the user.
    if (!(mismatch && controller_->ShouldSkipMismatchedOrganizer())) {
      FRAME_CHECK_HR(
          event->AddAttendee(email.get(), name.get(), resource, optional, is_user, as_organizer, response));
      if (as_organizer) FRAME_CHECK_HR(SetAtomAuthorMember(&event->organizer, name.get(), email.get()));
    }
  }
  *row_is_organizer = as_organizer;
  *row_is_user = is_user;
  // The frame holds the result of the last checked call. S_OK is set here because the caller takes
  // S_FALSE to mean that the row had no address.
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Gives the id under which meeting mails refer to this item. An exception's id is built from the
// series' UID and the date of the occurrence it replaces, not from its own message.
HRESULT OutlookToVCalEvent::GetGlobalObjectId(bool inherit, IMessage* message, GlobalObjectIdHelper* helper) {
  FRAME_BEGIN("OutlookToVCalEvent::GetGlobalObjectId", TRACE_CAT_CALENDAR);
  if (!inherit) {
    FRAME_CHECK_HR(helper->TryInitializeFromMessage(message, calendar_tags_.get()));
    // The lookup can succeed without finding an id. That is a failure here, since the search for
    // forwarded mails has nothing to match without one.
    if (frame_.result() != S_OK) FRAME_FAIL(E_FAIL);
    FRAME_RETURN();
  }
  GlobalObjectIdHelper master;
  FRAME_CHECK_HR(master.TryInitializeFromMessage(message_.get(), calendar_tags_.get()));
  if (frame_.result() != S_OK) FRAME_FAIL(E_FAIL);
  CoTaskMemStringW uid;
  FRAME_CHECK_HR(master.GetVCalUid(uid.Receive()));
  FILETIME replace_time{};
  FRAME_CHECK_HR(GetPropertyTime(message, calendar_tags_->PR_APPOINTMENT_EXCEPTION_REPLACE_TIME, &replace_time));
  CoTaskMemStringW zone;
  FRAME_CHECK_HR(GetRecurrenceTimeZone(calendar_tags_.get(), message_.get(), zone.Receive()));
  DateTime date;
  // The id needs the occurrence's local date. A start at 20:00 UTC on 6 May 2012 is midnight of 7
  // May in Moscow, so the UTC date would name the wrong day.
  FRAME_CHECK_HR(date.SetLocalDateFromUTCTime(replace_time, zone.get()));
  FRAME_CHECK_HR(helper->Initialize(uid.get(), &date));
  FRAME_RETURN();
}

// Finds the meeting requests that carry this item's global id in the forwarded mail folder, and
// adds their recipients to the event and the message where the appointment does not have them yet.
HRESULT OutlookToVCalEvent::AddAttendeesInForwardedMails(bool inherit, IMessage* message, CalendarEvent* event,
                                                         SRow* const* known_rows, ULONG known_count) {
  FRAME_BEGIN("OutlookToVCalEvent::AddAttendeesInForwardedMails", TRACE_CAT_CALENDAR);
  if (!forwarded_mail_folder_) FRAME_RETURN();
  GlobalObjectIdHelper id;
  FRAME_CHECK_HR(GetGlobalObjectId(inherit, message, &id));
  ByteBuffer bytes;
  FRAME_CHECK_HR(id.WriteGlobalId(&bytes));
  BinaryRestriction restriction;
  // The search matches the stored id byte for byte, so the bytes must be those of the item itself:
  // for an exception, the id with its date.
  FRAME_CHECK_HR(restriction.Initialize(calendar_tags_->PR_MEETING_GLOBAL_OBJECT_ID,
                                        static_cast<ULONG>(bytes.GetSize()), bytes.GetData()));
  SizedSPropTagArray<2> columns{2, {PR_ENTRYID, calendar_tags_->PR_MEETING_GLOBAL_OBJECT_ID}};
  RefPtr<IMessageIterator> iterator;
  FRAME_CHECK_HR(CreateFolderMessageIterator(forwarded_mail_folder_.get(), columns.get(), restriction.Get(),
                                             iterator.Receive()));
  // Addresses of the appointment's own rows.
  std::vector<std::u16string> taken;
  for (ULONG i = 0; i < known_count; ++i) {
    CoTaskMemStringW known;
    FRAME_CHECK_HR(RecipientHelper::TryGetSMTPEmailForRecipientRow(false, known_rows[i], known.Receive()));
    // Rows without an SMTP address cannot be compared and are left out of the list.
    if (!known.IsNull() && known.get()[0] != u'\0') taken.emplace_back(known.get());
  }
  auto is_taken = [&taken](const char16_t* email) {
    for (const std::u16string& other : taken) {
      if (AreStringsEqualNoCase(other.c_str(), email)) return true;
    }
    return false;
  };
  bool has_current = false;
  FRAME_CHECK_HR(iterator->MoveNext(&has_current));
  while (has_current) {
    RefPtr<IMessage> request;
    FRAME_CHECK_HR(iterator->GetCurrent(true, request.Receive()));
    int kind = 0;
    FRAME_CHECK_HR(GetMessageKind(request.get(), &kind));
    // Other kinds of message can carry the same id; their recipients are not invited guests and
    // are passed over.
    if (kind == kMeetingRequestKind) {
      SRowSetPtr rows;
      FRAME_CHECK_HR(RecipientHelper::GetRecipients(request.get(), rows.Receive()));
      for (ULONG i = 0; i < rows.get()->cRows; ++i) {
        const SRow* row = &rows.get()->aRow[i];
        CoTaskMemStringW email;
        FRAME_CHECK_HR(RecipientHelper::TryGetSMTPEmailForRecipientRow(true, row, email.Receive()));
        if (email.IsNull() || email.get()[0] == u'\0' || is_taken(email.get())) continue;
        // Noted at once, so a guest is added a single time across all mails: if one mail went to B
        // and another to B and C, then B and C are each added once.
        taken.emplace_back(email.get());
        bool row_is_organizer = false;
        bool row_is_user = false;
        // Passing true for the taken organiser makes a flagged row a plain attendee, so a
        // forwarded mail cannot change the event's organiser or the stored one. The status matters
        // if the row is the user's own.
        FRAME_CHECK_HR(TryAddRecipient(inherit, kOutlookResponseNotResponded, row, true, event, &row_is_organizer,
                                       &row_is_user));
        // The row is also handed to the appointment's message, so the guest is not added to the
        // event alone.
        FRAME_CHECK_HR(RecipientHelper::TryAddRecipient(message, row, inherit));
      }
    }
    FRAME_CHECK_HR(iterator->MoveNext(&has_current));
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}
