// Downloaded events written into a local store: which version wins over
// the item, what is deleted, the pauses of a page, the delete lists that
// keep an event the user deleted from coming back, and the resolution of
// an upload conflict through the download.
#include <string>
#include <vector>

#include "calsync/download_fixture.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/code_page.h"
#include "platform/machine_time_zone.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "vorlix/calendar/vcalendar_data.h"

namespace synchost {
namespace {

// Feeds service events as JSON through the download task into a fake mailbox's calendar folder and
// compares the folder, the listener's records and the trace with what is expected. One table sets
// a stored item against a second version of the same event; later tests cover pages, failed
// parses, refused rules and the folder's delete lists. A derived fixture then stores an event,
// changes the item locally and calls ResolveUploadConflict directly. HandleEvent answers true when
// an event failed, so a plain success is asserted with FALSE.
constexpr char kFirstUpdate[] = "2026-03-01T10:00:00.000Z";
constexpr char kEarlierUpdate[] = "2026-03-01T09:00:00.000Z";
constexpr char kLaterUpdate[] = "2026-03-01T12:00:00.000Z";
// A local edit is expected to beat the noon update above but to lose to this one, which lies far
// ahead of the clock of a test run.
constexpr char kFutureUpdate[] = "2099-01-01T00:00:00.000Z";

class DownloadEventsTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    Prepare(MailboxDoc("Mailbox", FolderDoc("Calendar", "IPF.Appointment", "")));
    // Records the length of a pause instead of waiting, so tests run at full speed and can compare
    // the pauses themselves. The S_OK lets the task carry on as after a real sleep.
    task_->SetSleeper([this](uint32_t ms) {
      pauses_.push_back(ms);
      return S_OK;
    });
  }
  std::vector<RefPtr<IMessage>> Items() { return Messages(folder_cal_.get()); }
  // An item without the property counts as not local; the read must still return S_OK in that
  // case, so absence is no error here.
  bool EtagIsLocal(IMessage* item) {
    bool found = false;
    bool local = false;
    EXPECT_EQ(S_OK, GetPropertyBool(item, controller_->tags->PR_VD_ETAG_IS_LOCAL, &found, &local));
    return found && local;
  }

  std::vector<uint32_t> pauses_;
};

