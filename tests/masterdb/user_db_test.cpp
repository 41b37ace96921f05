// The per-user migration database: schema, folders, items and failure rows,
// validation of existing files and the no-op form.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "masterdb_fixture.h"
#include "migration_db/migration_db_factory.h"
#include "migration_db/migration_engine_flags.h"
#include "migration_db/migration_user_db.h"
#include "platform/code_page.h"

namespace {

// Drives a user's database through IMigrationUserDb and then queries the file with plain SQL, so a
// test sees both what a call reports and what it stored. OpenUser leaves the open database in
// user_db_, and tests that alter the file from outside release it first and open it again
// afterwards. Rows gives each row as text, with columns joined by a bar and NULL spelled out,
// which keeps NULL apart from an empty text. Item keys are built from bytes with an explicit
// length, so zero bytes in them count.
BinaryValue Key(std::initializer_list<BYTE> bytes) {
  const std::vector<BYTE> copy(bytes);
  return BinaryValue(copy.data(), static_cast<uint32_t>(copy.size()));
}

class MigrationUserDbTest : public MasterDbTest {
 protected:
  // Lets go of the previous database before opening the next, so a reopened file is not still held
  // by this fixture. A failed ASSERT in here leaves only this helper, not the test that called it.
  void OpenUser(const char16_t* user = u"ann@example.com") {
    user_db_.Release();
    ASSERT_EQ(S_OK, MigrationUserDbImpl::CreateInstance(folder_.get(), user, user_db_.Receive()));
  }
  // The file of OpenUser's default user, whichever user was opened last.
  std::string UserPath() const { return DbPath("ann@example.com"); }

  // Returns the id of the folder, adding it if the name is new. The call reports found as true in
  // both cases: it means that the id is valid, not that the folder was there before.
  int32_t AddFolder(const char16_t* name, int32_t type) {
    UserDbFolderRecord folder;
    EXPECT_EQ(S_OK, folder.folder_name.Assign(name));
    folder.folder_type = type;
    bool found = false;
    int32_t id = 0;
    EXPECT_EQ(S_OK, user_db_->AddAndGetFolderId(&folder, &found, &id));
    EXPECT_TRUE(found);
    return id;
  }

