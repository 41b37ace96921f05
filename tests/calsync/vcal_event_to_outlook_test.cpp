// Calendar events written into Outlook appointments: the entry points and
// their refusals, identity and sequence numbers, the conflict winner, the
// attendee step, and the translation's answer to a store that refuses a
// write, over local stores of the bound message-store library.
#include <zlib.h>

#include <cstring>

#include "mapi_utilities/address_book_provider/ab_helpers.h"
#include "mapi/address_book/address_book_interfaces.h"
#include "mapi/mime/mime_tags.h"
#include "sync/calendar/calendar_translator.h"
#include "sync/calendar/event_sequence_number.h"
#include "sync/calendar/global_object_id_helper.h"
#include "mapi_utilities/sync/recipient_helper.h"
#include "vcal_event_to_outlook_support.h"

namespace mapiprops {
namespace {

const char kTimed[] = R"({"id":"evt1","iCalUID":"evt1@example.test","summary":"Planning","sequence":2,
  "start":{"dateTime":"2024-03-12T10:00:00+01:00","timeZone":"Europe/Berlin"},
  "end":{"dateTime":"2024-03-12T11:00:00+01:00","timeZone":"Europe/Berlin"}})";

// The body is pasted in front of "start", so it must be empty or end with a comma, or the JSON
// will not parse. 5 March 2024 is a Tuesday, so six weekly occurrences run from 5 March to 9
// April, and 12 March, which the exception tests use as original start, is the second of them.
// There is no iCalUID here, so ParseEvent supplies its default.
std::string WithRecurrence(const std::string& body) {
  return R"({"id":"series","summary":"Weekly",)" + body +
         R"("start":{"dateTime":"2024-03-05T10:00:00+01:00","timeZone":"Europe/Berlin"},
  "end":{"dateTime":"2024-03-05T11:00:00+01:00","timeZone":"Europe/Berlin"},
  "recurrence":["RRULE:FREQ=WEEKLY;COUNT=6;BYDAY=TU"]})";
}