TEST_F(DownloadEventsTest, EachVersionMeetsTheItemAsItsStateSays) {
  struct Case {
    const char* name;
    bool existing;             // an item made from the first version
    // Null in rows without an existing item; it is dereferenced only when existing is set.
    const GUID* stored_pass;   // the pass that wrote it
    // The subject becomes "Local" in all rows with an existing item; this flag is merely handed on
    // to ChangeLocally. A row with false can therefore still expect "Local", which proves that the
    // download wrote nothing.
    bool changed_locally;      // then its subject changed to "Local"
    std::string second;        // the version downloaded in this pass
    HRESULT prune_answer;
    size_t items;              // items afterwards
    // Null where no item is left; the loop moves on before comparing it.
    const char* subject;       // the item's subject afterwards
    std::vector<std::pair<bool, bool>> overwritings;
    bool etag_local;
  };
  // The calendar's own address is the attendee who declined. The guest's acceptance is there to
  // show that another attendee's answer does not keep the item.
  const std::string declined =
      ", \"attendees\": [{\"email\": \"" + calendar_id() + "\", \"responseStatus\": \"declined\"}, "
      "{\"email\": \"guest@example.org\", \"responseStatus\": \"accepted\"}]";
  // The two "same etag" rows differ just in the pass that stored the item: stored by kThisRun the
  // event is skipped and "Local" survives, stored by kOtherRun it is written again and "Server v1"
  // returns. Among the locally changed rows the update time decides: 09:00 is before the stored
  // 10:00 and is ignored, 12:00 loses to the local edit, 2099 wins.
  const Case cases[] = {
      {"cancelled with item", true, &kOtherRun, false, Cancelled(ServiceEvent("ev1", 2, kLaterUpdate, "Server v2")),
       S_FALSE, 0, nullptr, {{false, true}}, false},
      {"cancelled without item", false, nullptr, false, Cancelled(ServiceEvent("ev1", 2, kLaterUpdate, "Server v2")),
       S_FALSE, 0, nullptr, {}, false},
      {"declined by the calendar's owner", true, &kOtherRun, false, ServiceEvent("ev1", 2, kLaterUpdate, "v2", declined),
       S_FALSE, 0, nullptr, {{false, true}}, false},
      {"failing prune question keeps the event", false, nullptr, false, ServiceEvent("ev1", 2, kLaterUpdate, "Server v2"),
       E_FAIL, 1, "Server v2", {}, false},
      {"same etag, this pass, unchanged: nothing written", true, &kThisRun, false,
       ServiceEvent("ev1", 1, kFirstUpdate, "Server v1"), S_FALSE, 1, "Local", {}, false},
      {"same etag, another pass: written again", true, &kOtherRun, false,
       ServiceEvent("ev1", 1, kFirstUpdate, "Server v1"), S_FALSE, 1, "Server v1", {}, false},
      {"earlier update time, changed locally: nothing written", true, &kOtherRun, true,
       ServiceEvent("ev1", 2, kEarlierUpdate, "Server v2"), S_FALSE, 1, "Local", {}, false},
      {"changed locally, newer here: the client wins", true, &kOtherRun, true,
       ServiceEvent("ev1", 2, kLaterUpdate, "Server v2"), S_FALSE, 1, "Local", {}, true},
      // The owner's own event: the service's version is merged in, without
      // an overwrite notice.
      {"changed locally, newer there: the server wins", true, &kOtherRun, true,
       ServiceEvent("ev1", 2, kFutureUpdate, "Server v2"), S_FALSE, 1, "Server v2", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows use the id ev1, so an item left from the row before would be taken for this row's
    // existing one.
    for (const RefPtr<IMessage>& item : Items()) ASSERT_EQ(S_OK, DeleteMessageFromFolder(false, item.get(), folder_cal_.get()));
    if (c.existing) {
      // Stores the first version through the same download path, so the item carries the id, etag
      // and pass marks that the second version is checked against.
      ASSERT_FALSE(HandleEvent(ServiceEvent("ev1", 1, kFirstUpdate, "Server v1"), *c.stored_pass));
      ASSERT_EQ(1u, Items().size());
      ChangeLocally(Items()[0].get(), u"Local", c.changed_locally);
    }
    // Drops whatever storing the first version reported, so that the comparison below sees the
    // second version's notices alone.
    listener_->overwritings.clear();
    // The answer stays set while the next row stores its first version: the row after the E_FAIL
    // one does so under E_FAIL. A new row needs an answer that still lets that write happen.
    controller_->prune_answer = c.prune_answer;
    EXPECT_FALSE(HandleEvent(c.second));
    std::vector<RefPtr<IMessage>> items = Items();
    ASSERT_EQ(c.items, items.size());
    EXPECT_EQ(c.overwritings, listener_->overwritings);
    if (items.empty()) continue;
    EXPECT_EQ(c.subject, Text(items[0].get(), PR_SUBJECT_W));
    EXPECT_EQ(c.etag_local, EtagIsLocal(items[0].get()));
    EXPECT_EQ("ev1", Text(items[0].get(), controller_->tags->PR_VD_ATOMID));
  }
}

TEST_F(DownloadEventsTest, AnItemTiedToAnotherEventIsNotTaken) {
  ASSERT_FALSE(HandleEvent(ServiceEvent("ev1", 1, kFirstUpdate, "first")));
  // Another service event with the same UID: a new item, the first kept.
  std::string other = ServiceEvent("ev2", 1, kFirstUpdate, "second");
  // Swaps the 15 characters of the UID and leaves the id ev2 alone, giving two ids with one UID. A
  // match by UID alone would overwrite "first" with "second".
  other.replace(other.find("ev2@example.org"), 15, "ev1@example.org");
  ASSERT_FALSE(HandleEvent(other));
  std::vector<std::string> subjects;
  for (const RefPtr<IMessage>& item : Items()) subjects.push_back(Text(item.get(), PR_SUBJECT_W));
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), subjects);
  EXPECT_EQ(1u, Traced("Found event with same UID but different atom id."));
}

