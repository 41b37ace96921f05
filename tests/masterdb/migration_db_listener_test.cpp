// The database listener: folders and items of an upload into rows of the
// user's database.
#include <gtest/gtest.h>

#include "fake_source.h"
#include "masterdb_fixture.h"
#include "migration/engine/migration_db_listener.h"
#include "migration_db/migration_user_db.h"
#include "platform/system_time.h"

namespace {

// Checks how the listener turns upload events into rows of a user's database. The fixture wires
// fake store and folders to a real database file and freezes the clock, so stored failure times
// are predictable. Tests follow the order of an upload: a folder starts, an item starts, then
// success or failure is reported for the current item. The rows are read back over a separate
// connection.
class FixedClock : public SystemClock {
 public:
  uint64_t NowTicks() override { return kUnixEpochTicks + 1700000000ull * kTicksPerSecond; }
};

class MigrationDbListenerTest : public MasterDbTest {
 protected:
  void SetUp() override {
    // The base part comes first because it finds the folder in which the user database is created.
    MasterDbTest::SetUp();
    SetSystemClock(&clock_);
    ASSERT_EQ(S_OK, MigrationUserDbImpl::CreateInstance(folder_.get(), u"ann", user_db_.Receive()));
    store_.Attach(new FakeStore());
    inbox_.Attach(new FakeFolder());
    calendar_.Attach(new FakeFolder());
    // The fake store looks paths up by folder pointer, so a folder not entered here has no path; a
    // test below relies on that.
    store_->paths[inbox_.get()] = u"Top/Inbox";
    store_->paths[calendar_.get()] = u"Calendar";
    // 3 is the run id that appears in every item row, and "Mailbox - Ann" becomes the first part
    // of the folder names.
    ASSERT_EQ(S_OK, MigrationDbListener::CreateInstance(3, u"Mailbox - Ann", store_.get(), user_db_.get(),
                                                        listener_.Receive()));
  }
  void TearDown() override {
    // The clock is a member of this fixture, so it must be unhooked before the fixture is
    // destroyed.
    SetSystemClock(nullptr);
    MasterDbTest::TearDown();
  }

  // The key is shown in hex, and quote() keeps an empty error code ('') apart from a missing one
  // (NULL), which Rows() alone would not do for the text "NULL".
  std::vector<std::string> Items() {
    return Rows(DbPath("ann"), "SELECT MessageRunId, MigrationId, FolderId, hex(MessageKey), MigrationStatus, "
                               "quote(ErrorCode) FROM Messages ORDER BY 1");
  }