// Each refused call spoils one argument and keeps the others usable, so a failure points at the
// check for that argument. When a parameter is added to an entry point, it needs its own call
// here.
TEST_F(EventToItemTest, EntryPointsRefuseBadArgumentsAndConflictingShapes) {
  OwnedPtr<CalendarEvent> event = ParseEvent(kTimed);
  ASSERT_TRUE(event);
  RefPtr<WriteRecorder> item = NewItem();
  // A non-null start value makes the later null check meaningful: it passes only if the refused
  // call itself cleared the result. The pointer is never dereferenced.
  VCalEventToOutlook* out = reinterpret_cast<VCalEventToOutlook*>(1);
  EXPECT_EQ(E_INVALIDARG, VCalEventToOutlook::Translate(CONFLICT_WINNER_NONE, event.get(), item.get(), kZone,
                                                        kCalendarId, cache_.get(), &now_, &out));
  EXPECT_EQ(nullptr, out);
  const int32_t w = CONFLICT_WINNER_SERVER;
  EXPECT_EQ(E_INVALIDARG,
            VCalEventToOutlook::Translate(w, nullptr, item.get(), kZone, kCalendarId, cache_.get(), &now_, &out));
  EXPECT_EQ(E_INVALIDARG,
            VCalEventToOutlook::Translate(w, event.get(), nullptr, kZone, kCalendarId, cache_.get(), &now_, &out));
  EXPECT_EQ(E_INVALIDARG, VCalEventToOutlook::Translate(w, event.get(), item.get(), nullptr, kCalendarId,
                                                        cache_.get(), &now_, &out));
  EXPECT_EQ(E_INVALIDARG,
            VCalEventToOutlook::Translate(w, event.get(), item.get(), kZone, nullptr, cache_.get(), &now_, &out));
  EXPECT_EQ(E_INVALIDARG,
            VCalEventToOutlook::Translate(w, event.get(), item.get(), kZone, kCalendarId, nullptr, &now_, &out));
  EXPECT_EQ(E_INVALIDARG,
            VCalEventToOutlook::Translate(w, event.get(), item.get(), kZone, kCalendarId, cache_.get(), nullptr, &out));
  EXPECT_EQ(E_INVALIDARG,
            VCalEventToOutlook::Translate(w, event.get(), item.get(), kZone, kCalendarId, cache_.get(), &now_, nullptr));
  // The two other entry points have one more required object each: TranslateCreate needs the
  // folder, TranslateException needs the master item.
  EXPECT_EQ(E_INVALIDARG, VCalEventToOutlook::TranslateCreate(event.get(), nullptr, kZone, kCalendarId, cache_.get(),
                                                              &now_, &out));
  EXPECT_EQ(E_INVALIDARG, VCalEventToOutlook::TranslateException(w, event.get(), item.get(), nullptr, kZone,
                                                                 kCalendarId, cache_.get(), &now_, &out));
  EXPECT_EQ(E_INVALIDARG, VCalEventToOutlook::GetCalendarEventType(kCalendarId, nullptr, nullptr));
  LONG status = 0;
  // The null first argument is the master and is not what gets refused here, since MergeAttendees
  // accepts null for events that are not exceptions. The causes are the winner NONE in this call
  // and the null calendar id in the next.
  EXPECT_EQ(E_INVALIDARG, VCalEventToOutlook::MergeAttendees(nullptr, kCalendarId, CONFLICT_WINNER_NONE, tags_.get(),
                                                             event.get(), item.get(), &status));
  EXPECT_EQ(E_INVALIDARG, VCalEventToOutlook::MergeAttendees(nullptr, nullptr, w, tags_.get(), event.get(),
                                                             item.get(), &status));
  // The recorder counts a write before it decides on refusing it, so zero means that no property,
  // recipient or attachment deletion was even attempted.
  EXPECT_EQ(0, item->writes);

  // An instance that is also a series, and an exception carrying a rule:
  // refused before anything is written.
  OwnedPtr<CalendarEvent> both = ParseEvent(WithRecurrence(
      R"("originalStartTime":{"dateTime":"2024-03-12T10:00:00+01:00"},"recurringEventId":"series",)"));
  ASSERT_TRUE(both);
  // E_FAIL rather than E_INVALIDARG: the arguments are present, but the event names a
  // recurringEventId and also carries a recurrence rule.
  EXPECT_EQ(E_FAIL, VCalEventToOutlook::Translate(w, both.get(), item.get(), kZone, kCalendarId, cache_.get(), &now_,
                                                  &out));
  OwnedPtr<CalendarEvent> series = ParseEvent(WithRecurrence(""));
  ASSERT_TRUE(series);
  RefPtr<WriteRecorder> master = NewItem();
  // The reverse mismatch: the event is a plain series with no original start, yet it is handed to
  // the entry point for exceptions.
  EXPECT_EQ(E_FAIL, VCalEventToOutlook::TranslateException(w, series.get(), item.get(), master.get(), kZone,
                                                           kCalendarId, cache_.get(), &now_, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(0, item->writes);
  EXPECT_EQ(0, master->writes);
  // Messages from NewItem belong to the folder but are unsaved, so they do not count. A non-zero
  // count would mean that one of the refused calls had saved something.
  EXPECT_EQ(0u, ContentCount(calendar_.get()));
}

// Three items are written here: one for the plain flags, one with a calendar id outside ASCII for
// the identity values, and one as an exception that shares the iCalUID of the first two, so that
// their clean ids can be compared.
TEST_F(EventToItemTest, ClassesIdentityAndGuestFlags) {
  OwnedPtr<CalendarEvent> event = ParseEvent(kTimed);
  ASSERT_TRUE(event);
  RefPtr<WriteRecorder> item = NewItem();
  ASSERT_EQ(S_OK, Rewrite(item.get(), event.get()));
  EXPECT_EQ("IPM.Appointment", Text(item.get(), PR_MESSAGE_CLASS_W));
  EXPECT_TRUE(item->WasSet(tags_->PR_MEETING_GUESTS_CAN_INVITE_OTHERS));
  EXPECT_EQ(true, Bool(item.get(), tags_->PR_MEETING_GUESTS_CAN_INVITE_OTHERS));
  // The helper returns an optional, so a missing property does not equal false. This line
  // therefore demands that the flag is stored, not just that it is not true.
  EXPECT_EQ(false, Bool(item.get(), tags_->PR_VORLIX_GUESTS_CAN_MODIFY));
  // The flags are compared as a whole: 1 is MSGFLAG_READ alone, so a leftover MSGFLAG_UNSENT (8)
  // would fail here.
  EXPECT_EQ(1, Long(item.get(), PR_MESSAGE_FLAGS));

  // The owner appointment id: zlib's CRC-32 of the Windows-1252 bytes of the
  // event id and the calendar id ("ë" is one byte, 0xEB).
  const char16_t calendar_id[] = u"zo\u00eb@example.test";
  VCalEventToOutlook* raw = nullptr;
  RefPtr<WriteRecorder> other = NewItem();
  ASSERT_EQ(S_OK, VCalEventToOutlook::Translate(CONFLICT_WINNER_SERVER, event.get(), other.get(), kZone, calendar_id,
                                                cache_.get(), &now_, &raw));
  OwnedPtr<VCalEventToOutlook> translator(raw);
  GlobalObjectIdHelper helper;
  // The expected values are built from the iCalUID, not from the event's "id" member.
  // GetVCalEventId then gives the form of the id that goes into the checksum.
  ASSERT_EQ(S_OK, helper.Initialize(u"evt1@example.test", nullptr));
  CoTaskMemStringW event_id;
  ASSERT_EQ(S_OK, helper.GetVCalEventId(event_id.Receive()));
  // The event id is plain ASCII here, so its UTF-8 and Windows-1252 bytes are the same. The
  // calendar id is spelled out by hand because UTF-8 would turn "ë" into the two bytes C3 AB and
  // change the checksum. The hex escape ends at "@", which is not a hex digit.
  const std::string bytes = Utf16ToUtf8(event_id.get()) + "zo\xEB@example.test";
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  // The CRC is an unsigned 32-bit value and the property a signed one. Going through uint32_t
  // keeps the bit pattern, so a checksum of 0x80000000 or more is expected as a negative number.
  EXPECT_EQ(static_cast<LONG>(static_cast<uint32_t>(crc)), Long(other.get(), PR_OWNER_APPT_ID));
  ByteBuffer clean;
  ASSERT_EQ(S_OK, helper.WriteCleanGlobalId(&clean));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(clean.GetData()), clean.GetSize()),
            Binary(other.get(), tags_->PR_MEETING_CLEAN_GLOBAL_OBJECT_ID));

  // An exception: its own class, the instance date in the global id only,
  // and never the invite-others flag.
  OwnedPtr<CalendarEvent> exception = ParseEvent(R"({"id":"series_20240312T090000Z","iCalUID":"evt1@example.test",
    "recurringEventId":"series","originalStartTime":{"dateTime":"2024-03-12T10:00:00+01:00"},"summary":"Moved",
    "start":{"dateTime":"2024-03-12T14:00:00+01:00"},"end":{"dateTime":"2024-03-12T15:00:00+01:00"}})");
  ASSERT_TRUE(exception);
  RefPtr<WriteRecorder> master = NewItem();
  // In production terms this plays the embedded message of the exception. Here it is an ordinary
  // unsaved message, which is enough because TranslateException takes any IMessage.
  RefPtr<WriteRecorder> embedded = NewItem();
  raw = nullptr;
  ASSERT_EQ(S_OK, VCalEventToOutlook::TranslateException(CONFLICT_WINNER_SERVER, exception.get(), embedded.get(),
                                                         master.get(), kZone, kCalendarId, cache_.get(), &now_, &raw));
  translator.Reset(raw);
  EXPECT_EQ(Utf16ToUtf8(kExceptionMessageClass), Text(embedded.get(), PR_MESSAGE_CLASS_W));
  // This asks the recorder whether a write happened, not what value is stored: for an exception
  // the flag must not be written at all, not even as false.
  EXPECT_FALSE(embedded->WasSet(tags_->PR_MEETING_GUESTS_CAN_INVITE_OTHERS));
  EXPECT_EQ(true, Bool(embedded.get(), tags_->PR_MEETING_IS_EXCEPTION));
  // The master is passed for reading only. The recorder would count even a write that stored the
  // same value again.
  EXPECT_EQ(0, master->writes);
  GlobalObjectIdHelper written;
  ASSERT_EQ(S_OK, written.TryInitializeFromMessage(embedded.get(), tags_.get()));
  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  // The date read back is that of originalStartTime, 10:00+01:00 on 12 March 2024, which is also
  // the 20240312T090000Z in the event id.
  ASSERT_EQ(S_OK, written.GetInstanceDate(&year, &month, &day));
  EXPECT_EQ(2024, year);
  EXPECT_EQ(3, month);
  EXPECT_EQ(12, day);
  // Only the lengths are compared. They agree because both clean ids come from the same iCalUID.
  EXPECT_EQ(clean.GetSize(), Binary(embedded.get(), tags_->PR_MEETING_CLEAN_GLOBAL_OBJECT_ID)->size());
  // An exception has no recurrence pattern of its own, so the question fails instead of answering
  // false. Callers must look at the result code before the value.
  bool updated = true;
  EXPECT_EQ(E_FAIL, translator->WasRecurrencePatternUpdated(&updated));
}