  RefPtr<IMigrationUserDb> user_db_;
};

TEST_F(MigrationUserDbTest, CreatesTheSixTablesAndTheItemViews) {
  OpenUser();
  const char* const objects[] = {"Folders", "FolderIndex", "Messages", "MessageIndex", "FailedMessages",
                                 "FailedEmailMessages", "FailedCalendarMessages", "FailedContactMessages",
                                 "ViewFolderDetails", "ViewFolderAggregateDetails", "ViewMessageDetails",
                                 "ViewMessageAggregateDetails", "ViewCalendarDetails", "ViewCalendarAggregateDetails",
                                 "ViewContactDetails", "ViewContactAggregateDetails", "ViewMessageUserRollUp",
                                 "ViewMessageErrorRollUp"};
  // sqlite_master lists tables, indexes and views alike, so one query by name covers all of them;
  // the kind of object is not checked.
  for (const char* name : objects) {
    EXPECT_EQ(std::vector<std::string>{"1"},
              Rows(UserPath(), std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + name + "'"))
        << name;
  }
}

// Every new user file after the first built one is a copy of that one's
// empty schema: the same objects and settings, none of the rows any user
// wrote since, and a file that takes rows of its own.
TEST_F(MigrationUserDbTest, NewUserFilesAreEmptyCopiesOfTheFirstBuiltOne) {
  OpenUser();
  // Gives the first file a row, so that a copy taken from its current content instead of its empty
  // schema would show up in the counts below.
  AddFolder(u"store/Inbox", kFolderTypeMail);
  user_db_.Release();
  // Sorted by name, so the two lists can be compared whatever order the objects were created in.
  const std::string schema = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name";
  for (const char16_t* user : {u"bob@example.com", u"cy@example.com"}) {
    OpenUser(user);
    const std::string path = DbPath(Utf16ToUtf8(user));
    EXPECT_EQ(Rows(UserPath(), schema), Rows(path, schema));
    EXPECT_EQ(std::vector<std::string>{"0"}, Rows(path, "SELECT count(*) FROM Folders"));
    EXPECT_EQ((std::vector<std::string>{"1024", "wal", "ok"}),
              (std::vector<std::string>{Rows(path, "PRAGMA page_size")[0], Rows(path, "PRAGMA journal_mode")[0],
                                        Rows(path, "PRAGMA integrity_check")[0]}));
    // The copy numbers its folders from 1, although the first user's file has already given out
    // that id.
    EXPECT_EQ(1, AddFolder(u"store/Sent", kFolderTypeMail));
    user_db_.Release();
    EXPECT_EQ(std::vector<std::string>{"1|store/Sent|0"}, Rows(path, "SELECT * FROM Folders"));
  }
}

TEST_F(MigrationUserDbTest, FindsFoldersByNameAndAddsMissingOnes) {
  OpenUser();
  // Both start at values a miss must not leave behind, so the checks prove that the call resets
  // them.
  bool found = true;
  int32_t id = 7;
  ASSERT_EQ(S_OK, user_db_->GetFolderId(u"store/Inbox", &found, &id));
  EXPECT_FALSE(found);
  EXPECT_EQ(0, id);
  const int32_t inbox = AddFolder(u"store/Inbox", kFolderTypeMail);
  const int32_t calendar = AddFolder(u"store/Calendar", kFolderTypeCalendar);
  EXPECT_EQ(1, inbox);
  EXPECT_EQ(2, calendar);
  // Adding a known name hands back its id and makes no second row, which the listing of two rows
  // below confirms.
  EXPECT_EQ(inbox, AddFolder(u"store/Inbox", kFolderTypeMail));
  ASSERT_EQ(S_OK, user_db_->GetFolderId(u"store/Calendar", &found, &id));
  EXPECT_TRUE(found);
  EXPECT_EQ(calendar, id);
  EXPECT_EQ((std::vector<std::string>{"1|store/Inbox|0", "2|store/Calendar|1"}),
            Rows(UserPath(), "SELECT * FROM Folders ORDER BY 1"));
  EXPECT_EQ(E_INVALIDARG, user_db_->GetFolderId(u"", &found, &id));
  // No name was assigned to this record, and it is refused like the empty name above.
  UserDbFolderRecord unnamed;
  EXPECT_EQ(E_INVALIDARG, user_db_->AddAndGetFolderId(&unnamed, &found, &id));
}

TEST_F(MigrationUserDbTest, ItemsAreKeyedByRunFolderAndKey) {
  OpenUser();
  UserDbMessageRecord item;
  item.migration_id = 1;
  item.folder_id = 1;
  item.message_key = Key({0x00, 0xAB, 0x00});
  // The row made for a new item does not take this code: ErrorCode is NULL in all three rows at
  // the end.
  item.error_code = "ignored";
  bool found = false;
  int32_t run_id = 0;
  ASSERT_EQ(S_OK, user_db_->AddAndGetMessageRunId(&item, &found, &run_id));
  EXPECT_TRUE(found);
  EXPECT_EQ(1, run_id);
  // The same item in another run and in another folder has rows of its own.
  item.migration_id = 2;
  ASSERT_EQ(S_OK, user_db_->AddAndGetMessageRunId(&item, &found, &run_id));
  EXPECT_EQ(2, run_id);
  item.folder_id = 2;
  ASSERT_EQ(S_OK, user_db_->AddAndGetMessageRunId(&item, &found, &run_id));
  EXPECT_EQ(3, run_id);
  // Run 2, folder 2 and the same key now have a row, so the call returns its id 3 instead of
  // adding a fourth.
  ASSERT_EQ(S_OK, user_db_->AddAndGetMessageRunId(&item, &found, &run_id));
  EXPECT_EQ(3, run_id);
  // The stored key without its last zero byte. It must not match, so the comparison has to take in
  // the full length and not stop at or ignore trailing zeros.
  BinaryValue other = Key({0x00, 0xAB});
  ASSERT_EQ(S_OK, user_db_->GetMessageRunId(1, 1, &other, &found, &run_id));
  EXPECT_FALSE(found);
  EXPECT_EQ((std::vector<std::string>{"1|1|1|0|NULL", "2|2|1|0|NULL", "3|2|2|0|NULL"}),
            Rows(UserPath(), "SELECT MessageRunId, MigrationId, FolderId, MigrationStatus, ErrorCode FROM Messages"));
  EXPECT_EQ(E_INVALIDARG, user_db_->GetMessageRunId(1, 1, nullptr, &found, &run_id));
}

// A folder's uploaded items are read at once, the same ones the lookup of
// a single item finds: status 2 of any run, in that folder alone, keys with
// zero bytes kept whole.
TEST_F(MigrationUserDbTest, AFoldersUploadedKeysAreTheOnesTheItemLookupFinds) {
  OpenUser();
  struct Row {
    int32_t run;
    int32_t folder;
    BinaryValue key;
    int32_t status;
  };
  // Key 3 is the telling one: it failed in run 2 and was uploaded in run 3, so it counts as
  // uploaded. Folder 1 therefore yields keys 00 01, 00 02 and 03, while 04 is unfinished and 05
  // belongs to folder 2.
  const std::vector<Row> rows = {
      {1, 1, Key({0x00, 0x01}), 2},  // uploaded by the first run
      {2, 1, Key({0x00, 0x02}), 2},  // uploaded by the second
      {2, 1, Key({0x03}), 3},        // failed
      {2, 1, Key({0x04}), 1},        // still being processed
      {2, 2, Key({0x05}), 2},        // uploaded, in the other folder
      {3, 1, Key({0x03}), 2},        // the failed one, uploaded by a later run
  };
  for (const Row& row : rows) {
    UserDbMessageRecord item;
    item.migration_id = row.run;
    item.folder_id = row.folder;
    item.message_key = row.key;
    item.migration_status = row.status;
    ASSERT_EQ(S_OK, user_db_->AddMessage(&item));
  }
  // Builds the string from pointer and size; taken as a C string, the key 00 01 would end before
  // its first byte.
  const auto as_bytes = [](const BinaryValue& key) {
    return std::string(reinterpret_cast<const char*>(key.data()), key.size());
  };
  // The preset entry must be gone afterwards: the call replaces the set and does not add to it.
  std::unordered_set<std::string> keys = {"stale"};
  ASSERT_EQ(S_OK, user_db_->GetMigratedMessageKeys(1, &keys));
  EXPECT_EQ((std::unordered_set<std::string>{as_bytes(Key({0x00, 0x01})), as_bytes(Key({0x00, 0x02})),
                                              as_bytes(Key({0x03}))}),
            keys);
  // Each key is looked up in folder 1, including key 05, which was uploaded only in folder 2 and
  // so must come back as not migrated. The lookup takes no run id, so both rows with key 03 give
  // true.
  for (const Row& row : rows) {
    bool migrated = false;
    ASSERT_EQ(S_OK, user_db_->IsMessageMigrated(1, row.key, &migrated));
    EXPECT_EQ(migrated, keys.count(as_bytes(row.key)) != 0);
  }
  ASSERT_EQ(S_OK, user_db_->GetMigratedMessageKeys(2, &keys));
  EXPECT_EQ(std::unordered_set<std::string>{as_bytes(Key({0x05}))}, keys);
  // A folder without items is no error; it empties the set, which still held the key of folder 2.
  ASSERT_EQ(S_OK, user_db_->GetMigratedMessageKeys(3, &keys));
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(E_INVALIDARG, user_db_->GetMigratedMessageKeys(1, nullptr));
}

TEST_F(MigrationUserDbTest, AnInsertHandsOutItsRowIdAndAStatusChangeFindsTheRowByIt) {
  OpenUser();
  const BinaryValue keys[] = {Key({1}), Key({2}), Key({3}), Key({4})};
  std::vector<int32_t> ids;
  for (int i = 0; i < 3; ++i) {
    UserDbMessageRecord item;
    item.migration_id = 5;
    item.folder_id = 1;
    item.message_key = keys[i];
    ASSERT_EQ(S_OK, user_db_->AddMessage(&item));
    // AddMessage writes the new row's id back into the record.
    ids.push_back(item.message_run_id);
  }
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), ids);
  // Ids are never given twice: the next row after a deleted last one is 4.
  user_db_.Release();
  // Removes the row with the highest id. A plain SQLite rowid would be the largest one left plus
  // one, which is 3 again; the expected 4 shows that used ids are remembered, even after the file
  // is closed and reopened.
  ExecOn(UserPath(), "DELETE FROM Messages WHERE MessageRunId = 3");
  OpenUser();
  UserDbMessageRecord fourth;
  fourth.migration_id = 5;
  fourth.folder_id = 1;
  fourth.message_key = keys[3];
  ASSERT_EQ(S_OK, user_db_->AddMessage(&fourth));
  EXPECT_EQ(4, fourth.message_run_id);
  BinaryValue key = keys[3];
  bool found = false;
  int32_t looked_up = 0;
  ASSERT_EQ(S_OK, user_db_->GetMessageRunId(5, 1, &key, &found, &looked_up));
  EXPECT_EQ(4, looked_up);

  struct Case {
    int32_t run_id;
    int key;
    const char* code;
  };
  // By id (the key must match the row too), a mismatched id, and by key.
  const Case cases[] = {{4, 3, "by-id"}, {1, 1, "mismatch"}, {0, 1, "by-key"}};
  for (const Case& c : cases) {
    UserDbMessageRecord change;
    change.message_run_id = c.run_id;
    change.migration_id = 5;
    change.folder_id = 1;
    change.message_key = keys[c.key];
    change.migration_status = kItemStatusUploaded;
    change.error_code = c.code;
    ASSERT_EQ(S_OK, user_db_->SetMigrationStatusForMessage(&change)) << c.code;
  }
  EXPECT_EQ((std::vector<std::string>{"1|0|NULL", "2|2|by-key", "4|2|by-id"}),
            Rows(UserPath(), "SELECT MessageRunId, MigrationStatus, ErrorCode FROM Messages ORDER BY 1"));
}

