// The migration's sync helper and calendar controller over local stores:
// migration stamps, saves, the appointments offered for upload, the folder
// configuration, the action bits and the recipient rules.
#include <set>

#include "calsync/sync_host_fixture.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "mapiprops/mapiprops_support.h"
#include "sync/calendar/migration/migration_calendar_sync_controller.h"
#include "sync/calendar/migration_sync_helper.h"
#include "platform/memory_stream.h"
#include "utilities/threading/task_base.h"
#include "vorlix/calendar/vcalendar_data.h"

namespace synchost {
namespace {

constexpr char16_t kDomain[] = u"new.example";

// The helpers made here belong to kThisRun, so that GUID is the stamp that counts as done, and
// kOtherRun plays a stamp left by a different run.
class SyncHelperTest : public SyncHostTest {
 protected:
  RefPtr<MigrationSyncHelper> Helper(IMsgStore* store) {
    RefPtr<MigrationSyncHelper> helper;
    EXPECT_EQ(S_OK, MigrationSyncHelper::CreateInstance(store, u"jdoe@new.example", &kThisRun, Tags(store).get(),
                                                        helper.Receive()));
    return helper;
  }
  // The tags are looked up for the store at hand, because MAPI assigns the ids of named properties
  // per store and a tag from one store may mean something else in another.
  bool StampedWith(IMessage* item, IMsgStore* store, const GUID& guid) {
    bool stamped = false;
    EXPECT_EQ(S_OK, IsStampedWith(Tags(store).get(), item, &guid, &stamped));
    return stamped;
  }
};

// The three items carry no stamp, another run's stamp and this run's stamp. Only the stamp of the
// helper's own run makes an item count as unchanged, hence true, true, false. The effect of
// marking items is then read from the store after it has been opened again, so only saved changes
// can satisfy the checks.
TEST_F(SyncHelperTest, StampsDecideWhatChangedAndOnlyCompletedItemsAreStamped) {
  RefPtr<IMsgStore> store = ImportStore(
      "stamps", MailboxDoc("Mailbox", FolderDoc("Dates", "IPF.Appointment",
                                          MessageDoc(ClassProp("IPM.Appointment")) + "," +
                                              MessageDoc(ClassProp("IPM.Appointment") + "," + StampProp(kOtherRunText)) +
                                              "," +
                                              MessageDoc(ClassProp("IPM.Appointment") + "," + StampProp(kThisRunText)))));
  ASSERT_TRUE(store);
  RefPtr<MigrationSyncHelper> helper = Helper(store.get());
  ASSERT_TRUE(helper);
  std::vector<RefPtr<IMessage>> items = Messages(FolderNamed(store.get(), "Dates").get());
  ASSERT_EQ(3u, items.size());
  const bool expected[] = {true, true, false};
  for (size_t i = 0; i < items.size(); ++i) {
    // Starts as the opposite of the expected answer, so a call that leaves it untouched fails the
    // check. The other flag starts as true for the same reason.
    bool updated = !expected[i];
    bool second = true;
    EXPECT_EQ(S_OK, helper->IsUpdatedSinceLastSync(Tags(store.get()).get(), items[i].get(), &updated, &second));
    EXPECT_EQ(expected[i], updated) << i;
    EXPECT_FALSE(second);
  }

  EXPECT_EQ(S_OK, helper->MarkMessageCompletedAndSave(items[0].get(), 1, u"id", u"etag", 0, nullptr, &kThisRun));
  // A failed item keeps what it had: no stamp, so the next run offers it.
  EXPECT_EQ(S_OK, helper->MarkMessageFailedAndSave(items[1].get(), &kThisRun));
  // Exactly one line: the failed item is traced, and the completed one before it is not.
  EXPECT_EQ(1u, Traced("Error migrating message with ID {"));
  // The messages go first, then the helper and the store, so that the store opened next shows what
  // is in the file and not what these objects still hold.
  items.clear();
  helper.Release();
  store.Release();

  store = OpenStore("stamps");
  items = Messages(FolderNamed(store.get(), "Dates").get());
  ASSERT_EQ(3u, items.size());
  EXPECT_TRUE(StampedWith(items[0].get(), store.get(), kThisRun));
  // Relies on the contents order being the same after reopening. Together with the next check it
  // shows that marking a failure neither adds this run's stamp nor removes the one already there.
  EXPECT_FALSE(StampedWith(items[1].get(), store.get(), kThisRun));
  EXPECT_TRUE(StampedWith(items[1].get(), store.get(), kOtherRun));
}

// An exception of a series is a message embedded in an attachment of the series' master. Saving
// goes from the inside out: embedded message, attachment, master. In MAPI a saved attachment
// reaches the store only when the message that owns it is saved, so without the last step the
// change would be lost.
TEST_F(SyncHelperTest, SaveChangesWritesAnExceptionThroughItsAttachmentAndMaster) {
  RefPtr<IMsgStore> store = ImportStore(
      "saves", MailboxDoc("Mailbox", FolderDoc("Series", "IPF.Appointment", MessageDoc(ClassProp("IPM.Appointment")))));
  ASSERT_TRUE(store);
  RefPtr<MigrationSyncHelper> helper = Helper(store.get());
  {
    // The block drops the master, the attachment and the embedded message before the helper and
    // the store are released.
    std::vector<RefPtr<IMessage>> items = Messages(FolderNamed(store.get(), "Series").get());
    ASSERT_EQ(1u, items.size());
    IMessage* master = items[0].get();
    ULONG number = 0;
    RefPtr<IAttach> attach;
    ASSERT_EQ(S_OK, master->CreateAttach(nullptr, 0, &number, attach.Receive()));
    // Marks the attachment as one that holds a message. The data object opened next is then
    // created as an IMessage, which MAPI_CREATE asks for since there is none yet.
    ASSERT_EQ(S_OK, SetPropertyLong(attach.get(), PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG));
    RefPtr<IMessage> embedded;
    ASSERT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                         reinterpret_cast<void**>(embedded.Receive())));
    ASSERT_EQ(S_OK, SetPropertyString(embedded.get(), PR_SUBJECT_W, u"Moved occurrence"));
    ASSERT_EQ(S_OK, embedded->SaveChanges(KEEP_OPEN_READWRITE));
    // The helper's SaveChanges takes an attachment as well as a message. The attachment has to
    // come first, because the master's save is what commits it.
    EXPECT_EQ(S_OK, helper->SaveChanges(attach.get(), KEEP_OPEN_READONLY));
    EXPECT_EQ(S_OK, helper->SaveChanges(master, KEEP_OPEN_READWRITE));
    EXPECT_EQ(E_INVALIDARG, helper->SaveChanges(nullptr, KEEP_OPEN_READWRITE));
  }
  helper.Release();
  store.Release();