TEST_F(EventToItemTest, SequenceNumbers) {
  // An empty optional means that the property is not on the item before the step, which is a
  // different case from a stored 0. The two flags say whether the step writes the property, not
  // what it holds afterwards.
  struct Case {
    const char* name;
    std::optional<LONG> item_sequence;
    std::optional<LONG> item_last;
    uint32_t event_sequence;
    bool writes_sequence;
    bool writes_last;
  };
  // The sequence is written whenever the item's value is missing or differs, downwards too: 5
  // becomes 2 in the last row. The last sequence only rises: with event 4, a stored 1 is raised,
  // but a stored 9 stays. With event 0 and nothing stored, the sequence is written and the last
  // sequence is not.
  const Case cases[] = {
      {"equal", 3, 3, 3, false, false},
      {"missing, event 0", std::nullopt, std::nullopt, 0, true, false},
      {"higher event, lower last", 1, 1, 4, true, true},
      {"higher event, higher last", 1, 9, 4, true, false},
      {"lower event", 5, 5, 2, true, false},
  };
  // The translator's step and the free function the upload's sync task
  // calls write the same.
  using Step = HRESULT (*)(CalendarNamedPropTags*, const CalendarEvent*, IMessage*);
  // A static member function has an ordinary function pointer type, so both fit the same Step and
  // run through the same table. Changing only one of the two signatures breaks this line at
  // compile time.
  const std::pair<const char*, Step> steps[] = {{"member", &VCalEventToOutlook::TranslateSequenceNumber},
                                                {"free function", &TranslateEventSequenceNumber}};
  for (const auto& [step_name, step] : steps) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(step_name) + ": " + c.name);
      RefPtr<WriteRecorder> item = NewItem();
      if (c.item_sequence) {
        ASSERT_EQ(S_OK, SetPropertyLong(item.get(), tags_->PR_APPOINTMENT_APPOINTMENT_SEQUENCE, *c.item_sequence));
      }
      if (c.item_last) {
        ASSERT_EQ(S_OK, SetPropertyLong(item.get(), tags_->PR_APPOINTMENT_APPOINTMENT_LAST_SEQUENCE, *c.item_last));
      }
      // The starting values went through the recorder as well. Without clearing the list, the
      // checks below would take the setup's writes for the step's own.
      item->set_tags.clear();
      CalendarEvent event;
      event.sequence = c.event_sequence;
      ASSERT_EQ(S_OK, step(tags_.get(), &event, item.get()));
      EXPECT_EQ(c.writes_sequence, item->WasSet(tags_->PR_APPOINTMENT_APPOINTMENT_SEQUENCE));
      EXPECT_EQ(c.writes_last, item->WasSet(tags_->PR_APPOINTMENT_APPOINTMENT_LAST_SEQUENCE));
      // The setup never stores this property, so finding the event's value here proves that the
      // step writes it in the "equal" row too, where the sequence itself is left alone.
      EXPECT_EQ(static_cast<LONG>(c.event_sequence), Long(item.get(), tags_->PR_VORLIX_ORIGINAL_APPOINTMENT_SEQUENCE));
      EXPECT_EQ(static_cast<LONG>(c.event_sequence), Long(item.get(), tags_->PR_APPOINTMENT_APPOINTMENT_SEQUENCE));
    }
  }
}

// ---- Conflict winner ------------------------------------------------------------