TEST_F(MigrationUserDbTest, AStatusChangeWithAnEmptyCodeLeavesAnEmptyText) {
  OpenUser();
  UserDbMessageRecord item;
  item.migration_id = 4;
  item.folder_id = 9;
  item.message_key = Key({1, 2, 3});
  ASSERT_EQ(S_OK, user_db_->AddMessage(&item));
  // The insert leaves ErrorCode NULL although the record's code is an empty string; only the
  // status change writes it.
  EXPECT_EQ(std::vector<std::string>{"1"}, Rows(UserPath(), "SELECT count(*) FROM Messages WHERE ErrorCode IS NULL"));
  item.migration_status = kItemStatusUploaded;
  ASSERT_EQ(S_OK, user_db_->SetMigrationStatusForMessage(&item));
  // typeof tells the stored empty text from a NULL.
  EXPECT_EQ(std::vector<std::string>{"2|text|"},
            Rows(UserPath(), "SELECT MigrationStatus, typeof(ErrorCode), ErrorCode FROM Messages"));
}

TEST_F(MigrationUserDbTest, ALaterFailureOfAnItemReplacesItsFailureRows) {
  OpenUser();
  // Both passes use id 5, so the second has to replace the rows of the first. No item with that id
  // is in Messages, and the failure rows are accepted all the same.
  for (const char16_t* description : {u"first", u"second"}) {
    UserDbFailedMessageRecord failure;
    failure.message_run_id = 5;
    failure.failure_time = 1700000000;
    ASSERT_EQ(S_OK, failure.error_description.Assign(description));
    ASSERT_EQ(S_OK, user_db_->AddFailedMessage(&failure));
    UserDbFailedEmailRecord mail;
    mail.message_run_id = 5;
    ASSERT_EQ(S_OK, mail.subject.Assign(description));
    // A time of -1 is stored as it is, not turned into NULL.
    mail.sent_time = -1;
    ASSERT_EQ(S_OK, user_db_->AddFailedEmailMessage(&mail));
  }
  // One row is left, with the second description; the two text columns that were not set are NULL.
  EXPECT_EQ(std::vector<std::string>{"5|1700000000|second|NULL|NULL"}, Rows(UserPath(), "SELECT * FROM FailedMessages"));
  EXPECT_EQ(std::vector<std::string>{"5|NULL|NULL|second|-1"}, Rows(UserPath(), "SELECT * FROM FailedEmailMessages"));

  UserDbFailedCalendarRecord event;
  event.message_run_id = 6;
  event.organizer = "org@example.com";
  ASSERT_EQ(S_OK, user_db_->AddFailedCalendarMessage(&event));
  UserDbFailedContactRecord contact;
  contact.message_run_id = 7;
  ASSERT_EQ(S_OK, contact.full_name.Assign(u"Ann Example"));
  contact.email_address = "ann@example.com";
  ASSERT_EQ(S_OK, user_db_->AddFailedContactsMessage(&contact));
  // Only the id and the organizer were set. The other columns show what an untouched record
  // stores: an empty text, a NULL and -1 for both numbers.
  EXPECT_EQ(std::vector<std::string>{"6|org@example.com||NULL|-1|-1"},
            Rows(UserPath(), "SELECT * FROM FailedCalendarMessages"));
  EXPECT_EQ(std::vector<std::string>{"7|Ann Example|ann@example.com"},
            Rows(UserPath(), "SELECT * FROM FailedContactMessages"));
  EXPECT_EQ(E_INVALIDARG, user_db_->AddFailedMessage(nullptr));
}