  store = OpenStore("saves");
  std::vector<RefPtr<IMessage>> items = Messages(FolderNamed(store.get(), "Series").get());
  ASSERT_EQ(1u, items.size());
  RefPtr<IAttach> attach;
  // Number 0 is right because the imported message had no attachment before the test added one.
  ASSERT_EQ(S_OK, items[0]->OpenAttach(0, nullptr, 0, attach.Receive()));
  RefPtr<IMessage> embedded;
  // Opened without MAPI_CREATE, so an embedded message that was not saved makes this fail instead
  // of being created afresh.
  ASSERT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                       reinterpret_cast<void**>(embedded.Receive())));
  CoTaskMemStringW subject;
  ASSERT_EQ(S_OK, GetPropertyString(embedded.get(), PR_SUBJECT_W, subject.Receive()));
  EXPECT_EQ("Moved occurrence", Utf16ToUtf8(subject.get()));
}

// The store, the user text and the run GUID are missing in turn from the first three calls, and
// none of them may leave an object in helper. After that a valid helper has to refuse null
// messages and null out parameters.
TEST_F(SyncHelperTest, BadInputIsRefusedAndNothingIsWritten) {
  RefPtr<IMsgStore> store = ImportStore("input", MailboxDoc("Mailbox", ""));
  ASSERT_TRUE(store);
  RefPtr<MigrationSyncHelper> helper;
  EXPECT_EQ(E_INVALIDARG, MigrationSyncHelper::CreateInstance(nullptr, u"a@b.example", &kThisRun, nullptr,
                                                              helper.Receive()));
  EXPECT_EQ(E_INVALIDARG, MigrationSyncHelper::CreateInstance(store.get(), u"", &kThisRun, nullptr, helper.Receive()));
  EXPECT_EQ(E_INVALIDARG, MigrationSyncHelper::CreateInstance(store.get(), u"a@b.example", nullptr, nullptr,
                                                              helper.Receive()));
  EXPECT_FALSE(helper);
  helper = Helper(store.get());
  EXPECT_EQ(E_INVALIDARG, helper->MarkMessageCompletedAndSave(nullptr, 1, nullptr, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(E_INVALIDARG, helper->MarkMessageFailedAndSave(nullptr, nullptr));
  EXPECT_EQ(E_INVALIDARG, helper->GetUnderlyingMessageStore(nullptr));
  // Starts as true, so the check for false after the call proves that a refused call still clears
  // its answer.
  bool updated = true;
  bool second = true;
  EXPECT_EQ(E_INVALIDARG, helper->IsUpdatedSinceLastSync(nullptr, nullptr, &updated, &second));
  EXPECT_FALSE(updated);
  // A null message has to be refused before the failure is traced, so no such line may appear.
  EXPECT_EQ(0u, Traced("Error migrating message"));
  EXPECT_EQ("jdoe@new.example", Utf16ToUtf8(helper->GetUserText()));
}

// Makes controllers for this run over a given store. By default there is no date range and no
// identifier mapping; a test passes just the part it is about.
class CalendarControllerTest : public SyncHostTest {
 protected:
  // The tests declare what start, end and mapping point to ahead of the controller, so those
  // values outlive it.
  RefPtr<MigrationCalendarSyncController> Controller(IMsgStore* store, const DateTime* start = nullptr,
                                                     const DateTime* end = nullptr,
                                                     const IdMappingTable* mapping = nullptr,
                                                     const char16_t* fallback = u"jdoe") {
    RefPtr<NamedPropCache> cache;
    EXPECT_EQ(S_OK, NamedPropCache::CreateInstance(store, cache.Receive()));
    RefPtr<MigrationCalendarSyncController> controller;
    // The argument after the run GUID is the address book. It is null here, and the recipient test
    // depends on that for its first check.
    EXPECT_EQ(S_OK, MigrationCalendarSyncController::CreateInstance(fallback, store, cache.get(), kDomain, &kThisRun,
                                                                    nullptr, false, false, false, mapping, start,
                                                                    end, controller.Receive()));
    return controller;
  }
  // The time of day stays zero, so Day(2024, 3, 31) is midnight at the start of that day.
  static DateTime Day(int year, int month, int day) {
    DateTime value;
    SYSTEMTIME fields{};
    fields.wYear = static_cast<uint16_t>(year);
    fields.wMonth = static_cast<uint16_t>(month);
    fields.wDay = static_cast<uint16_t>(day);
    EXPECT_EQ(S_OK, value.SetSYSTEMTIME(fields));
    return value;
  }
  std::vector<std::string> Offered(MigrationCalendarSyncController* controller, IMAPIFolder* folder) {
    RefPtr<IMessageIterator> events;
    EXPECT_EQ(S_OK, controller->GetEventsForUpload(folder, events.Receive()));
    // Without an iterator the list is empty; the EXPECT above has already recorded the failure.
    return events ? Subjects(events.get()) : std::vector<std::string>();
  }
};

// The comma depends on extra, since one with nothing after it would make the JSON invalid.
std::string Appointment(const std::string& subject, const std::string& extra) {
  return MessageDoc(TextProp("0x0037001F", subject) + "," + ClassProp("IPM.Appointment") + (extra.empty() ? "" : ",") +
                 extra);
}
// Gives start and end as properties with fixed tags, in contrast to ClipProp, which writes named
// ones.
std::string Span(const char* start, const char* end) {
  return TimeProp("0x00600040", start) + "," + TimeProp("0x00610040", end);
}

// An item is offered when its class is IPM.Appointment or one below it, it does not carry this
// run's stamp, and its time overlaps the range. The items "note" and "this-run" break the first
// two rules, so they are absent from each case, even the one without a range.
TEST_F(CalendarControllerTest, EventsForUploadFollowClassStampAndDateRange) {
  // The times lie at the edges of a range from 1 to 31 March. "last-second" starts at 23:59:59 on
  // the last day and ends in April, yet it is offered: the end date counts as a whole day, and
  // overlap is enough. "before-start" ends one second before March begins and "april" starts one
  // second into April, so each falls out at its own end. "clip-end-day" has only the clip
  // properties, so its place in the range has to come from those.
  const std::string items =
      Appointment("march", Span("2024-03-10T09:00:00Z", "2024-03-10T10:00:00Z")) + "," +
      Appointment("last-second", Span("2024-03-31T23:59:59Z", "2024-04-01T01:00:00Z")) + "," +
      Appointment("clip-end-day", ClipProp(false, "2024-03-31T23:59:59Z") + "," +
                                      ClipProp(true, "2024-04-02T00:00:00Z")) +
      "," + Appointment("before-start", Span("2024-02-28T08:00:00Z", "2024-02-29T23:59:59Z")) + "," +
      Appointment("april", Span("2024-04-01T00:00:01Z", "2024-04-01T02:00:00Z")) + "," +
      MessageDoc(TextProp("0x0037001F", "custom") + "," + ClassProp("IPM.Appointment.X") + "," +
              Span("2024-03-05T09:00:00Z", "2024-03-05T10:00:00Z")) +
      "," +
      MessageDoc(TextProp("0x0037001F", "note") + "," + ClassProp("IPM.Note") + "," +
              Span("2024-03-05T09:00:00Z", "2024-03-05T10:00:00Z")) +
      "," + Appointment("this-run", Span("2024-03-06T09:00:00Z", "2024-03-06T10:00:00Z") + "," +
                                       StampProp(kThisRunText)) +
      "," + Appointment("other-run", Span("2024-03-07T09:00:00Z", "2024-03-07T10:00:00Z") + "," +
                                        StampProp(kOtherRunText));
  RefPtr<IMsgStore> store = ImportStore("range", MailboxDoc("Mailbox", FolderDoc("Dates", "IPF.Appointment", items)));
  ASSERT_TRUE(store);
  RefPtr<IMAPIFolder> folder = FolderNamed(store.get(), "Dates");
  const DateTime march_first = Day(2024, 3, 1);
  const DateTime march_last = Day(2024, 3, 31);
  // An unset value passed by pointer has to act like a null pointer and set no limit.
  const DateTime unset;
  struct Case {
    const char* name;
    const DateTime* start;
    const DateTime* end;
    std::set<std::string> offered;
  };
  // The seven subjects that pass without a range. The other cases lose only what their limits rule
  // out: "before-start" by the start, "april" by the end.
  const std::set<std::string> every = {"march", "last-second", "clip-end-day", "before-start", "april", "custom",
                                       "other-run"};
  const Case cases[] = {
      {"no range", nullptr, &unset, every},
      {"start only", &march_first, nullptr,
       {"march", "last-second", "clip-end-day", "april", "custom", "other-run"}},
      {"end only", nullptr, &march_last,
       {"march", "last-second", "clip-end-day", "before-start", "custom", "other-run"}},
      {"both", &march_first, &march_last, {"march", "last-second", "clip-end-day", "custom", "other-run"}},
  };
  for (const Case& c : cases) {
    RefPtr<MigrationCalendarSyncController> controller = Controller(store.get(), c.start, c.end);
    ASSERT_TRUE(controller);
    const std::vector<std::string> offered = Offered(controller.get(), folder.get());
    // Compared as sets, because the order in which items are offered is not part of what is
    // tested.
    EXPECT_EQ(c.offered, std::set<std::string>(offered.begin(), offered.end())) << c.name;
  }
}

// Counts the folder writes that go through it.
class WriteCountingFolder : public mapiprops::FolderDecorator {
 public:
  explicit WriteCountingFolder(IMAPIFolder* inner) : FolderDecorator(inner) {}
  // Counts the call and still passes it on, so the properties really are written and a second
  // configuration can find them.
  HRESULT SetProps(ULONG count, const SPropValue* values, LPSPropProblemArray* problems) override {
    ++writes;
    return FolderDecorator::SetProps(count, values, problems);
  }
  int writes = 0;
};

// The first call makes two folder writes, for the prefix and the GUID. The second call is for the
// same run and finds both in place, so the count stays at 2. A store opened again then shows that
// the values were saved.
TEST_F(CalendarControllerTest, ConfigureCalendarForUploadWritesPrefixAndGuidOnce) {
  RefPtr<IMsgStore> store =
      ImportStore("configure", MailboxDoc("Jane's Mailbox", FolderDoc("Team", "IPF.Appointment", "")));
  ASSERT_TRUE(store);
  {
    RefPtr<MigrationCalendarSyncController> controller = Controller(store.get());
    RefPtr<WriteCountingFolder> folder(new WriteCountingFolder(FolderNamed(store.get(), "Team").get()));
    GUID guid{};
    EXPECT_EQ(S_OK, controller->ConfigureCalendarForUpload(folder.get(), &guid));
    EXPECT_TRUE(guid == kThisRun);
    EXPECT_EQ(2, folder->writes);
    EXPECT_EQ(S_OK, controller->ConfigureCalendarForUpload(folder.get(), &guid));
    EXPECT_EQ(2, folder->writes);
    EXPECT_EQ(E_INVALIDARG, controller->ConfigureCalendarForUpload(nullptr, &guid));
    // The variable still held this run's GUID from the call before, so a refused call has to clear
    // it.
    EXPECT_TRUE(guid == GUID{});
  }
  // The controller and the counting folder went with the block above, so the store can now be let
  // go and opened again.
  store.Release();
  store = OpenStore("configure");
  RefPtr<IMAPIFolder> folder = FolderNamed(store.get(), "Team");
  CoTaskMemStringW prefix;
  ASSERT_EQ(S_OK, GetPropertyString(folder.get(), PR_CAL_MIGRATION_PREFIX, prefix.Receive()));
  EXPECT_EQ("Jane's Mailbox", Utf16ToUtf8(prefix.get()));
  bool found = false;
  GUID kept{};
  ASSERT_EQ(S_OK, GetPropertyGuid(folder.get(), PR_CAL_MIGRATION_GUID, &found, &kept));
  EXPECT_TRUE(found && kept == kThisRun);

  // A store without a display name takes the fallback prefix.
  RefPtr<IMsgStore> unnamed = ImportStore("unnamed", MailboxDoc("", FolderDoc("Team", "IPF.Appointment", "")));
  ASSERT_TRUE(unnamed);
  RefPtr<MigrationCalendarSyncController> controller = Controller(unnamed.get(), nullptr, nullptr, nullptr, u"jdoe");
  RefPtr<IMAPIFolder> team = FolderNamed(unnamed.get(), "Team");
  GUID guid{};
  ASSERT_EQ(S_OK, controller->ConfigureCalendarForUpload(team.get(), &guid));
  // Emptied first, so that the name read from the other store cannot be mistaken for this store's
  // prefix.
  prefix.Free();
  ASSERT_EQ(S_OK, GetPropertyString(team.get(), PR_CAL_MIGRATION_PREFIX, prefix.Receive()));
  EXPECT_EQ("jdoe", Utf16ToUtf8(prefix.get()));
}

// Each case pairs the result of a call with a server status and lists the action bits for
// uploading a main event, uploading an exception and deleting an occurrence. A failed result
// decides by itself, even though the status beside it is OK. The same status can differ by
// operation: a conflict gives 0x10 for a main event but 0x18 for an exception, and "not found"
// gives 0x18 for both uploads but 0 for a deletion, the same as success.
TEST_F(CalendarControllerTest, ActionBitsAndRetryableErrors) {
  RefPtr<IMsgStore> store = ImportStore("actions", MailboxDoc("Mailbox", ""));
  RefPtr<MigrationCalendarSyncController> controller = Controller(store.get());
  ASSERT_TRUE(controller);
  struct Case {
    const char* name;
    HRESULT result;
    VDSTATUS status;
    uint32_t main;
    uint32_t exception;
    uint32_t occurrence_delete;
  };
  const Case cases[] = {
      {"network failure", MakeHresult(0x80072EE2), VDSTATUS_OK, 0x10, 0x18, 0x10},
      {"other failure", E_FAIL, VDSTATUS_OK, 0x18, 0x18, 0x10},
      {"ok", S_OK, VDSTATUS_OK, 0, 0, 0},
      {"conflict", S_OK, VDSTATUS_CONFLICT, 0x10, 0x18, 0x10},
      {"forbidden", S_OK, VDSTATUS_FORBIDDEN, 0x18, 0x18, 0x10},
      {"bad request", S_OK, VDSTATUS_BAD_REQUEST, 0x10, 0x18, 0x10},
      {"not found", S_OK, VDSTATUS_NOT_FOUND, 0x18, 0x18, 0},
      {"resync all", S_OK, VDSTATUS_RESYNC_ALL, 0x10, 0x18, 0},
  };
  RefPtr<IMAPIFolder> folder;
  ASSERT_EQ(S_OK, GetIPMRootFolder(store.get(), folder.Receive()));
  RefPtr<IMessage> master;
  // Never saved: the message and its folder serve only as arguments of the deletion call.
  ASSERT_EQ(S_OK, folder->CreateMessage(nullptr, 0, master.Receive()));
  CalendarEvent series;
  // The translator is only required to be there.
  auto* translator = reinterpret_cast<OutlookToVCalEvent*>(&series);
  for (const Case& c : cases) {
    OwnedPtr<VCalConnection::ResponseData> response = Response(c.status);
    // Not among the expected values, so the first call cannot pass by leaving it alone.
    uint32_t action = 0xFF;
    EXPECT_EQ(S_OK, controller->GetMainEventUploadAction(c.result, response.get(), &action));
    EXPECT_EQ(c.main, action) << c.name;
    EXPECT_EQ(S_OK, controller->GetExceptionEventUploadAction(c.result, response.get(), &action));
    EXPECT_EQ(c.exception, action) << c.name;
    EXPECT_EQ(S_OK, controller->GetExceptionEventDeleteAction(folder.get(), master.get(), &series, translator, 0,
                                                              c.result, response.get(), &action));
    EXPECT_EQ(c.occurrence_delete, action) << c.name;
  }
  // Non-zero, so the 0 expected below has to come from the refused call.
  uint32_t action = 7;
  EXPECT_EQ(E_INVALIDARG, controller->GetMainEventUploadAction(S_OK, nullptr, &action));
  EXPECT_EQ(0u, action);
  EXPECT_EQ(E_INVALIDARG, controller->GetExceptionEventDeleteAction(folder.get(), master.get(), &series, nullptr, 0,
                                                                    S_OK, nullptr, &action));

  // Retrying hangs on the exact code, not on a range: 0x80041194 is retried, while its neighbour
  // 0x80041193 is not. Neither a general failure nor success counts as retryable.
  EXPECT_TRUE(controller->IsRetryableSyncError(MakeHresult(0x80041194)));
  EXPECT_FALSE(controller->IsRetryableSyncError(MakeHresult(0x80041197)));
  EXPECT_FALSE(controller->IsRetryableSyncError(E_FAIL));
  EXPECT_FALSE(controller->IsRetryableSyncError(MakeHresult(0x80041193)));
  EXPECT_FALSE(controller->IsRetryableSyncError(MakeHresult(0x80041001)));
  EXPECT_FALSE(controller->IsRetryableSyncError(S_OK));
  EXPECT_TRUE(controller->IsRetryableVDataStatus(VDSTATUS_DENIED));
}

// An address book that knows no entries: recipients resolve from their rows.
class EmptyAddressBook : public mapiprops::PropDecorator<IAddrBook> {
 public:
  // The test passes null for inner, which works only as long as no call is forwarded to it.
  explicit EmptyAddressBook(IAddrBook* inner) : PropDecorator(inner) {}
  HRESULT OpenEntry(ULONG, const ENTRYID*, const IID*, ULONG, ULONG*, IUnknown**) override {
    return MAPI_E_NOT_FOUND;
  }
};

// Marks each column as PT_ERROR with its own property id, which is how a MAPI row says that a
// property is absent, and then fills in just the address and the display name. The row points into
// the caller's vector, so the vector must outlive it, and a second call with the same vector
// replaces the first row's data.
SRow RecipientRow(std::vector<SPropValue>* values, const char16_t* address, const char16_t* name) {
  values->assign(kRecipientColumnCount, SPropValue{});
  for (ULONG i = 0; i < kRecipientColumnCount; ++i) {
    (*values)[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(kRecipientColumnTags[i]));
  }
  (*values)[kColSmtpAddress] = TextPropValue(kRecipientColumnTags[kColSmtpAddress], address);
  (*values)[kColDisplayName] = TextPropValue(kRecipientColumnTags[kColDisplayName], name);
  SRow row{};
  row.cValues = kRecipientColumnCount;
  row.lpProps = values->data();
  return row;
}

TEST_F(CalendarControllerTest, RecipientsAttendeesAndResourcesFollowTheIdentifierMapping) {
  RefPtr<IMsgStore> store = ImportStore("recipients", MailboxDoc("Mailbox", ""));
  // Keys are either full addresses or bare names. Two keys lead to the same new address, so two
  // different attendees can turn out to be the owner.
  const IdMappingTable mapping = {{u"jdoe@old.example", u"john.doe@new.example"},
                                  {u"asmith", u"alice.smith@new.example"},
                                  {u"owner@old.example", u"me@new.example"},
                                  {u"me-too@old.example", u"me@new.example"}};
  RefPtr<MigrationCalendarSyncController> controller = Controller(store.get(), nullptr, nullptr, &mapping);
  ASSERT_TRUE(controller);
  std::vector<SPropValue> values;
  SRow row = RecipientRow(&values, u"jdoe@old.example", u"John");
  CoTaskMemStringW email;
  CoTaskMemStringW name;
  // Without the session's address book the recipient cannot be resolved.
  EXPECT_EQ(HR_INVALID_STATE, controller->TryGetRecipientEmailAndDisplayName(&row, email.Receive(), name.Receive()));

  RefPtr<NamedPropCache> cache;
  ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(store.get(), cache.Receive()));
  RefPtr<EmptyAddressBook> book(new EmptyAddressBook(nullptr));
  ASSERT_EQ(S_OK, MigrationCalendarSyncController::CreateInstance(u"jdoe", store.get(), cache.get(), kDomain,
                                                                  &kThisRun, book.get(), false, false, false,
                                                                  &mapping, nullptr, nullptr,
                                                                  controller.Receive()));
  struct Case {
    const char16_t* address;
    const char* mapped;
  };
  // A full key has to equal the whole address, while the bare key "asmith" matches the part before
  // the @ in another domain too. "Asmith" and "asmithers" stay as they are, so the match respects
  // case and is not a prefix match.
  const Case cases[] = {{u"jdoe@old.example", "john.doe@new.example"},
                        {u"asmith@any.example", "alice.smith@new.example"},
                        {u"Asmith@any.example", "Asmith@any.example"},
                        {u"asmithers@any.example", "asmithers@any.example"}};
  for (const Case& c : cases) {
    row = RecipientRow(&values, c.address, u"Someone");
    EXPECT_EQ(S_OK, controller->TryGetRecipientEmailAndDisplayName(&row, email.Receive(), name.Receive()));
    EXPECT_EQ(c.mapped, Utf16ToUtf8(email.get()));
    // A case is mapped when the expected address differs from the one passed in. The new address
    // then replaces the display name as well, while an unmapped recipient keeps "Someone".
    const bool mapped = Utf16ToUtf8(c.address) != c.mapped;
    EXPECT_EQ(mapped ? c.mapped : "Someone", Utf16ToUtf8(name.get()));
  }

  CalendarEvent event;
  // The two attendees that map to the owner are first and third, with others after each, so a
  // removal must not make the walk skip the attendee that moves up.
  ASSERT_EQ(S_OK, event.AddAttendee(u"owner@old.example", u"Owner", false, false, false, false, 0));
  ASSERT_EQ(S_OK, event.AddAttendee(u"jdoe@old.example", u"John", false, false, false, false, 0));
  ASSERT_EQ(S_OK, event.AddAttendee(u"me-too@old.example", u"Owner too", false, false, false, false, 0));
  ASSERT_EQ(S_OK, event.AddAttendee(u"asmith@old.example", u"Alice", false, false, false, false, 0));
  EXPECT_EQ(S_OK, controller->TryTranslateEventAttendees(u"me@new.example", &event));
  std::set<std::string> attendees;
  for (unsigned i = 0; i < event.attendees.GetCount(); ++i) {
    // Joins address and name so that one comparison checks both; a mapped attendee has the new
    // address in each place.
    attendees.insert(Utf16ToUtf8(event.attendees[i]->email.get()) + "|" +
                     Utf16ToUtf8(event.attendees[i]->displayName.get()));
  }
  // Both attendees mapped to the owner are gone; a key without a domain
  // maps an attendee only when the address is exactly the key.
  EXPECT_EQ((std::set<std::string>{"john.doe@new.example|john.doe@new.example", "asmith@old.example|Alice"}),
            attendees);
  // The attendees left over match no full key any more, so a second pass changes nothing and
  // reports that with S_FALSE.
  EXPECT_EQ(S_FALSE, controller->TryTranslateEventAttendees(u"me@new.example", &event));

  CalendarEvent meeting;
  ASSERT_EQ(S_OK, SetStringMember(&meeting.location, u"Hall"));
  // The third argument marks an attendee as a resource. Both rooms' display names are added to the
  // existing location in attendee order, joined by "; ", and John between them is passed over.
  ASSERT_EQ(S_OK, meeting.AddAttendee(u"room-a@new.example", u"Room A", true, false, false, false, 0));
  ASSERT_EQ(S_OK, meeting.AddAttendee(u"jdoe@new.example", u"John", false, false, false, false, 0));
  ASSERT_EQ(S_OK, meeting.AddAttendee(u"room-b@new.example", u"Room B", true, false, false, false, 0));
  EXPECT_EQ(S_OK, controller->TryUpdateLocationFromResources(&meeting));
  EXPECT_EQ("Hall; Room A; Room B", Utf16ToUtf8(meeting.location.get()));
  CalendarEvent plain;
  // With no attendees there is no resource to add, which is reported as S_FALSE and not as an
  // error.
  EXPECT_EQ(S_FALSE, controller->TryUpdateLocationFromResources(&plain));
  EXPECT_EQ(E_INVALIDARG, controller->TryUpdateLocationFromResources(nullptr));
}

}  // namespace
}  // namespace synchost