class ConflictTest : public EventToItemTest {
 protected:
  // An event of the given type whose update time is the item's modification
  // time (fixed on the recorder) moved by the offset in minutes.
  OwnedPtr<CalendarEvent> EventFor(WriteRecorder* item, int type, int offset, uint32_t sequence,
                                   const std::string& extra = "") {
    // This instant becomes the item's modification time, and only then is the event's copy moved.
    // An offset of -5 gives an event updated at 11:55 against an item changed at 12:00, so the
    // client is newer; 0 gives an exact tie.
    DateTime updated = Utc(2024, 2, 20, 12);
    FILETIME modified{};
    EXPECT_EQ(S_OK, updated.GetFILETIME(&modified));
    // The recorder puts this value in place of the store's own clock when the modification time is
    // asked for by tag. Without it the result would depend on when the test runs.
    item->last_modified = modified;
    // Adding and subtracting are separate calls that take unsigned seconds, so a negative offset
    // is negated first: -5 becomes 300 seconds to subtract.
    if (offset > 0) {
      EXPECT_EQ(S_OK, updated.AddSeconds(static_cast<uint32_t>(offset) * 60));
    }
    if (offset < 0) {
      EXPECT_EQ(S_OK, updated.SubtractSeconds(static_cast<uint32_t>(-offset) * 60));
    }
    CoTaskMemStringW text;
    EXPECT_EQ(S_OK, updated.GetRFC3339(&text));
    std::string attendees;
    if (type == 1) {
      attendees = R"("organizer":{"email":"ann@example.test"},"attendees":[{"email":"ann@example.test","organizer":true,"self":true,"responseStatus":"needsAction"},{"email":"bob@example.test","responseStatus":"needsAction"}],)";
    } else if (type == 2) {
      attendees = R"("organizer":{"email":"bob@example.test"},"attendees":[{"email":"bob@example.test","organizer":true,"responseStatus":"needsAction"},{"email":"ann@example.test","self":true,"responseStatus":"needsAction"}],)";
    } else {
      attendees = R"("organizer":{"email":"bob@example.test"},"attendees":[{"email":"bob@example.test","organizer":true,"responseStatus":"needsAction"}],)";
    }
    // The text carries its own "updated", which keeps ParseEvent from inserting its fixed default
    // and losing the offset. The extra part sits between other members, so it must be empty or end
    // with a comma.
    return ParseEvent(R"({"id":"c1","updated":")" + Utf16ToUtf8(text.get()) + "\",\"sequence\":" +
                      std::to_string(sequence) + "," + attendees + extra +
                      R"("start":{"dateTime":"2024-03-12T09:00:00Z"},"end":{"dateTime":"2024-03-12T10:00:00Z"}})");
  }
};