  FixedClock clock_;
  RefPtr<IMigrationUserDb> user_db_;
  RefPtr<FakeStore> store_;
  RefPtr<FakeFolder> inbox_;
  RefPtr<FakeFolder> calendar_;
  RefPtr<MigrationDbListener> listener_;
};

TEST_F(MigrationDbListenerTest, CreationChecksItsArguments) {
  RefPtr<MigrationDbListener> listener;
  EXPECT_EQ(E_INVALIDARG, MigrationDbListener::CreateInstance(1, u"s", nullptr, user_db_.get(), listener.Receive()));
  EXPECT_EQ(E_INVALIDARG, MigrationDbListener::CreateInstance(1, u"s", store_.get(), nullptr, listener.Receive()));
  EXPECT_EQ(E_INVALIDARG, MigrationDbListener::CreateInstance(1, u"s", store_.get(), user_db_.get(), nullptr));
}

TEST_F(MigrationDbListenerTest, AFolderIsAddedOnceUnderTheStoreName) {
  ASSERT_EQ(S_OK, listener_->FolderUploadStarting(inbox_.get(), 0, u"Top/Inbox"));
  EXPECT_EQ(1, listener_->current_folder_id());
  ASSERT_EQ(S_OK, listener_->FolderUploadStarting(calendar_.get(), 1));
  EXPECT_EQ(2, listener_->current_folder_id());
  // The inbox comes back after the calendar. It must get its first id, 1, and become current again
  // without a third row.
  ASSERT_EQ(S_OK, listener_->FolderUploadStarting(inbox_.get(), 0));
  EXPECT_EQ(1, listener_->current_folder_id());
  // The stored name is the store name, a slash and the folder's path; the last column is the type
  // passed by the caller.
  EXPECT_EQ((std::vector<std::string>{"1|Mailbox - Ann/Top/Inbox|0", "2|Mailbox - Ann/Calendar|1"}),
            Rows(DbPath("ann"), "SELECT * FROM Folders ORDER BY 1"));
}

TEST_F(MigrationDbListenerTest, AFolderWithoutAPathFails) {
  RefPtr<FakeFolder> unknown(new FakeFolder());
  // A missing path becomes E_FAIL, while an error reported by the store itself is passed on
  // unchanged, as the next check shows.
  EXPECT_EQ(E_FAIL, listener_->FolderUploadStarting(unknown.get(), 0));
  store_->fail_with = MakeHresult(0x8004010F);
  EXPECT_EQ(MakeHresult(0x8004010F), listener_->FolderUploadStarting(inbox_.get(), 0));
  EXPECT_EQ(E_INVALIDARG, listener_->FolderUploadStarting(nullptr, 0));
  // A null third argument is rejected, although leaving the argument out is allowed.
  EXPECT_EQ(E_INVALIDARG, listener_->FolderUploadStarting(inbox_.get(), 0, nullptr));
  EXPECT_EQ(std::vector<std::string>{"0"}, Rows(DbPath("ann"), "SELECT count(*) FROM Folders"));
}

TEST_F(MigrationDbListenerTest, AListedItemMovesToProcessingAndUploaded) {
  ASSERT_EQ(S_OK, listener_->FolderUploadStarting(inbox_.get(), 0));
  // The listed row has the listener's run id, the current folder's id and the same key bytes as
  // the item below, so the item is matched to it instead of being added.
  UserDbMessageRecord listed;
  listed.migration_id = 3;
  listed.folder_id = 1;
  const BYTE key[] = {0x01, 0xAB};
  listed.message_key = BinaryValue(key, 2);
  ASSERT_EQ(S_OK, user_db_->AddMessage(&listed));

  RefPtr<FakeMessage> item(new FakeMessage({0x01, 0xAB}, 0));
  ASSERT_EQ(S_OK, listener_->MessageProcessingStarted(item.get()));
  EXPECT_EQ(1, listener_->current_message_run_id());
  // Still row 1, now with status 1. The update leaves an empty error code, whereas a freshly
  // inserted row has NULL, as the second item shows.
  EXPECT_EQ(std::vector<std::string>{"1|3|1|01AB|1|''"}, Items());
  ASSERT_EQ(S_OK, listener_->MessageUploadSuccess());
  EXPECT_EQ(std::vector<std::string>{"1|3|1|01AB|2|''"}, Items());

  // An item that was not listed is added with status 1.
  RefPtr<FakeMessage> other(new FakeMessage({0x02}, 0));
  ASSERT_EQ(S_OK, listener_->MessageProcessingStarted(other.get()));
  EXPECT_EQ(2, listener_->current_message_run_id());
  EXPECT_EQ((std::vector<std::string>{"1|3|1|01AB|2|''", "2|3|1|02|1|NULL"}), Items());
  // Its row, found by the id the insert gave, is the one marked uploaded.
  ASSERT_EQ(S_OK, listener_->MessageUploadSuccess());
  EXPECT_EQ((std::vector<std::string>{"1|3|1|01AB|2|''", "2|3|1|02|2|''"}), Items());

  // When the item cannot supply its id there is no key to search with, and its error reaches the
  // caller.
  other->fail_id = E_OUTOFMEMORY;
  EXPECT_EQ(E_OUTOFMEMORY, listener_->MessageProcessingStarted(other.get()));
  EXPECT_EQ(E_INVALIDARG, listener_->MessageProcessingStarted(nullptr));
}

TEST_F(MigrationDbListenerTest, APermanentMailFailureWritesTheStatusAndTheFailureRows) {
  ASSERT_EQ(S_OK, listener_->FolderUploadStarting(inbox_.get(), 0));
  RefPtr<FakeMessage> item(new FakeMessage({0x10}, 0));
  // The texts are subject, sender, recipients and display name, in that order; a mail row uses the
  // first three.
  item->SetTexts(u"Quarterly", u"Boss <boss@example.com>", u"Ann <ann@example.com>", u"ignored");
  item->SetSentSeconds(1600000000);
  ASSERT_EQ(S_OK, listener_->MessageProcessingStarted(item.get()));
  // The true argument marks the failure as permanent and gives status 4; the calendar test passes
  // false and gets 3.
  ASSERT_EQ(S_OK, listener_->MessageMigrationFailed(item.get(), E_FAIL, true, u"Upload refused", u"unused",
                                                     u"{\"error\": 400}"));
  EXPECT_EQ(std::vector<std::string>{"1|3|1|10|4|'0x80004005'"}, Items());
  // The time is the frozen clock's. The fifth argument, "unused", does not show up in the row, but
  // the response text after it does.
  EXPECT_EQ(std::vector<std::string>{"1|1700000000|Upload refused||{\"error\": 400}"},
            Rows(DbPath("ann"), "SELECT * FROM FailedMessages"));
  // The columns are sender, recipients, subject and sent time, so the order differs from that of
  // SetTexts().
  EXPECT_EQ(std::vector<std::string>{"1|Boss <boss@example.com>|Ann <ann@example.com>|Quarterly|1600000000"},
            Rows(DbPath("ann"), "SELECT * FROM FailedEmailMessages"));
}

TEST_F(MigrationDbListenerTest, ACalendarFailureKeepsTheTitleOnly) {
  ASSERT_EQ(S_OK, listener_->FolderUploadStarting(calendar_.get(), 1));
  RefPtr<FakeMessage> event(new FakeMessage({0x20}, 1));
  event->SetTexts(u"Standup", u"x", u"y", u"z");
  ASSERT_EQ(S_OK, listener_->MessageProcessingStarted(event.get()));
  ASSERT_EQ(S_OK, listener_->MessageMigrationFailed(event.get(), MakeHresult(0x80041196), false, u"Server error",
                                                     nullptr, nullptr));
  EXPECT_EQ(std::vector<std::string>{"1|3|1|20|3|'0x80041196'"}, Items());
  // Of the four texts only the first is kept, as the title. The other text columns stay empty and
  // the last two hold -1.
  EXPECT_EQ(std::vector<std::string>{"1|||Standup|-1|-1"}, Rows(DbPath("ann"), "SELECT * FROM FailedCalendarMessages"));
  // The null response text is stored as empty, not as NULL.
  EXPECT_EQ(std::vector<std::string>{"1|1700000000|Server error||"}, Rows(DbPath("ann"), "SELECT * FROM FailedMessages"));
}

TEST_F(MigrationDbListenerTest, AContactFailureKeepsTheDisplayName) {
  ASSERT_EQ(S_OK, listener_->FolderUploadStarting(inbox_.get(), 2, u"Contacts"));
  // The item's type 2 leads to the contact table, which takes the fourth text, the display name.
  RefPtr<FakeMessage> contact(new FakeMessage({0x30}, 2));
  contact->SetTexts(u"s", u"x", u"y", u"Ann Example");
  ASSERT_EQ(S_OK, listener_->MessageProcessingStarted(contact.get()));
  ASSERT_EQ(S_OK, listener_->MessageMigrationFailed(contact.get(), E_FAIL, true, u"Bad contact", nullptr, u""));
  EXPECT_EQ(std::vector<std::string>{"1|Ann Example|"}, Rows(DbPath("ann"), "SELECT * FROM FailedContactMessages"));
}

TEST_F(MigrationDbListenerTest, FailureRowsWithoutAnItemOrWithFailingGetters) {
  ASSERT_EQ(S_OK, listener_->FolderUploadStarting(inbox_.get(), 0));
  RefPtr<FakeMessage> item(new FakeMessage({0x40}, 0));
  ASSERT_EQ(S_OK, listener_->MessageProcessingStarted(item.get()));
  // Without an item the general failure row is still written for the current message, but there
  // are no details to fill a mail row.
  ASSERT_EQ(S_OK, listener_->MessageMigrationFailed(nullptr, E_FAIL, false, u"No item", nullptr, nullptr));
  EXPECT_EQ(std::vector<std::string>{"1"}, Rows(DbPath("ann"), "SELECT count(*) FROM FailedMessages"));
  EXPECT_EQ(std::vector<std::string>{"0"}, Rows(DbPath("ann"), "SELECT count(*) FROM FailedEmailMessages"));

  item->fail_getters = true;
  ASSERT_EQ(S_OK, listener_->MessageMigrationFailed(item.get(), E_FAIL, false, u"Getters fail", nullptr, nullptr));
  // Failing getters do not stop the row: the texts become NULL, and a sent time of zero ticks,
  // counted from 1601, comes out as -11644473600 seconds relative to 1970.
  EXPECT_EQ(std::vector<std::string>{"1|NULL|NULL|NULL|-11644473600"},
            Rows(DbPath("ann"), "SELECT * FROM FailedEmailMessages"));
}

TEST_F(MigrationDbListenerTest, AFailureWithoutDescriptionWritesNothing) {
  ASSERT_EQ(S_OK, listener_->FolderUploadStarting(inbox_.get(), 0));
  RefPtr<FakeMessage> item(new FakeMessage({0x50}, 0));
  ASSERT_EQ(S_OK, listener_->MessageProcessingStarted(item.get()));
  // The description is checked before anything is written, so the item keeps status 1 and its NULL
  // error code, and no failure row appears.
  EXPECT_EQ(E_INVALIDARG, listener_->MessageMigrationFailed(item.get(), E_FAIL, true, u"", nullptr, nullptr));
  EXPECT_EQ(E_INVALIDARG, listener_->MessageMigrationFailed(item.get(), E_FAIL, true, nullptr, nullptr, nullptr));
  EXPECT_EQ(std::vector<std::string>{"1|3|1|50|1|NULL"}, Items());
  EXPECT_EQ(std::vector<std::string>{"0"}, Rows(DbPath("ann"), "SELECT count(*) FROM FailedMessages"));
}

}  // namespace