TEST_F(MigrationUserDbTest, ListingInATransactionCanBeRolledBack) {
  OpenUser();
  ASSERT_EQ(S_OK, user_db_->StartTxn());
  UserDbMessageRecord item;
  item.message_key = Key({9});
  ASSERT_EQ(S_OK, user_db_->AddMessage(&item));
  ASSERT_EQ(S_OK, user_db_->RollbackTxn());
  EXPECT_EQ(std::vector<std::string>{"0"}, Rows(UserPath(), "SELECT count(*) FROM Messages"));
  ASSERT_EQ(S_OK, user_db_->StartTxn());
  // The same record is used again, though the rolled-back insert had already filled in its id; the
  // second insert still succeeds and leaves exactly one row.
  ASSERT_EQ(S_OK, user_db_->AddMessage(&item));
  ASSERT_EQ(S_OK, user_db_->CommitTxn());
  EXPECT_EQ(std::vector<std::string>{"1"}, Rows(UserPath(), "SELECT count(*) FROM Messages"));
}

TEST_F(MigrationUserDbTest, RebuildsAFileThatLacksAnyOfTheSixTables) {
  const char* const tables[] = {"Folders", "Messages", "FailedMessages", "FailedEmailMessages",
                                "FailedCalendarMessages", "FailedContactMessages"};
  for (const char* table : tables) {
    OpenUser();
    // This row is the marker. Adding back just the missing table would keep it, so a count of 0
    // after reopening shows that the whole file was made anew. When Folders itself is dropped, the
    // count alone cannot tell the two apart.
    AddFolder(u"store/Inbox", kFolderTypeMail);
    // The database is closed before the table is dropped from outside, and the file is checked for
    // missing tables on the next open.
    user_db_.Release();
    ExecOn(UserPath(), (std::string("DROP TABLE ") + table).c_str());
    OpenUser();
    EXPECT_EQ(std::vector<std::string>{"0"}, Rows(UserPath(), "SELECT count(*) FROM Folders")) << table;
    EXPECT_EQ(std::vector<std::string>{"1"},
              Rows(UserPath(), std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + table + "'"));
    user_db_.Release();
  }
}