TEST_F(ConflictTest, WinnerTable) {
  // One saved item serves all the rows. It is wrapped in a recorder so that EventFor can fix its
  // modification time.
  OwnedPtr<CalendarEvent> base = ParseEvent(kTimed);
  RefPtr<IMessage> saved = Created(base.get());
  ASSERT_TRUE(saved);
  RefPtr<WriteRecorder> item = WriteRecorder::Wrap(saved.get());
  struct Case {
    const char* name;
    int type;
    int offset;  // service update time minus the item's, in minutes
    LONG outlook_sequence;
    uint32_t service_sequence;
    bool imported;
    int32_t winner;
  };
  // For type 3 only the times count: even 9 against 1 falls to the server on a tie. For type 2
  // different sequences give the server outright, and equal ones give a merge led by the newer
  // side. For type 1 an Outlook sequence of 3 against 2 gives the newer side without a merge,
  // while a lower one merges for the server. The import mark turns a client lead into a server
  // merge, even at 7 against 2. Equal times go to the server.
  const Case cases[] = {
      {"single attendee, client newer", 3, -5, 1, 1, false, CONFLICT_WINNER_CLIENT},
      {"single attendee, server newer", 3, 5, 1, 1, false, CONFLICT_WINNER_SERVER},
      {"single attendee, equal times", 3, 0, 9, 1, false, CONFLICT_WINNER_SERVER},
      {"invited, equal sequences, client newer", 2, -5, 2, 2, false, CONFLICT_WINNER_CLIENT_MERGE},
      {"invited, equal sequences, server newer", 2, 5, 2, 2, false, CONFLICT_WINNER_SERVER_MERGE},
      {"invited, equal sequences, equal times", 2, 0, 2, 2, false, CONFLICT_WINNER_SERVER_MERGE},
      {"invited, client newer, import mark", 2, -5, 2, 2, true, CONFLICT_WINNER_SERVER_MERGE},
      {"invited, service sequence higher", 2, -5, 1, 2, false, CONFLICT_WINNER_SERVER},
      {"invited, service sequence lower", 2, -5, 3, 2, false, CONFLICT_WINNER_SERVER},
      {"organizer, import mark", 1, -5, 7, 2, true, CONFLICT_WINNER_SERVER_MERGE},
      {"organizer, outlook sequence lower", 1, -5, 1, 2, false, CONFLICT_WINNER_SERVER_MERGE},
      {"organizer, equal sequences, client newer", 1, -5, 2, 2, false, CONFLICT_WINNER_CLIENT_MERGE},
      {"organizer, equal sequences, equal times", 1, 0, 2, 2, false, CONFLICT_WINNER_SERVER_MERGE},
      {"organizer, outlook sequence higher, client newer", 1, -5, 3, 2, false, CONFLICT_WINNER_CLIENT},
      {"organizer, outlook sequence higher, server newer", 1, 5, 3, 2, false, CONFLICT_WINNER_SERVER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both properties are written for each row, the false import mark included, because the item
    // is shared and would otherwise keep the values of the row before.
    ASSERT_EQ(S_OK, SetPropertyLong(item.get(), tags_->PR_APPOINTMENT_APPOINTMENT_SEQUENCE, c.outlook_sequence));
    ASSERT_EQ(S_OK, SetPropertyBool(item.get(), sync_tags_->PR_IS_EMAIL_CALENDAR_IMPORT, c.imported));
    OwnedPtr<CalendarEvent> event = EventFor(item.get(), c.type, c.offset, c.service_sequence);
    ASSERT_TRUE(event);
    int32_t type = 0;
    ASSERT_EQ(S_OK, VCalEventToOutlook::GetCalendarEventType(kCalendarId, event.get(), &type));
    EXPECT_EQ(c.type, type);
    int32_t winner = -1;
    ASSERT_EQ(S_OK, VCalEventToOutlook::GetConflictWinner(kCalendarId, tags_.get(), sync_tags_.get(), nullptr,
                                                          item.get(), event.get(), &winner));
    EXPECT_EQ(c.winner, winner);
  }

  // An invited exception whose times moved against the item: the service's.
  ASSERT_EQ(S_OK, SetPropertyLong(item.get(), tags_->PR_APPOINTMENT_APPOINTMENT_SEQUENCE, 2));
  ASSERT_EQ(S_OK, SetPropertyBool(item.get(), sync_tags_->PR_IS_EMAIL_CALENDAR_IMPORT, false));
  // The series supplies the master that GetConflictWinner takes as its fourth argument; the table
  // above passes null there because its events are not exceptions.
  OwnedPtr<CalendarEvent> series = ParseEvent(WithRecurrence(""));
  RefPtr<IMessage> master = Created(series.get());
  ASSERT_TRUE(master);
  // Both rounds use a newer client and equal sequences, which the table above settles as a client
  // merge. The unmoved round confirms that this still holds for an exception, so the different
  // answer in the second round comes from the moved times alone.
  for (bool moved : {false, true}) {
    const std::string original =
        R"("recurringEventId":"series","originalStartTime":{"dateTime":"2024-03-12T09:00:00Z"},)";
    OwnedPtr<CalendarEvent> event = EventFor(item.get(), 2, -5, 2, original);
    if (moved) {
      event->start.Reset();
      event->end.Reset();
      // The event goes from 09:00Z to 13:00Z, while the item still holds 09:00Z to 10:00Z from
      // kTimed. The original start stays as it was.
      const DateTime start = Utc(2024, 3, 12, 13);
      const DateTime end = Utc(2024, 3, 12, 14);
      ASSERT_EQ(S_OK, event->SetStartDateTime(&start));
      ASSERT_EQ(S_OK, event->SetEndDateTime(&end));
    }
    int32_t winner = -1;
    ASSERT_EQ(S_OK, VCalEventToOutlook::GetConflictWinner(kCalendarId, tags_.get(), sync_tags_.get(), master.get(),
                                                          item.get(), event.get(), &winner));
    EXPECT_EQ(moved ? CONFLICT_WINNER_SERVER : CONFLICT_WINNER_CLIENT_MERGE, winner) << moved;
  }
}

// ---- Attendees -------------------------------------------------------------------

constexpr ULONG kRowTags[14] = {PR_SMTP_ADDRESS_W,  PR_EMAIL_ADDRESS_W,    PR_ENTRYID,         PR_RECIPIENT_ENTRYID,
                                PR_ADDRTYPE_W,      PR_DISPLAY_NAME_W,     PR_RECIPIENT_DISPLAY_NAME_W,
                                PR_RECIPIENT_FLAGS, PR_RECIPIENT_TYPE,     PR_RECIPIENT_STATUS,
                                PR_RECIPIENT_TRACKSTATUS, PR_DISPLAY_TYPE, PR_DISPLAY_TYPE_EX, PR_SEARCH_KEY};

// The two display types start at -1, which Rows also uses for a column the row does not have, so a
// missing value stays distinct from a stored 0.
struct Row {
  std::string email;
  std::string name;
  LONG flags = 0;
  LONG type = 0;
  LONG status = 0;
  LONG track = 0;
  LONG display_type = -1;
  LONG display_type_ex = -1;
  bool ids_match = false;
};

// The length is taken from cb, because entry ids and search keys may contain zero bytes that would
// cut a C string short.
std::string Bin(const SBinary& value) { return std::string(reinterpret_cast<const char*>(value.lpb), value.cb); }

// The item's recipient rows; the entry ids and search key are checked
// against the address-book helpers for the row's name and address.
std::vector<Row> Rows(IMessage* item) {
  // The values are read by position, so the indexes below depend on the order of kRowTags: 0 and 1
  // are the addresses, 2 and 3 the entry ids, 7 to 10 the flags, type, status and track status,
  // and 13 the search key. A tag inserted in the middle shifts all that follow it.
  RefPtr<IMAPITable> table;
  EXPECT_EQ(S_OK, item->GetRecipientTable(MAPI_UNICODE, table.Receive()));
  SizedSPropTagArray<14> columns{14, {}};
  std::memcpy(columns.aulPropTag, kRowTags, sizeof(kRowTags));
  SRowSetPtr rows;
  EXPECT_EQ(S_OK, Mapi().HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.Receive()));
  std::vector<Row> out;
  for (ULONG i = 0; i < rows.get()->cRows; ++i) {
    const SPropValue* v = rows.get()->aRow[i].lpProps;
    Row row;
    row.email = Utf16ToUtf8(v[0].Value.lpszW);
    EXPECT_EQ(row.email, Utf16ToUtf8(v[1].Value.lpszW));
    EXPECT_EQ("SMTP", Utf16ToUtf8(v[4].Value.lpszW));
    row.name = Utf16ToUtf8(v[5].Value.lpszW);
    EXPECT_EQ(row.name, Utf16ToUtf8(v[6].Value.lpszW));
    row.flags = v[7].Value.l;
    row.type = v[8].Value.l;
    row.status = v[9].Value.l;
    row.track = v[10].Value.l;
    // MAPI returns a column that a row lacks with an error type in its tag, and the value then
    // holds an error code. Comparing the whole tag keeps that code from being read as a display
    // type.
    row.display_type = v[11].ulPropTag == PR_DISPLAY_TYPE ? v[11].Value.l : -1;
    row.display_type_ex = v[12].ulPropTag == PR_DISPLAY_TYPE_EX ? v[12].Value.l : -1;
    SBinary entry_id{};
    SBinary search_key{};
    EXPECT_EQ(S_OK, CreateAddressBookEntryId(v[5].Value.lpszW, u"SMTP", v[0].Value.lpszW, &entry_id));
    EXPECT_EQ(S_OK, CreateMailUserSearchKey(u"SMTP", v[0].Value.lpszW, &search_key));
    // The helpers hand back arrays that the caller must free. Taking them over here releases them
    // on each pass of the loop.
    std::unique_ptr<BYTE[]> entry_bytes(entry_id.lpb);
    std::unique_ptr<BYTE[]> key_bytes(search_key.lpb);
    // The one expected entry id must appear in both entry id columns, and the search key must
    // match too. The result is a flag rather than an expectation, so a mismatch shows up as "bad
    // ids" in the text from Describe.
    row.ids_match = v[2].ulPropTag == PR_ENTRYID && Bin(v[2].Value.bin) == Bin(entry_id) &&
                    v[3].ulPropTag == PR_RECIPIENT_ENTRYID && Bin(v[3].Value.bin) == Bin(entry_id) &&
                    v[13].ulPropTag == PR_SEARCH_KEY && Bin(v[13].Value.bin) == Bin(search_key);
    out.push_back(row);
  }
  return out;
}

