// The migration's calendar and contact listeners, the contact controller and
// the calendar and contact counts over local stores, a real per-user
// database, the status objects and the progress events.
#include "calsync/sync_host_fixture.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/message_iterators.h"
#include "mapi_utilities/property_helpers.h"
#include "migration/engine/estimation_status.h"
#include "sync/calendar/migration/migration_calendar_sync_controller.h"
#include "sync/calendar/migration/migration_calendar_sync_listener.h"
#include "sync/calendar/migration/sync_item_count.h"
#include "sync/contacts/migration/contact_item_count.h"
#include "sync/contacts/migration/migration_contact_sync_controller.h"
#include "sync/contacts/migration/migration_contact_sync_listener.h"
#include "migration/engine/migration_status_common.h"

namespace synchost {
namespace {

// Shared helpers for the listener tests. The config, user database, status object, notifier and
// event recorder used below come from the fixture, so what one call leaves there is visible to
// later checks in the same test.
class ListenerTest : public SyncHostTest {
 protected:
  // Wraps the store and builds a database listener for the fixture's migration id and upload user.
  // It uses EXPECT because gtest's ASSERT macros return void and cannot be used in a function that
  // returns a value; after a failure the caller may therefore get a null pointer.
  RefPtr<MigrationDbListener> DbListener(IMsgStore* store) {
    RefPtr<MapiMigrationStore> wrapped;
    EXPECT_EQ(S_OK, MapiMigrationStore::CreateInstance(store, wrapped.Receive()));
    RefPtr<MigrationDbListener> db;
    EXPECT_EQ(S_OK, MigrationDbListener::CreateInstance(config_->migration_id(), kUploadUser, wrapped.get(),
                                                        user_db_.get(), db.Receive()));
    return db;
  }
  // Builds a fresh iterator over the folder on each call, so one walk does not use up the position
  // of another.
  RefPtr<IMessageIterator> Walk(IMAPIFolder* folder) {
    RefPtr<IMessageIterator> walk;
    EXPECT_EQ(S_OK, CreateFolderMessageIterator(folder, nullptr, nullptr, walk.Receive()));
    return walk;
  }
  // Joins the status column of the Messages rows into one string, with the inner SELECT putting
  // them in rowid order. Four rows with statuses 2, 4, 3 and 3 come back as "2,4,3,3", so one
  // comparison checks the number of rows, their order and their values.
  std::string RowStatuses() {
    return UserDbText("SELECT group_concat(MigrationStatus, ',') FROM (SELECT MigrationStatus FROM Messages "
                      "ORDER BY rowid)");
  }
};

// Builds count message documents of one class, titled "Item 0", "Item 1" and so on. The comma goes
// before each item except the first, so the result has no trailing comma and callers can append
// "," and another document. A count of 0 gives an empty string.
std::string Items(const std::string& message_class, int count) {
  std::string items;
  for (int i = 0; i < count; ++i) {
    items += (i != 0 ? "," : "") + MessageDoc(TextProp("0x0037001F", "Item " + std::to_string(i)) + "," +
                                           ClassProp(message_class));
  }
  return items;
}

// Drives one folder through a success and three kinds of failure, then an empty folder, and checks
// that the status object, database rows, progress events and trace agree. The calls must keep this
// order, because the expected event list and row order follow from it.
TEST_F(ListenerTest, CalendarFolderOutcomesReachStatusDatabaseEventsAndTrace) {
  RefPtr<IMsgStore> store = ImportStore(
      "listener", MailboxDoc("Mailbox", FolderDoc("Calendar", "IPF.Appointment", Items("IPM.Appointment", 4)) + "," +
                                         FolderDoc("Empty", "IPF.Appointment", "")));
  ASSERT_TRUE(store);
  RefPtr<MigrationDbListener> db = DbListener(store.get());
  RefPtr<MigrationCalendarSyncListener> listener;
  ASSERT_EQ(S_OK, MigrationCalendarSyncListener::CreateInstance(store_status_, db.get(), notifier_.get(),
                                                                listener.Receive()));
  RefPtr<IMAPIFolder> folder = FolderNamed(store.get(), "Calendar");
  std::vector<RefPtr<IMessage>> items = Messages(folder.get());
  // Guards the indexing below: items[0] to items[3] are used without further checks.
  ASSERT_EQ(4u, items.size());
  RefPtr<IFolderIterator> folders;
  // The iterator handed to UploadStarting holds just the Calendar folder. The Empty folder is
  // still accepted later, so the listener does not limit itself to the folders announced here.
  ASSERT_EQ(S_OK, CreateSingletonFolderIterator(folder.get(), folders.Receive()));

  ASSERT_EQ(S_OK, listener->UploadStarting(folders.get()));
  RefPtr<IMessageIterator> walk = Walk(folder.get());
  ASSERT_EQ(S_OK, listener->FolderUploadStarting(folder.get(), walk.get()));
  // A second folder cannot start while one is in progress.
  RefPtr<IMAPIFolder> empty = FolderNamed(store.get(), "Empty");
  RefPtr<IMessageIterator> empty_walk = Walk(empty.get());
  EXPECT_EQ(HR_INVALID_STATE, listener->FolderUploadStarting(empty.get(), empty_walk.get()));

  // The responses are owned by this test and passed as raw pointers, so they have to stay alive
  // across the listener calls that use them.
  OwnedPtr<VCalConnection::ResponseData> ok = Response(VDSTATUS_OK);
  OwnedPtr<VCalConnection::ResponseData> bad = Response(VDSTATUS_BAD_REQUEST, "{\"error\": \"bad\"}");
  OwnedPtr<VCalConnection::ResponseData> unavailable = Response(VDSTATUS_SERVICE_UNAVAIL);
  ASSERT_EQ(S_OK, listener->MainEventProcessingStarted(items[0].get()));
  ASSERT_EQ(S_OK, listener->MainEventUploadSuccess(folder.get(), items[0].get(), nullptr, ok.get()));
  ASSERT_EQ(S_OK, listener->MainEventProcessingStarted(items[1].get()));
  // The HRESULT is S_OK here and the failure is carried by the response status alone. The listener
  // must look at both, or a request that reached the server and was refused would pass for a
  // success.
  ASSERT_EQ(S_OK, listener->MainEventUploadFailure(folder.get(), items[1].get(), nullptr, S_OK, bad.get()));
  ASSERT_EQ(S_OK, listener->MainEventProcessingStarted(items[2].get()));
  ASSERT_EQ(S_OK,
            listener->MainEventUploadFailure(folder.get(), items[2].get(), nullptr, S_OK, unavailable.get()));
  ASSERT_EQ(S_OK, listener->MainEventProcessingStarted(items[3].get()));
  // A translation error happens before a request exists, so this call takes an HRESULT and no
  // response.
  ASSERT_EQ(S_OK, listener->MainEventUploadTranslationError(folder.get(), items[3].get(), E_FAIL));
  ASSERT_EQ(S_OK, listener->FolderUploadEnding(folder.get(), E_FAIL));
  // The folder was closed by the line before, so a second ending finds none in progress and is
  // refused. It must not add another 9 to the event list checked below.
  EXPECT_EQ(HR_INVALID_STATE, listener->FolderUploadEnding(folder.get(), S_OK));
  // An empty folder succeeds.
  ASSERT_EQ(S_OK, listener->FolderUploadStarting(empty.get(), empty_walk.get()));
  ASSERT_EQ(S_OK, listener->FolderUploadEnding(empty.get(), S_OK));
  ASSERT_EQ(S_OK, listener->UploadEnding(E_FAIL));

  // 18 and 19 bracket the upload, and 8 and 9 bracket each folder. Between them come one 2 for the
  // success and three 3s for the failures; the empty folder adds a bare 8, 9. The two refused
  // calls leave no entry.
  EXPECT_EQ((std::vector<unsigned>{18, 8, 2, 3, 3, 3, 9, 8, 9, 19}), recorder_.ids());
  EXPECT_EQ("Calendar", recorder_.events[1].second);
  EXPECT_EQ("Calendar", recorder_.events[6].second);
  // One status per item in upload order: success gives 2, the bad request 4, the unavailable
  // service 3 and the translation error 3. Events do not show this difference, since the three
  // failures share id 3.
  EXPECT_EQ("2,4,3,3", RowStatuses());
  EXPECT_EQ("0x80041197", UserDbText("SELECT ErrorCode FROM Messages ORDER BY rowid LIMIT 1 OFFSET 1"));
  EXPECT_EQ("0x8004119c", UserDbText("SELECT ErrorCode FROM Messages ORDER BY rowid LIMIT 1 OFFSET 2"));
  EXPECT_EQ(1u, Traced("Migrating 4 events from Folder Calendar"));
  // The first number counts failures, not items done: one of four succeeded, so the line reads 3 /
  // 4.
  EXPECT_EQ(1u, Traced("Fail: Migrating 3 / 4 messages from folder Calendar"));
  EXPECT_EQ(1u, Traced("Success: Completed Calendar upload of folder Empty."));
  DataMigrationStatus* calendar = store_status_->calendar_status();
  ASSERT_EQ(2u, calendar->folder_count());
  EXPECT_EQ(1, calendar->folder(0)->success_count());
  // The first folder had failures and the second ended without one, so their final states have to
  // differ.
  EXPECT_NE(calendar->folder(0)->state(), calendar->folder(1)->state());
  EXPECT_NE(std::string::npos, StatusXml().find("VDSTATUS_SERVICE_UNAVAIL"));
}

// Rejected arguments must leave no trace: after the refused calls the status object has no
// folders, the recorder no events and the database no folder rows.
TEST_F(ListenerTest, BadInputChangesNothing) {
  RefPtr<IMsgStore> store = ImportStore("bad", MailboxDoc("Mailbox", FolderDoc("Calendar", "IPF.Appointment", "")));
  RefPtr<MigrationCalendarSyncListener> listener;
  EXPECT_EQ(E_INVALIDARG,
            MigrationCalendarSyncListener::CreateInstance(nullptr, nullptr, notifier_.get(), listener.Receive()));
  // The missing notifier is what gets this call refused. A null database listener is allowed, as
  // the fatal error test creates its listeners with one.
  EXPECT_EQ(E_INVALIDARG, MigrationCalendarSyncListener::CreateInstance(store_status_, nullptr, nullptr,
                                                                        listener.Receive()));
  // The temporary database listener is released at the end of this statement, so the test relies
  // on the new listener holding its own reference.
  ASSERT_EQ(S_OK, MigrationCalendarSyncListener::CreateInstance(store_status_, DbListener(store.get()).get(),
                                                                notifier_.get(), listener.Receive()));
  RefPtr<IMAPIFolder> folder = FolderNamed(store.get(), "Calendar");
  EXPECT_EQ(E_INVALIDARG, listener->FolderUploadStarting(nullptr, Walk(folder.get()).get()));
  EXPECT_EQ(E_INVALIDARG, listener->FolderUploadStarting(folder.get(), nullptr));
  EXPECT_EQ(E_INVALIDARG, listener->MainEventUploadFailure(folder.get(), nullptr, nullptr, S_OK, nullptr));
  EXPECT_EQ(E_INVALIDARG, listener->UploadStarting(nullptr));
  EXPECT_EQ(E_INVALIDARG, listener->FatalUploadError(nullptr, kUploadUser));
  EXPECT_EQ(0u, store_status_->calendar_status()->folder_count());
  EXPECT_TRUE(recorder_.events.empty());
  EXPECT_EQ(0, UserDb("SELECT COUNT(*) FROM Folders"));
}

// Shown gives a running total for a message id, so the expected numbers build on the earlier calls
// and reordering the steps would change them. Each calendar call raises one of the two totals,
// while each accepted contact call raises both.
TEST_F(ListenerTest, FatalUploadErrorWritesOneMessagePerCause) {
  RefPtr<MigrationCalendarSyncListener> calendar;
  ASSERT_EQ(S_OK,
            MigrationCalendarSyncListener::CreateInstance(store_status_, nullptr, notifier_.get(), calendar.Receive()));
  OwnedPtr<VCalConnection::ResponseData> login = Response(VDSTATUS_DENIED, "", 7);
  ASSERT_EQ(S_OK, calendar->FatalUploadError(login.get(), kUploadUser));
  EXPECT_EQ(1, Shown(45));
  EXPECT_EQ(0, Shown(20));
  OwnedPtr<VCalConnection::ResponseData> denied = Response(VDSTATUS_DENIED, "denied");
  ASSERT_EQ(S_OK, calendar->FatalUploadError(denied.get(), kUploadUser));
  EXPECT_EQ(1, Shown(45));
  EXPECT_EQ(1, Shown(20));

  RefPtr<MigrationContactSyncListener> contacts;
  ASSERT_EQ(S_OK,
            MigrationContactSyncListener::CreateInstance(store_status_, nullptr, notifier_.get(), contacts.Receive()));
  // A refused token comes back without a body: it is reported all the same.
  EXPECT_EQ(S_OK, contacts->FatalUploadError(nullptr, 7, VDSTATUS_DENIED, kUploadUser));
  // The null body still raised both totals, from 1 to 2. The call with a stream below takes them
  // to 3, and the one with a null user is refused.
  EXPECT_EQ(2, Shown(45));
  EXPECT_EQ(2, Shown(20));
  RefPtr<MemoryStream> body;
  ASSERT_EQ(S_OK, GetStreamFromString(u"", body.Receive()));
  ASSERT_EQ(S_OK, contacts->FatalUploadError(body.get(), 7, VDSTATUS_DENIED, kUploadUser));
  EXPECT_EQ(3, Shown(45));
  EXPECT_EQ(3, Shown(20));
  EXPECT_EQ(E_INVALIDARG, contacts->FatalUploadError(body.get(), 7, VDSTATUS_DENIED, nullptr));
}

// Sends a contact the same bad request status that the calendar test uses, to pin down how the two
// listeners differ in what they record.
TEST_F(ListenerTest, ContactFailuresAreNeverPermanent) {
  RefPtr<IMsgStore> store =
      ImportStore("contacts", MailboxDoc("Mailbox", FolderDoc("People", "IPF.Contact", Items("IPM.Contact", 2))));
  ASSERT_TRUE(store);
  RefPtr<MigrationContactSyncListener> listener;
  ASSERT_EQ(S_OK, MigrationContactSyncListener::CreateInstance(store_status_, DbListener(store.get()).get(),
                                                               notifier_.get(), listener.Receive()));
  RefPtr<IMAPIFolder> folder = FolderNamed(store.get(), "People");
  std::vector<RefPtr<IMessage>> items = Messages(folder.get());
  ASSERT_EQ(2u, items.size());
  ASSERT_EQ(S_OK, listener->UploadStarting());
  ASSERT_EQ(S_OK, listener->FolderUploadStarting(folder.get(), Walk(folder.get()).get()));
  ASSERT_EQ(S_OK, listener->ContactProcessingStarted(items[0].get()));
  ASSERT_EQ(S_OK, listener->ContactCopySuccess(items[0].get()));
  ASSERT_EQ(S_OK, listener->ContactProcessingStarted(items[1].get()));
  RefPtr<MemoryStream> body;
  ASSERT_EQ(S_OK, GetStreamFromString(u"invalid field", body.Receive()));
  ASSERT_EQ(S_OK, listener->ContactUploadFailure(folder.get(), items[1].get(), nullptr, S_OK, VDSTATUS_BAD_REQUEST,
                                                 body.get(), nullptr));
  // The folder is closed with S_OK although one contact failed. The "Fail: ... 1 / 2" trace below
  // therefore comes from the per-item outcomes, not from this result.
  ASSERT_EQ(S_OK, listener->FolderUploadEnding(folder.get(), S_OK));
  ASSERT_EQ(S_OK, listener->UploadEnding(S_OK));
  // Contacts use their own event ids: 20 and 21 around the upload, 10 and 11 around the folder, 4
  // for the success and 5 for the failure.
  EXPECT_EQ((std::vector<unsigned>{20, 10, 4, 5, 11, 21}), recorder_.ids());
  EXPECT_EQ("People", recorder_.events[1].second);
  // The bad request is stored as 3 here, where the calendar listener stores 4, though the error
  // code is the same 0x80041197. A copied contact is stored as 1, against 2 for an uploaded event.
  EXPECT_EQ("1,3", RowStatuses());
  EXPECT_EQ("0x80041197", UserDbText("SELECT ErrorCode FROM Messages ORDER BY rowid LIMIT 1 OFFSET 1"));
  EXPECT_NE(std::string::npos, StatusXml().find("VDSTATUS_BAD_REQUEST"));
  EXPECT_EQ(1u, Traced("Fail: Migrating 1 / 2 contacts from folder People"));
}

TEST_F(ListenerTest, ContactControllerOffersContactsAndKeepsFolderGuid) {
  // Four messages that differ in class or stamp: a plain contact, a contact subclass, a
  // distribution list and a contact already stamped with this run.
  const std::string people = MessageDoc(TextProp("0x0037001F", "plain") + "," + ClassProp("IPM.Contact")) + "," +
                             MessageDoc(TextProp("0x0037001F", "custom") + "," + ClassProp("IPM.Contact.Custom")) +
                             "," + MessageDoc(TextProp("0x0037001F", "list") + "," + ClassProp("IPM.DistList")) + "," +
                             MessageDoc(TextProp("0x0037001F", "done") + "," + ClassProp("IPM.Contact") + "," +
                                     StampProp(kThisRunText));
  RefPtr<IMsgStore> store = ImportStore("people", MailboxDoc("Mailbox", FolderDoc("People", "IPF.Contact", people)));
  ASSERT_TRUE(store);
  RefPtr<IMAPIFolder> folder = FolderNamed(store.get(), "People");
  RefPtr<NamedPropCache> cache;
  ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(store.get(), cache.Receive()));
  GUID first{};
  // The false pass must come first, because it sets the GUID that the copy mode pass is compared
  // with. Each pass creates a new controller, so a match shows that the GUID does not depend on
  // the controller instance or its mode.
  for (bool copy_mode : {false, true}) {
    RefPtr<MigrationContactSyncController> controller;
    ASSERT_EQ(S_OK, MigrationContactSyncController::CreateInstance(store.get(), cache.get(), &kThisRun, copy_mode,
                                                                   controller.Receive()));
    RefPtr<IMessageIterator> contacts;
    ASSERT_EQ(S_OK, controller->GetContactsForUpload(folder.get(), contacts.Receive()));
    const std::vector<std::string> offered = Subjects(contacts.get());
    // From the same four messages copy mode offers three and the normal mode two.
    EXPECT_EQ(copy_mode ? 3u : 2u, offered.size());
    GUID guid{};
    ASSERT_EQ(S_OK, controller->ConfigureContactForUpload(folder.get(), &guid));
    if (!copy_mode) first = guid;
    EXPECT_TRUE(guid == first);
    // Without this check, a controller that left the GUID zeroed in both passes would still
    // satisfy the comparison above.
    EXPECT_FALSE(guid == GUID{});
  }
  RefPtr<MigrationContactSyncController> controller;
  ASSERT_EQ(S_OK, MigrationContactSyncController::CreateInstance(store.get(), cache.get(), &kThisRun, false,
                                                                 controller.Receive()));
  struct Case {
    HRESULT result;
    VDSTATUS status;
    uint32_t action;
  };
  // A failed HRESULT gives 0x04 even with an OK status, and full success gives 0. With S_OK,
  // statuses 1 and 7 give 0x04, while 10, 12 and the range 2 to 6 added below give 0x06, which is
  // 0x04 with bit 0x02 set as well.
  std::vector<Case> cases = {{E_FAIL, VDSTATUS_OK, 0x04}, {S_OK, VDSTATUS_OK, 0}, {S_OK, 1, 0x04},
                             {S_OK, 7, 0x04},             {S_OK, 10, 0x06},     {S_OK, 12, 0x06}};
  for (VDSTATUS status = 2; status <= 6; ++status) cases.push_back({S_OK, status, 0x06});
  std::vector<RefPtr<IMessage>> items = Messages(folder.get());
  for (const Case& c : cases) {
    // No case expects 0xFF, so a call that returned S_OK without writing the action would fail the
    // comparison, including where 0 is expected.
    uint32_t action = 0xFF;
    EXPECT_EQ(S_OK, controller->GetContactUploadAction(folder.get(), items[0].get(), c.result, c.status, nullptr,
                                                       nullptr, &action));
    EXPECT_EQ(c.action, action) << c.status;
  }
  uint32_t action = 0;
  EXPECT_EQ(E_INVALIDARG,
            controller->GetContactUploadAction(nullptr, items[0].get(), S_OK, 0, nullptr, nullptr, &action));
}

// Each kind has two folders: one with two fresh items and one stamped with this run, the other
// with two fresh items. Counting the stamped item would give 5 instead of 2 + 2 = 4.
TEST_F(ListenerTest, CountsRecordEachFolderAndSkipItemsOfThisRun) {
  const std::string calendar_items = Items("IPM.Appointment", 2) + "," +
                                     MessageDoc(ClassProp("IPM.Appointment") + "," + StampProp(kThisRunText));
  const std::string contact_items =
      Items("IPM.Contact", 2) + "," + MessageDoc(ClassProp("IPM.Contact") + "," + StampProp(kThisRunText));
  RefPtr<IMsgStore> store = ImportStore(
      "counts", MailboxDoc("Mailbox", FolderDoc("Trips", "IPF.Appointment", calendar_items) + "," +
                                       FolderDoc("Shifts", "IPF.Appointment", Items("IPM.Appointment", 2)) + "," +
                                       FolderDoc("Friends", "IPF.Contact", contact_items) + "," +
                                       FolderDoc("Family", "IPF.Contact", Items("IPM.Contact", 2))));
  ASSERT_TRUE(store);
  RegisterCalendarCount();
  RegisterContactCount();
  StoreEstimation* estimation = nullptr;
  ASSERT_EQ(S_OK, StoreEstimation::CreateInstance(kUploadUser, &estimation));
  // Takes ownership of the raw pointer from CreateInstance. The plain pointer stays in use below
  // and is valid as long as this owner is in scope.
  OwnedPtr<StoreEstimation> owned(estimation);
  uint32_t count = 0;
  ASSERT_EQ(S_OK, MigrationCommon::GetCalendarCount(store.get(), &kThisRun, address().c_str(), config_.get(),
                                                    user_db_.get(), estimation, &count));
  EXPECT_EQ(4u, count);
  EXPECT_EQ(4, UserDb("SELECT COUNT(*) FROM Messages"));
  EXPECT_EQ(2, UserDb("SELECT COUNT(*) FROM Folders WHERE FolderType = 1"));
  ASSERT_EQ(S_OK, MigrationCommon::GetContactCount(store.get(), &kThisRun, config_.get(), user_db_.get(),
                                                   estimation, &count));
  // The same variable is passed again and still reads 4, so the call sets the count rather than
  // adding to it.
  EXPECT_EQ(4u, count);
  // Contact rows join the calendar rows in the same table, 4 + 4 = 8; folders are told apart by
  // FolderType, 1 for calendars and 2 for contacts.
  EXPECT_EQ(8, UserDb("SELECT COUNT(*) FROM Messages"));
  EXPECT_EQ(2, UserDb("SELECT COUNT(*) FROM Folders WHERE FolderType = 2"));
  // Folder estimates of type 1 and 2, one per folder with items.
  EXPECT_EQ(2u, estimation->GetDataEstimationStatus(kMigrationDataCalendar)->folders.GetCount());
  EXPECT_EQ(2u, estimation->GetDataEstimationStatus(kMigrationDataContacts)->folders.GetCount());
}

}  // namespace
}  // namespace synchost