TEST_F(DownloadEventsTest, APageOfTwentyPausesAfterTheEighthAndSixteenth) {
  std::vector<std::string> events;
  // Cancelled events without an item leave the folder empty, so the test exercises the page loop
  // without writing twenty items.
  for (int i = 0; i < 20; ++i) events.push_back(Cancelled(ServiceEvent("e" + std::to_string(i), 1, kFirstUpdate, "gone")));
  OwnedPtr<VCalConnection::ResponseData> response = Response(VDSTATUS_OK, PageAnswer(events, "").body);
  CalendarFeed* raw = nullptr;
  ASSERT_EQ(S_OK, VCalConnection::GetCalendarFeed(response.get(), &raw));
  OwnedPtr<CalendarFeed> page(raw);
  ASSERT_EQ(S_OK, task_->HandleEvents(u"Calendar", folder_cal_.get(), page.get(), true, &kThisRun));
  // Twenty events pass the multiples of eight at 8 and 16; the next would be 24, hence two pauses
  // of 100 ms.
  EXPECT_EQ((std::vector<uint32_t>{100, 100}), pauses_);
  EXPECT_EQ(20u, helper_->advanced);
  EXPECT_EQ(20u, listener_->issues.size());
  // The true passed to HandleEvents must reach each event of the page, not just the first.
  for (unsigned i = 0; i < page->items.GetCount(); ++i) EXPECT_TRUE(page->items[i]->read_only_calendar);
  // A stop ends the page at once.
  pauses_.clear();
  helper_->advanced = 0;
  // The stop is noticed after one event has been counted, so progress shows 1 rather than 0, and
  // the eighth event with its pause is not reached.
  helper_->stop_requested = true;
  ASSERT_EQ(S_OK, task_->HandleEvents(u"Calendar", folder_cal_.get(), page.get(), false, &kThisRun));
  EXPECT_EQ(1u, helper_->advanced);
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(DownloadEventsTest, AnEventThatFailedToParseIsReportedWithoutLookup) {
  OwnedPtr<CalendarEvent> event = ParseEvent(ServiceEvent("ev1", 1, kFirstUpdate, "broken"));
  // Marks a well-formed event as one that failed to parse. The call itself still returns S_OK and
  // tells of the failure through the flag and the listener, so one bad event need not end a page.
  event->validity = E_FAIL;
  bool failed = false;
  ASSERT_EQ(S_OK, task_->HandleCalendarEvent(u"Calendar", event.get(), folder_cal_.get(), u"UTC", &kThisRun, &failed));
  EXPECT_TRUE(failed);
  ASSERT_EQ(1u, listener_->issues.size());
  EXPECT_EQ(E_FAIL, listener_->issues[0].result);
  EXPECT_FALSE(listener_->issues[0].looked_up);
  EXPECT_TRUE(Items().empty());
  // Missing arguments.
  EXPECT_EQ(E_INVALIDARG, task_->HandleCalendarEvent(u"", event.get(), folder_cal_.get(), u"UTC", &kThisRun, &failed));
  EXPECT_EQ(E_INVALIDARG, task_->HandleCalendarEvent(u"Calendar", event.get(), folder_cal_.get(), u"", &kThisRun,
                                                     &failed));
  EXPECT_EQ(E_INVALIDARG, task_->HandleCalendarEvent(u"Calendar", nullptr, folder_cal_.get(), u"UTC", &kThisRun,
                                                     &failed));
  EXPECT_EQ(E_INVALIDARG, task_->HandleCalendarEvent(u"Calendar", event.get(), folder_cal_.get(), u"UTC", nullptr,
                                                     &failed));
  EXPECT_EQ(E_INVALIDARG, task_->HandleCalendarEvent(u"Calendar", event.get(), folder_cal_.get(), u"UTC", &kThisRun,
                                                     nullptr));
  RefPtr<IMessage> item;
  // The look-up refuses a missing event by itself, without relying on HandleCalendarEvent having
  // checked it.
  EXPECT_EQ(E_INVALIDARG, task_->FindExistingMessage(nullptr, folder_cal_.get(), item.Receive()));
}

// A series whose days some months lack becomes no item: an Outlook pattern
// would move those occurrences onto the shorter months' last days. The
// failure is reported; a day every month has is written.
TEST_F(DownloadEventsTest, ARuleThePatternCannotHoldIsRefused) {
  struct Case {
    const char* day;   // of the start
    const char* rule;
    bool written;
  };
  // Day 31 is missing from months such as April, and 29 February exists in leap years like 2028
  // but not in 2029. Day 28 occurs in all twelve months, so that rule is accepted.
  const Case cases[] = {
      {"2026-01-31", "RRULE:FREQ=MONTHLY;BYMONTHDAY=31", false},
      {"2028-02-29", "RRULE:FREQ=YEARLY", false},
      {"2026-01-28", "RRULE:FREQ=MONTHLY;BYMONTHDAY=28", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    for (const RefPtr<IMessage>& item : Items()) ASSERT_EQ(S_OK, DeleteMessageFromFolder(false, item.get(), folder_cal_.get()));
    listener_->issues.clear();
    std::string json = ServiceEvent("ev1", 1, kFirstUpdate, "Month end", ", \"recurrence\": [\"" + std::string(c.rule) + "\"]");
    // Moves the start and end dates to the row's day. The update time is on 2026-03-01 and does
    // not match; the new text never contains the searched date, so resuming at the same position
    // cannot loop forever.
    for (size_t at = json.find("2026-03-02"); at != std::string::npos; at = json.find("2026-03-02", at)) {
      json.replace(at, 10, c.day);
    }
    EXPECT_EQ(!c.written, HandleEvent(json));
    EXPECT_EQ(c.written ? 1u : 0u, Items().size());
    ASSERT_EQ(1u, listener_->issues.size());
    EXPECT_EQ(c.written ? S_OK : E_FAIL, listener_->issues[0].result);
  }
  // Counted over the whole table: one trace for each of the two refused rows.
  EXPECT_EQ(2u, Traced("skips the months without that day"));
}

TEST_F(DownloadEventsTest, AnEventTheUserDeletedIsNotRecreated) {
  StringListHandler ids;
  ASSERT_EQ(S_OK, ids.Initialize(controller_->tags->PR_DELETE_VD_ATOMID_LIST, folder_cal_.get(), u"\t"));
  // The id list holds the key and a second value parted by a tab. The value here is no real global
  // id, so ev1 has to be found by its key alone.
  ASSERT_EQ(S_OK, ids.AddToList(u"ev1", u"hex of ev1"));
  OwnedPtr<CalendarEvent> second = ParseEvent(ServiceEvent("ev2", 1, kFirstUpdate, "deleted by UID"));
  CoTaskMemStringW global_id;
  // Computed from an event with the same id and UID as the one downloaded below, so both give the
  // same global id.
  ASSERT_EQ(S_OK, task_->GetGlobalIdFromVCalEvent(second.get(), global_id.Receive()));
  StringListHandler uids;
  ASSERT_EQ(S_OK, uids.Initialize(controller_->tags->PR_DELETE_UID_LIST, folder_cal_.get(), nullptr));
  ASSERT_EQ(S_OK, uids.AddToList(global_id.get(), nullptr));
  EXPECT_FALSE(HandleEvent(ServiceEvent("ev1", 1, kFirstUpdate, "deleted by id")));
  EXPECT_FALSE(HandleEvent(ServiceEvent("ev2", 1, kFirstUpdate, "deleted by UID")));
  EXPECT_FALSE(HandleEvent(ServiceEvent("ev3", 1, kFirstUpdate, "kept")));
  ASSERT_EQ(1u, Items().size());
  EXPECT_EQ("kept", Text(Items()[0].get(), PR_SUBJECT_W));
  // The deletion found by global id moved to the id list.
  bool listed = false;
  ASSERT_EQ(S_OK, ids.IsInList(u"ev2", &listed));
  EXPECT_TRUE(listed);
  // The entry must leave the UID list once it has moved; otherwise it would go on hiding other
  // events that share the global id.
  ASSERT_EQ(S_OK, uids.IsInList(global_id.get(), &listed));
  EXPECT_FALSE(listed);
}

// Starts from the state of an upload conflict: one item, written by another pass and then edited
// locally, which the tests hand to ResolveUploadConflict.
class ResolveConflictTest : public DownloadEventsTest {
 protected:
  // An item written from a service event (the event then changed on the
  // service, the item locally).
  RefPtr<IMessage> Downloaded(const std::string& json) {
    EXPECT_FALSE(HandleEvent(json, kOtherRun));
    std::vector<RefPtr<IMessage>> items = Items();
    EXPECT_EQ(1u, items.size());
    // EXPECT does not end the helper, so an empty folder must be caught before indexing. Callers
    // get a null pointer and have to assert on it before use.
    if (items.empty()) return RefPtr<IMessage>();
    ChangeLocally(items[0].get(), u"Local", true);
    return std::move(items[0]);
  }
};

TEST_F(ResolveConflictTest, TheServiceVersionIsWrittenIntoTheItem) {
  const std::string id = calendar_->AddEvent(calendar_id(), "{\"summary\": \"On the service\"}");
  std::string json = calendar_->EventJson(calendar_id(), id);
  RefPtr<IMessage> item = Downloaded(json);
  ASSERT_TRUE(item);
  // Requests made while setting up must not count towards the single GET expected below.
  cloud_.ClearRequests();
  // The item was just edited locally and would otherwise be able to win by its newer time, as in
  // the table of versions.
  helper_->server_always_wins = true;
  ASSERT_EQ(S_OK, task_->ResolveUploadConflict(u"Calendar", item.get(), folder_cal_.get(), &kThisRun));
  EXPECT_EQ(1u, RequestsTo("GET", EventPath(id)));
  ASSERT_EQ(1u, Items().size());
  EXPECT_EQ("On the service", Text(Items()[0].get(), PR_SUBJECT_W));
}

TEST_F(ResolveConflictTest, AnEventGoneFromTheServiceDeletesTheItem) {
  // This event is built as JSON and never added to the fake calendar, so the look-up on the
  // service finds nothing under its id.
  RefPtr<IMessage> item = Downloaded(ServiceEvent("gone1", 1, kFirstUpdate, "gone"));
  ASSERT_TRUE(item);
  ASSERT_EQ(S_OK, task_->ResolveUploadConflict(u"Calendar", item.get(), folder_cal_.get(), &kThisRun));
  EXPECT_TRUE(Items().empty());
  EXPECT_EQ((std::vector<std::pair<bool, bool>>{{true, false}}), listener_->overwritings);
}

TEST_F(ResolveConflictTest, ARecurringItemIsLookedUpByItsICalUid) {
  const std::string id = calendar_->AddEvent(
      calendar_id(), "{\"summary\": \"Weekly\", \"recurrence\": [\"RRULE:FREQ=WEEKLY;COUNT=3\"]}");
  RefPtr<IMessage> item = Downloaded(calendar_->EventJson(calendar_id(), id));
  ASSERT_TRUE(item);
  cloud_.ClearRequests();
  // Lets the service's "Weekly" replace "Local", which shows that the event found by UID was
  // really written into the item.
  helper_->server_always_wins = true;
  ASSERT_EQ(S_OK, task_->ResolveUploadConflict(u"Calendar", item.get(), folder_cal_.get(), &kThisRun));
  // The look-up goes by iCalUID although the item holds the service id.
  EXPECT_EQ(0u, RequestsTo("GET", EventPath(id)));
  bool by_uid = false;
  for (const std::string& query : EventQueries()) by_uid = by_uid || query.find("iCalUID=") != std::string::npos;
  EXPECT_TRUE(by_uid);
  ASSERT_EQ(1u, Items().size());
  EXPECT_EQ("Weekly", Text(Items()[0].get(), PR_SUBJECT_W));
}

TEST_F(ResolveConflictTest, AMachineZoneWithoutOlsonIdGivesUtc) {
  const std::string id = calendar_->AddEvent(calendar_id(), "{\"summary\": \"Zoned\"}");
  RefPtr<IMessage> item = Downloaded(calendar_->EventJson(calendar_id(), id));
  ASSERT_TRUE(item);
  helper_->server_always_wins = true;
  // An offset of 1:30 with no daylight time: no Olson zone has that rule.
  SetMachineTimeZoneForTesting("XHM-1:30");
  // The result is kept and asserted after the zone is restored. An ASSERT here would leave the
  // test at once on failure, and later tests would run in the odd zone.
  const HRESULT resolved = task_->ResolveUploadConflict(u"Calendar", item.get(), folder_cal_.get(), &kThisRun);
  SetMachineTimeZoneForTesting(nullptr);
  ASSERT_EQ(S_OK, resolved);
  EXPECT_EQ(1u, Traced("Writing the service's version with time zone Etc/UTC"));
}

TEST_F(ResolveConflictTest, MissingArgumentsAreRefused) {
  RefPtr<IMessage> item = Downloaded(ServiceEvent("ev1", 1, kFirstUpdate, "x"));
  ASSERT_TRUE(item);
  // Each call spoils one argument and keeps the others valid, so a refusal can be traced to that
  // argument.
  EXPECT_EQ(E_INVALIDARG, task_->ResolveUploadConflict(u"", item.get(), folder_cal_.get(), &kThisRun));
  EXPECT_EQ(E_INVALIDARG, task_->ResolveUploadConflict(u"Calendar", nullptr, folder_cal_.get(), &kThisRun));
  EXPECT_EQ(E_INVALIDARG, task_->ResolveUploadConflict(u"Calendar", item.get(), nullptr, &kThisRun));
  EXPECT_EQ(E_INVALIDARG, task_->ResolveUploadConflict(u"Calendar", item.get(), folder_cal_.get(), nullptr));
}

}  // namespace
}  // namespace synchost