std::string Describe(const std::vector<Row>& rows) {
  std::string text;
  for (const Row& r : rows) {
    text += r.email + "|" + r.name + "|" + std::to_string(r.flags) + "|" + std::to_string(r.type) + "|" +
            std::to_string(r.status) + "|" + std::to_string(r.track) + "|" + std::to_string(r.display_type) + "|" +
            std::to_string(r.display_type_ex) + "|" + (r.ids_match ? "ids" : "bad ids") + ";";
  }
  return text;
}

TEST_F(EventToItemTest, AttendeeTable) {
  const std::string times =
      R"("start":{"dateTime":"2024-03-12T10:00:00Z"},"end":{"dateTime":"2024-03-12T11:00:00Z"})";
  // The body is placed before the times, so it must be empty or end with a comma. The response is
  // expected twice, as the value handed back and as the stored property. The sender flag tells
  // whether a sender address is written.
  struct Case {
    const char* name;
    std::string body;
    bool exception;
    const char* rows;
    LONG response;
    LONG state_flags;
    bool invited;
    bool sender;
  };
  // The organizer's row comes first and the owner's second, whatever the order in the JSON: carl,
  // ann, room1, bob becomes bob, ann, carl, room1. The organizer has status 1 whatever the event
  // says; for others tentative is 2, accepted 3, declined 4 and needsAction 5. Types are 1
  // required, 2 optional and 3 resource. An exception's organizer has flags 19, which is 3 plus
  // 16. Without a display name the address serves as name. If the attendee list lacks the owner,
  // the response is 0.
  const Case cases[] = {
      {"organizer, owner, resource, optional",
       R"("organizer":{"email":"bob@example.test","displayName":"Bob"},"attendees":[
         {"email":"carl@example.test","optional":true,"responseStatus":"tentative"},
         {"email":"ann@example.test","self":true,"responseStatus":"declined","displayName":"Ann"},
         {"email":"room1@example.test","resource":true,"displayName":"Room 1","responseStatus":"accepted"},
         {"email":"bob@example.test","organizer":true,"displayName":"Bob","responseStatus":"needsAction"}],)",
       false,
       "bob@example.test|Bob|3|1|1|1|0|0|ids;ann@example.test|Ann|1|1|4|4|0|0|ids;"
       "carl@example.test|carl@example.test|1|2|2|2|0|0|ids;room1@example.test|Room 1|1|3|3|3|0|7|ids;",
       4, 3, true, true},
      {"organizer row of an exception",
       R"("recurringEventId":"series","originalStartTime":{"dateTime":"2024-03-12T10:00:00Z"},
         "attendees":[{"email":"bob@example.test","organizer":true,"responseStatus":"needsAction"},{"email":"dan@example.test","responseStatus":"needsAction"}],)",
       true, "bob@example.test|bob@example.test|19|1|1|1|0|0|ids;dan@example.test|dan@example.test|1|1|5|5|0|0|ids;",
       0, 3, true, true},
      {"no attendees, organizer with address", R"("organizer":{"email":"eve@example.test","displayName":"Eve"},)",
       false, "eve@example.test|Eve|3|1|1|1|0|0|ids;", 1, 0, false, true},
      {"no attendees, no organizer", "", false, "", 1, 0, false, false},
      {"owner organizes",
       R"("organizer":{"email":"ann@example.test"},"attendees":[
         {"email":"ann@example.test","organizer":true,"self":true,"responseStatus":"accepted"},
         {"email":"bob@example.test","responseStatus":"accepted"}],)",
       false, "ann@example.test|ann@example.test|3|1|1|1|0|0|ids;bob@example.test|bob@example.test|1|1|3|3|0|0|ids;",
       1, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedPtr<CalendarEvent> event = ParseEvent("{\"id\":\"a1\"," + c.body + times + "}");
    ASSERT_TRUE(event);
    // Only the "owner organizes" row meets both conditions. Its expected text still has two rows
    // although the event now has three attendees.
    if (c.response == 1 && event->attendees.GetCount() != 0) {
      // An entry with neither address nor name is skipped.
      OwnedPtr<VCalAttendee> blank(new VCalAttendee());
      ASSERT_EQ(S_OK, event->attendees.Append(blank));
    }
    RefPtr<WriteRecorder> item = NewItem();
    RefPtr<WriteRecorder> master = NewItem();
    LONG own = -1;
    // A non-null master is what marks the event as an exception for this step; the other rows pass
    // null.
    ASSERT_EQ(S_OK, VCalEventToOutlook::MergeAttendees(c.exception ? master.get() : nullptr, kCalendarId,
                                                       CONFLICT_WINNER_SERVER, tags_.get(), event.get(), item.get(),
                                                       &own));
    EXPECT_EQ(c.rows, Describe(Rows(item.get())));
    EXPECT_EQ(c.response, own);
    EXPECT_EQ(c.response, Long(item.get(), tags_->PR_APPOINTMENT_APPOINTMENT_RESPONSE_STATUS));
    EXPECT_EQ(c.state_flags, Long(item.get(), tags_->PR_APPOINTMENT_STATE_FLAGS));
    EXPECT_EQ(c.invited, Bool(item.get(), tags_->PR_APPOINTMENT_F_INVITED));
    EXPECT_EQ(c.sender, item->WasSet(PR_SENDER_EMAIL_ADDRESS_W));
    // Response 1 belongs to an organizer or to an item without attendees. Nobody has replied in
    // either case, so no reply time may be written.
    if (c.response == 1) {
      EXPECT_FALSE(item->WasSet(tags_->PR_APPOINTMENT_APPOINTMENT_REPLY_TIME));
    }
  }
}