TEST_F(MigrationUserDbTest, AUserNameWithAColonGetsABlankInItsFileName) {
  OpenUser(u"dom:ann");
  // The blanked name is marked so that "dom/ann" keeps a file of its own.
  int marked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(DbPath("."))) {
    const std::string name = entry.path().filename().string();
    // The blanked name and its dash take 8 characters and the mark another 8, which makes 16. The
    // exact length also leaves out side files such as the log, whose names are longer.
    if (name.rfind("dom ann-", 0) == 0 && name.size() == 16) ++marked;
  }
  EXPECT_EQ(1, marked);
  EXPECT_EQ(E_INVALIDARG, MigrationUserDbImpl::CreateInstance(folder_.get(), u"", user_db_.Receive()));
  EXPECT_EQ(E_INVALIDARG, MigrationUserDbImpl::CreateInstance(u"", u"ann", user_db_.Receive()));
}

TEST_F(MigrationUserDbTest, TheNoOpFormFindsEverythingAndWritesNothing) {
  // With this flag off the factory hands out the no-op form. OpenUser would not do here, as it
  // creates the real implementation directly.
  FLAGS_enable_error_reports = false;
  ASSERT_EQ(S_OK, CreateMigrationUserDb(folder_.get(), u"ann@example.com", user_db_.Receive()));
  bool found = false;
  int32_t id = 0;
  EXPECT_EQ(S_OK, user_db_->GetFolderId(u"store/Inbox", &found, &id));
  EXPECT_TRUE(found);
  EXPECT_EQ(1, id);
  BinaryValue key = Key({1});
  // Reset, so that the values left by the folder lookup cannot pass for the answer of the next
  // call.
  found = false;
  id = 0;
  EXPECT_EQ(S_OK, user_db_->GetMessageRunId(1, 1, &key, &found, &id));
  EXPECT_TRUE(found);
  EXPECT_EQ(1, id);
  UserDbMessageRecord item;
  // The record has neither key nor ids, and both writing calls still report success.
  EXPECT_EQ(S_OK, user_db_->AddMessage(&item));
  EXPECT_EQ(S_OK, user_db_->SetMigrationStatusForMessage(&item));
  std::unordered_set<std::string> keys = {"stale"};
  EXPECT_EQ(S_OK, user_db_->GetMigratedMessageKeys(1, &keys));
  // Unlike the single lookups, which find everything under id 1, the list of uploaded keys comes
  // back empty.
  EXPECT_TRUE(keys.empty());
  EXPECT_FALSE(std::filesystem::exists(UserPath()));
}

}  // namespace