// The item says accepted on 20 January, the event says needsAction and was updated on 1 February.
// The three calls differ in the winner, which decides whose reply stands and whether the item is
// touched.
TEST_F(EventToItemTest, OwnReplyMergeAndClientWinner) {
  OwnedPtr<CalendarEvent> event = ParseEvent(R"({"id":"m1","updated":"2024-02-01T10:00:00Z",
    "organizer":{"email":"bob@example.test"},"attendees":[{"email":"bob@example.test","organizer":true,"responseStatus":"needsAction"},
    {"email":"ann@example.test","self":true,"responseStatus":"needsAction"}],
    "start":{"dateTime":"2024-03-12T10:00:00Z"},"end":{"dateTime":"2024-03-12T11:00:00Z"}})");
  ASSERT_TRUE(event);
  RefPtr<WriteRecorder> item = NewItem();
  FILETIME replied{};
  ASSERT_EQ(S_OK, Utc(2024, 1, 20, 9).GetFILETIME(&replied));
  ASSERT_EQ(S_OK, SetPropertyLong(item.get(), tags_->PR_APPOINTMENT_APPOINTMENT_RESPONSE_STATUS, 3));
  ASSERT_EQ(S_OK, SetPropertyTime(item.get(), tags_->PR_APPOINTMENT_APPOINTMENT_REPLY_TIME, &replied));
  // The setup wrote the reply time through this recorder, so the list is emptied to make the
  // WasSet check below speak for the merge only.
  item->set_tags.clear();
  LONG own = 0;
  ASSERT_EQ(S_OK, VCalEventToOutlook::MergeAttendees(nullptr, kCalendarId, CONFLICT_WINNER_SERVER_MERGE, tags_.get(),
                                                     event.get(), item.get(), &own));
  // In a merge the owner's reply on the item survives, although the event still says needsAction
  // for the owner.
  EXPECT_EQ(kOutlookResponseAccepted, own);
  const std::vector<Row> rows = Rows(item.get());
  ASSERT_EQ(2u, rows.size());
  // The organizer's row comes first, so index 1 is the owner. The kept reply has to reach the
  // recipient table as well, not only the item's own property.
  EXPECT_EQ(3, rows[1].status);
  EXPECT_FALSE(item->WasSet(tags_->PR_APPOINTMENT_APPOINTMENT_REPLY_TIME));
  EXPECT_EQ(MinutesOf(replied), TimeOf(item.get(), tags_->PR_APPOINTMENT_APPOINTMENT_REPLY_TIME));

  // The same with the service's reply standing: the reply time is the event's
  // update time, and "not responded" deletes it.
  RefPtr<WriteRecorder> fresh = NewItem();
  // With the server as plain winner needsAction stands. The deletion is requested even though this
  // new item never had a reply time.
  ASSERT_EQ(S_OK, VCalEventToOutlook::MergeAttendees(nullptr, kCalendarId, CONFLICT_WINNER_SERVER, tags_.get(),
                                                     event.get(), fresh.get(), &own));
  EXPECT_EQ(kOutlookResponseNotResponded, own);
  EXPECT_TRUE(fresh->WasDeleted(tags_->PR_APPOINTMENT_APPOINTMENT_REPLY_TIME));

  // The client's version wins: the recipient table is left alone.
  const int before = item->writes;
  ASSERT_EQ(S_OK, VCalEventToOutlook::MergeAttendees(nullptr, kCalendarId, CONFLICT_WINNER_CLIENT, tags_.get(),
                                                     event.get(), item.get(), &own));
  // The count covers attempts, so an equal value means that this call made no property, recipient
  // or attachment deletion write. The two rows below are those of the first merge.
  EXPECT_EQ(before, item->writes);
  EXPECT_EQ(2u, Rows(item.get()).size());
}

TEST_F(EventToItemTest, SenderFromCreatorAndOrganizer) {
  struct Case {
    const char* creator;
    const char* sender_name;
    const char* sender_email;
  };
  // Name and address fall back separately. A creator with only an address uses it as name too, one
  // with only a name borrows the organizer's address, and an empty creator gives way to the
  // organizer in both.
  const Case cases[] = {
      {R"({"email":"cara@example.test","displayName":"Cara"})", "Cara", "cara@example.test"},
      {R"({"email":"cara@example.test"})", "cara@example.test", "cara@example.test"},
      {R"({"displayName":"Cara"})", "Cara", "bob@example.test"},
      {"{}", "Bob Organizer", "bob@example.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.creator);
    OwnedPtr<CalendarEvent> event = ParseEvent(std::string(R"({"id":"s1","creator":)") + c.creator +
                                               R"(,"organizer":{"email":"bob@example.test","displayName":"Bob Organizer"},
      "start":{"dateTime":"2024-03-12T10:00:00Z"},"end":{"dateTime":"2024-03-12T11:00:00Z"}})");
    ASSERT_TRUE(event);
    RefPtr<WriteRecorder> item = NewItem();
    LONG own = 0;
    ASSERT_EQ(S_OK, VCalEventToOutlook::MergeAttendees(nullptr, kCalendarId, CONFLICT_WINNER_SERVER, tags_.get(),
                                                       event.get(), item.get(), &own));
    // The represented sender is the organizer in each row, whatever the creator holds. Only the
    // sender properties below follow the table.
    EXPECT_EQ("Bob Organizer", Text(item.get(), PR_SENT_REPRESENTING_NAME_W));
    EXPECT_EQ("bob@example.test", Text(item.get(), PR_SENT_REPRESENTING_EMAIL_ADDRESS_W));
    EXPECT_EQ("SMTP", Text(item.get(), PR_SENT_REPRESENTING_ADDRTYPE_W));
    EXPECT_EQ(c.sender_name, Text(item.get(), PR_SENDER_NAME_W));
    EXPECT_EQ(c.sender_email, Text(item.get(), PR_SENDER_EMAIL_ADDRESS_W));
    EXPECT_EQ("SMTP", Text(item.get(), PR_SENDER_ADDRTYPE_W));
    SBinary expected{};
    ASSERT_EQ(S_OK, CreateAddressBookEntryId(Utf8ToUtf16(c.sender_name).c_str(), u"SMTP",
                                             Utf8ToUtf16(c.sender_email).c_str(), &expected));
    std::unique_ptr<BYTE[]> bytes(expected.lpb);
    EXPECT_EQ(Bin(expected), Binary(item.get(), PR_SENDER_ENTRYID));
    EXPECT_TRUE(Binary(item.get(), PR_SENT_REPRESENTING_ENTRYID).has_value());
  }
}

// ---- Refused writes and bad input ---------------------------------------------------

TEST_F(EventToItemTest, RefusedWriteFailsTheTranslation) {
  OwnedPtr<CalendarEvent> event = ParseEvent(R"({"id":"r1","summary":"Refused",
    "attendees":[{"email":"bob@example.test","organizer":true,"responseStatus":"needsAction"},{"email":"ann@example.test","self":true,"responseStatus":"needsAction"}],
    "start":{"dateTime":"2024-03-12T10:00:00Z"},"end":{"dateTime":"2024-03-12T11:00:00Z"}})");
  ASSERT_TRUE(event);
  // Refusing the first and the third write of a kind covers an early and a later failure. The test
  // needs the translation to make at least three writes of each kind, because otherwise nothing is
  // refused and Rewrite succeeds.
  for (const char* kind : {"SetProps", "DeleteProps", "ModifyRecipients"}) {
    for (int which : {1, 3}) {
      SCOPED_TRACE(std::string(kind) + " #" + std::to_string(which));
      RefPtr<WriteRecorder> item = NewItem();
      int seen = 0;
      // The recorder's own number runs over all kinds together, so the lambda ignores it and
      // counts in "seen", which the short-circuit advances only for the kind under test. Exactly
      // one write is refused; later ones would go through, so the error must be passed on and not
      // overwritten.
      item->refuse = [&](const std::string& k, int) {
        return k == kind && ++seen == which ? MAPI_E_NO_ACCESS : S_OK;
      };
      EXPECT_EQ(MAPI_E_NO_ACCESS, Rewrite(item.get(), event.get()));
    }
  }
}

TEST_F(EventToItemTest, BadInputLeavesNothingSaved) {
  // An hourly rule is valid in iCalendar, while Outlook's patterns start at daily. The input is
  // thus well formed and fails only on conversion.
  OwnedPtr<CalendarEvent> hourly = ParseEvent(
      R"({"id":"h1","start":{"dateTime":"2024-03-05T10:00:00+01:00","timeZone":"Europe/Berlin"},
          "end":{"dateTime":"2024-03-05T11:00:00+01:00","timeZone":"Europe/Berlin"},
          "recurrence":["RRULE:FREQ=HOURLY"]})");
  ASSERT_TRUE(hourly);
  CoTaskMemStringW rule_text;
  ASSERT_EQ(S_OK, hourly->GetRecurrenceString(&rule_text));
  // The rule reads, but no Outlook pattern can hold it: that refusal is the
  // translation's answer.
  VCalRecurrencePattern* rule = nullptr;
  ASSERT_EQ(S_OK, VCalRecurrencePattern::CreateInstance(rule_text.get(), kZone, &rule));
  OwnedPtr<VCalRecurrencePattern> rule_holder(rule);
  OutlookRecurrencePattern* pattern = nullptr;
  // The expected code is taken from the pattern class itself and not written down here, so the
  // test checks that the translation passes the code on unchanged, whichever failure it is.
  const HRESULT parser = OutlookRecurrencePattern::CreateInstance(rule, &pattern);
  OwnedPtr<OutlookRecurrencePattern> pattern_holder(pattern);
  ASSERT_TRUE(FAILED(parser));
  VCalEventToOutlook* out = nullptr;
  EXPECT_EQ(parser, VCalEventToOutlook::TranslateCreate(hourly.get(), calendar_.get(), kZone, kCalendarId,
                                                        cache_.get(), &now_, &out));
  EXPECT_EQ(nullptr, out);
  // TranslateCreate was given the real folder, so an empty folder shows that the failure left no
  // saved item behind.
  EXPECT_EQ(0u, ContentCount(calendar_.get()));

  // A timed event without end cannot be written; one starting at midnight is
  // one day long.
  OwnedPtr<CalendarEvent> open = ParseEvent(R"({"id":"o1"})");
  // The end is dropped after parsing, because the model requires one in the text and ParseEvent
  // fills it in. What remains starts at 10:00Z, which is not midnight, so there is no length to
  // fall back on.
  open->end.Reset();
  EXPECT_EQ(E_FAIL, VCalEventToOutlook::TranslateCreate(open.get(), calendar_.get(), kZone, kCalendarId,
                                                        cache_.get(), &now_, &out));
  EXPECT_EQ(0u, ContentCount(calendar_.get()));
  OwnedPtr<CalendarEvent> midnight = ParseEvent(
      R"({"id":"o2","start":{"dateTime":"2024-03-12T00:00:00Z"},"end":{"dateTime":"2024-03-12T00:00:00Z"}})");
  // The end in the text only satisfies the parser. The start is midnight in UTC, which is 01:00 in
  // the Berlin zone that Created passes.
  midnight->end.Reset();
  RefPtr<IMessage> day = Created(midnight.get());
  ASSERT_TRUE(day);
  // One day is 24 times 60, or 1440 minutes.
  EXPECT_EQ(1440, Long(day.get(), tags_->PR_APPOINTMENT_APPOINTMENT_DURATION));
}

}  // namespace
}  // namespace mapiprops
