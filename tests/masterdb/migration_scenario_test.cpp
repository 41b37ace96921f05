// One user's run from start to end: the run and the user in the master
// database, the upload recorded by the listener, the roll-up of the user's
// counts and the full status update.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_source.h"
#include "masterdb_fixture.h"
#include "migration_db/db_objects/user_aggregation_task.h"
#include "migration_db/master_migration_db.h"
#include "migration/engine/migration_db_listener.h"
#include "migration_db/migration_user_db.h"

namespace {

// The tests spell this address out again in DbPath calls and in the expected rows, so a change
// here has to be made there too.
constexpr char16_t kUser[] = u"ann@example.com";
// Upload reports this code for temporary failures and kPermanent for permanent ones. As lower-case
// text 0x8004106b sorts before 0x80041196, the order in which the expected error lists name them.
constexpr HRESULT kServerError = MakeHresult(0x80041196);
constexpr HRESULT kPermanent = MakeHresult(0x8004106B);

// Holds one run with one user in the master database, plus that user's own database. The tests
// fill the user database through the listener, roll it up with UserAggregationTask and pass the
// result to the master database.
class MigrationScenarioTest : public MasterDbTest {
 protected:
  // The base set-up comes first because folder_ is used below. The run must exist before its user,
  // and the user before a status can be set. A failed ASSERT here keeps the test body from
  // running.
  void SetUp() override {
    MasterDbTest::SetUp();
    ASSERT_EQ(S_OK, MasterMigrationDbImpl::CreateInstance(master_.Receive()));
    // The number is the time in the run's name as Unix seconds: 1772600767 is 2026-03-04 05:06:07
    // UTC. The run gets id 1, which the expected rows and the hand-written SQL rely on.
    ASSERT_EQ(S_OK, master_->AddMigration(u"2026-03-04-05-06-07-p100", 1772600767, &run_));
    ASSERT_EQ(S_OK, master_->AddMigrationUser(run_, kUser));
    // There is no roll-up yet, so no counts are passed; this leaves the user in the running state
    // that a refused update must later preserve.
    ASSERT_EQ(S_OK, master_->UpdateMigrationUserStatus(run_, kUser, kUserStatusMigrationRunning, nullptr));
    ASSERT_EQ(S_OK, MigrationUserDbImpl::CreateInstance(folder_.get(), kUser, user_db_.Receive()));
  }

  // Drives the listener through one folder: successes, then temporary and
  // permanent failures (the item type follows the folder).
  void Upload(MigrationDbListener* listener, IMigrationFolder* folder, int32_t type, int successes, int temporary,
              int permanent) {
    // ASSERT macros return from the enclosing function, so the helpers that use them return void.
    ASSERT_EQ(S_OK, listener->FolderUploadStarting(folder, type));
    // The index alone decides the outcome. With 5 successes, 3 temporary and 2 permanent failures,
    // items 0 to 4 succeed, 5 to 7 fail for now and 8 and 9 fail for good.
    for (int i = 0; i < successes + temporary + permanent; ++i) {
      // The key is the type and the index, one byte each, so it is unique within a folder for up
      // to 256 items. The first items of Inbox and Sent Items share the key {0, 0}, yet both count
      // in the mail total: the folder tells them apart.
      RefPtr<FakeMessage> item(new FakeMessage({static_cast<BYTE>(type), static_cast<BYTE>(i)}, type));
      // The start has to be reported before the outcome, because MessageUploadSuccess takes no
      // item and can only refer to the one started last.
      ASSERT_EQ(S_OK, listener->MessageProcessingStarted(item.get()));
      if (i < successes) {
        ASSERT_EQ(S_OK, listener->MessageUploadSuccess());
      } else {
        const bool is_permanent = i >= successes + temporary;
        ASSERT_EQ(S_OK, listener->MessageMigrationFailed(item.get(), is_permanent ? kPermanent : kServerError,
                                                         is_permanent, u"failed", nullptr, nullptr));
      }
    }
  }

  // Gives the figures the tests expect. Mail: 10 in Inbox, 1 in Sent Items and 1 only listed make
  // 12, with 6 successes, 3 temporary and 2 permanent failures. Calendar: 5 with 1 permanent
  // failure. Contacts: 3 with 1 temporary failure. By code that is 2 + 1 = 3 permanent and 3 + 1 =
  // 4 temporary errors.
  void UploadEverything() {
    RefPtr<FakeStore> store(new FakeStore());
    RefPtr<FakeFolder> inbox(new FakeFolder());
    RefPtr<FakeFolder> sent(new FakeFolder());
    RefPtr<FakeFolder> calendar(new FakeFolder());
    RefPtr<FakeFolder> contacts(new FakeFolder());
    // The store finds a path by the folder's raw pointer, so the folders must outlive their use by
    // the listener; the local RefPtr variables hold them until the function ends.
    store->paths[inbox.get()] = u"Inbox";
    store->paths[sent.get()] = u"Sent Items";
    store->paths[calendar.get()] = u"Calendar";
    store->paths[contacts.get()] = u"Contacts";
    RefPtr<MigrationDbListener> listener;
    ASSERT_EQ(S_OK, MigrationDbListener::CreateInstance(run_, u"Mailbox", store.get(), user_db_.get(),
                                                        listener.Receive()));
    // The numbers are the item type, then successes, temporary failures and permanent failures.
    // Inbox goes first, and the extra record below counts on a mail folder having id 1.
    Upload(listener.get(), inbox.get(), 0, 5, 3, 2);
    Upload(listener.get(), sent.get(), 0, 1, 0, 0);
    Upload(listener.get(), calendar.get(), 1, 4, 0, 1);
    Upload(listener.get(), contacts.get(), 2, 2, 1, 0);
    // One more mail item listed but never processed counts in the total only.
    UserDbMessageRecord listed;
    listed.migration_id = run_;
    listed.folder_id = 1;
    // A one-byte key cannot equal any of the two-byte keys made by Upload, so this adds a row
    // instead of meeting an existing one.
    const BYTE key[] = {0xEE};
    listed.message_key = BinaryValue(key, 1);
    ASSERT_EQ(S_OK, user_db_->AddMessage(&listed));
  }

  // The query has no WHERE clause, so callers get a single string only while the run's one user is
  // the sole row. Columns are joined by '|', in the order selected.
  std::vector<std::string> UserRow() {
    return Rows(MasterPath(),
                "SELECT MigrationStatus, ErrorCode, EmailTotalCount, EmailSuccessCount, EmailFailCount, "
                "EmailFailPermanent, CalTotalCount, CalSuccessCount, CalFailCount, CalFailPermanent, "
                "ContactTotalCount, ContactSuccessCount, ContactFailCount, ContactFailPermanent FROM MigrationUsers");
  }

  RefPtr<IMigrationMasterDb> master_;
  RefPtr<IMigrationUserDb> user_db_;
  int32_t run_ = 0;
};

TEST_F(MigrationScenarioTest, TheRunEndsWithTheUsersTotalsAndErrorsInTheMasterDatabase) {
  UploadEverything();
  UserAggregationTask counts(run_, kUser);
  // DoWork finds the user's database by the address and reads only the items of the given run; the
  // results stay in the task for the update below.
  ASSERT_EQ(S_OK, counts.DoWork());
  EXPECT_EQ(12, counts.email().total);
  EXPECT_EQ(6, counts.email().success);
  EXPECT_EQ(3, counts.email().temporary_failures);
  EXPECT_EQ(2, counts.email().permanent_failures);
  EXPECT_EQ(5, counts.calendar().total);
  EXPECT_EQ(1, counts.calendar().permanent_failures);
  EXPECT_EQ(3, counts.contacts().total);
  EXPECT_EQ(1, counts.contacts().temporary_failures);
  // One entry per distinct code, adding up all item types: the 3 permanent errors are 2 mails and
  // 1 calendar event, the 4 temporary ones 3 mails and 1 contact.
  ASSERT_EQ(2u, counts.errors().size());
  EXPECT_EQ(u"0x8004106b", counts.errors()[0].error_code);
  EXPECT_EQ(3, counts.errors()[0].count);
  EXPECT_EQ(u"0x80041196", counts.errors()[1].error_code);
  EXPECT_EQ(4, counts.errors()[1].count);

  // The code passed here is the user's own result and differs from both item codes. It goes into
  // the user's row, while the item errors in counts become rows of MigrationUserErrors.
  ASSERT_EQ(S_OK, master_->UpdateMigrationUserStatus(run_, kUser, kUserStatusMigrationFailed,
                                                     MakeHresult(0x80BE0005), &counts));
  // Fail counts hold temporary plus permanent failures.
  EXPECT_EQ(std::vector<std::string>{"6|0x80be0005|12|6|5|2|5|4|1|1|3|2|1|0"}, UserRow());
  EXPECT_EQ((std::vector<std::string>{"1|0x8004106b|ann@example.com|3", "1|0x80041196|ann@example.com|4"}),
            Rows(MasterPath(), "SELECT * FROM MigrationUserErrors ORDER BY ErrorCode"));

  // The reports' views of the master database agree.
  EXPECT_EQ(std::vector<std::string>{"1|1|1|12|5|6|5|1|4|3|1|2"},
            Rows(MasterPath(),
                 "SELECT MigrationId, TotalUsers, FailedUsers, TotalMails, FailedMails, MigratedMails, "
                 "TotalCalendarEvents, FailedCalendarEvents, MigratedCalendarEvents, TotalContacts, FailedContacts, "
                 "MigratedContacts FROM ViewRunDetails"));
  EXPECT_EQ((std::vector<std::string>{"0x8004106b|1|3", "0x80041196|1|4"}),
            Rows(MasterPath(), "SELECT ErrorCode, UsersAffected, MessagesAffected FROM ViewErrorDetails ORDER BY 1"));
  // Unlike the table, this view keeps the two kinds of failure apart: of the 5 failed mails, 3 are
  // temporary and 2 permanent. Not processed is what remains, 12 - 6 - 5 = 1, the mail that was
  // only listed.
  EXPECT_EQ(std::vector<std::string>{"ann@example.com|6|0x80be0005|6|3|2|1|4|0|1|0|2|1|0|0"},
            Rows(MasterPath(),
                 "SELECT Username, MigrationStatus, ErrorCode, EmailMigrated, EmailFailed, EmailFailedPermanently, "
                 "EmailNotProcessed, CalMigrated, CalFailed, CalFailedPermanently, CalNotProcessed, ContactMigrated, "
                 "ContactFailed, ContactFailedPermanently, ContactNotProcessed FROM ViewUserDetails"));
  // The 8 is 3 + 4 item errors plus 1 for the failed user. The run itself has no failure code in
  // this test, so it adds nothing.
  EXPECT_EQ(std::vector<std::string>{"1|8"}, Rows(MasterPath(), "SELECT * FROM ViewErrorCount"));
}

// What the reports read of each view: the columns in order, each of the kind
// its row class reads ('i' integer or NULL, 't' text or NULL), and the
// columns that the reports filter on.
struct ViewShape {
  const char* view;
  // True means the view is read from the master database, false from the user's own database.
  bool master;
  // One letter for each column, in the order SELECT * gives them, so its length is also the
  // expected number of columns.
  const char* kinds;
  std::vector<std::string> filters;
};

TEST_F(MigrationScenarioTest, EveryReportViewDeliversTheColumnsTheReportsRead) {
  UploadEverything();
  UserAggregationTask counts(run_, kUser);
  ASSERT_EQ(S_OK, counts.DoWork());
  // The failure codes of the user and of the run are needed because ViewErrorUserDetails and
  // ViewErrorRunDetails list failures only, and an empty view would fail the check below.
  ASSERT_EQ(S_OK, master_->UpdateMigrationUserStatus(run_, kUser, kUserStatusMigrationFailed, E_FAIL, &counts));
  ASSERT_EQ(S_OK, master_->SetMigrationStatus(run_, MakeHresult(0x80040113)));
  // Start 100 and end 108 give the 8 seconds of mail time checked at the end of the test.
  ASSERT_EQ(S_OK, master_->SetEmailMigrationStartTime(run_, kUser, 100));
  ASSERT_EQ(S_OK, master_->SetEmailMigrationEndTime(run_, kUser, 108));

  // Adding, removing or reordering a view's columns needs a matching change here. The aggregate
  // views are not filtered by MigrationId, as they cover all runs.
  const ViewShape shapes[] = {
      {"ViewRunDetails", true, "ittiiiiiiiiiiii", {"MigrationId"}},
      {"ViewRunAggregate", true, "ittiiiiiiiiiiii", {}},
      {"ViewErrorCount", true, "ii", {"MigrationId"}},
      {"ViewErrorCountAggregate", true, "ii", {}},
      {"ViewUserDetails", true, "tiitiiiiiiiiiiiii", {"MigrationId", "Username"}},
      {"ViewUserAggregateDetails", true, "tiitiiiiiiiiiiiii", {"Username"}},
      {"ViewErrorDetails", true, "itttiii", {"MigrationId", "ErrorCode"}},
      {"ViewErrorAggregateDetails", true, "itttiii", {"ErrorCode"}},
      {"ViewErrorUserDetails", true, "itttiii", {"MigrationId"}},
      {"ViewErrorRunDetails", true, "itttiii", {"MigrationId"}},
      {"ViewFolderDetails", false, "iitiiiiii", {"MigrationId", "FolderId"}},
      {"ViewFolderAggregateDetails", false, "iitiiiiii", {"FolderId"}},
      {"ViewMessageDetails", false, "iiittttttti", {"MigrationId", "FolderId", "MessageRunId"}},
      {"ViewMessageAggregateDetails", false, "iiittttttti", {"FolderId", "MessageRunId"}},
      {"ViewCalendarDetails", false, "iiitttttttii", {"MigrationId", "FolderId", "MessageRunId"}},
      {"ViewCalendarAggregateDetails", false, "iiitttttttii", {"FolderId", "MessageRunId"}},
      {"ViewContactDetails", false, "iiitttttt", {"MigrationId", "FolderId", "MessageRunId"}},
      {"ViewContactAggregateDetails", false, "iiitttttt", {"FolderId", "MessageRunId"}},
      {"ViewMessageUserRollUp", false, "iiiiiiiiiiiii", {"MigrationId"}},
      {"ViewMessageErrorRollUp", false, "iti", {"MigrationId"}},
  };
  for (const ViewShape& shape : shapes) {
    const std::string path = shape.master ? MasterPath() : DbPath("ann@example.com");
    const std::string select = std::string("SELECT * FROM ") + shape.view;
    const std::vector<std::string> names = ColumnNames(path, select);
    const std::string kinds = shape.kinds;
    // This must stop the test on a mismatch, because the loops below use one index for both names
    // and kinds.
    ASSERT_EQ(kinds.size(), names.size()) << shape.view;
    for (const std::string& filter : shape.filters) {
      EXPECT_NE(names.end(), std::find(names.begin(), names.end(), filter)) << shape.view << " lacks " << filter;
    }
    // Every row holds integers (or NULL) and texts (or NULL) where the reports
    // expect them.
    std::string types = "SELECT ";
    // Builds one expression that yields a letter per column from SQLite's typeof: i, t, n, r or b
    // for integer, text, null, real and blob. A ViewErrorCount row of two integers comes back as
    // "ii".
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) types += " || ";
      types += std::string("substr(typeof(\"") + names[i] + "\"), 1, 1)";
    }
    types += " FROM " + std::string(shape.view);
    const std::vector<std::string> rows = Rows(path, types);
    // Without a row the loop below would check nothing and the view would pass unread.
    EXPECT_FALSE(rows.empty()) << shape.view;
    for (const std::string& row : rows) {
      ASSERT_EQ(names.size(), row.size()) << shape.view << ": " << row;
      for (size_t i = 0; i < row.size(); ++i) {
        // NULL is accepted in every column; a real or a blob matches no kind and fails.
        EXPECT_TRUE(row[i] == 'n' || row[i] == kinds[i]) << shape.view << " column " << names[i] << " is " << row;
      }
    }
  }
  EXPECT_EQ(std::vector<std::string>{"8"}, Rows(MasterPath(), "SELECT MailMigrationSeconds FROM ViewRunDetails"));
}

TEST_F(MigrationScenarioTest, AFailingErrorRowLeavesTheUsersRowAsItWas) {
  UploadEverything();
  UserAggregationTask counts(run_, kUser);
  ASSERT_EQ(S_OK, counts.DoWork());
  // The second error row is refused after the first was written.
  ExecOn(MasterPath(),
         "CREATE TRIGGER RefuseError BEFORE INSERT ON MigrationUserErrors WHEN NEW.ErrorCode = '0x80041196' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Taken after the roll-up but before the update, so it shows the running status and the counts
  // as SetUp left them.
  const std::vector<std::string> before = UserRow();
  // RAISE(ABORT) undoes only the statement that fired the trigger. That the user's row is
  // unchanged and no error row remains shows that the whole update runs in one transaction.
  EXPECT_TRUE(FAILED(master_->UpdateMigrationUserStatus(run_, kUser, kUserStatusMigrationSucceeded, &counts)));
  EXPECT_EQ(before, UserRow());
  EXPECT_EQ(std::vector<std::string>{"0"}, Rows(MasterPath(), "SELECT count(*) FROM MigrationUserErrors"));

  // Once the refusal is gone the same update goes through whole.
  ExecOn(MasterPath(), "DROP TRIGGER RefuseError");
  // The failed update left counts intact, so it can be passed again without another roll-up.
  ASSERT_EQ(S_OK, master_->UpdateMigrationUserStatus(run_, kUser, kUserStatusMigrationSucceeded, &counts));
  EXPECT_EQ(std::vector<std::string>{"2"}, Rows(MasterPath(), "SELECT count(*) FROM MigrationUserErrors"));
  // The overload without a code stores success as 0x00000000, not as NULL.
  EXPECT_EQ(std::vector<std::string>{"5|0x00000000"},
            Rows(MasterPath(), "SELECT MigrationStatus, ErrorCode FROM MigrationUsers"));
}

TEST_F(MigrationScenarioTest, AUserWithoutItemsInTheRunKeepsZeroCounts) {
  UploadEverything();
  // The user's database exists but has no items of this run. That is a success with zero counts,
  // unlike a missing database, which is an error.
  UserAggregationTask counts(run_ + 1, kUser);
  ASSERT_EQ(S_OK, counts.DoWork());
  EXPECT_EQ(0, counts.email().total);
  EXPECT_EQ(0, counts.calendar().success);
  EXPECT_EQ(0, counts.contacts().permanent_failures);
  EXPECT_TRUE(counts.errors().empty());

  // Items whose folder is unknown give no roll-up row, but their errors count.
  ExecOn(DbPath("ann@example.com"),
         "INSERT INTO Messages (MigrationId, FolderId, MessageKey, MigrationStatus, ErrorCode) "
         "VALUES (2, 99, x'01', 4, '0x80004005')");
  // The inserted message belongs to run 2 and names folder 99, which does not exist. Without a
  // folder its item type is unknown, so the mail total stays 0 while its code is still listed.
  UserAggregationTask orphan(2, kUser);
  ASSERT_EQ(S_OK, orphan.DoWork());
  EXPECT_EQ(0, orphan.email().total);
  ASSERT_EQ(1u, orphan.errors().size());
  EXPECT_EQ(u"0x80004005", orphan.errors()[0].error_code);
}

TEST_F(MigrationScenarioTest, AFailingReadFailsTheRollUp) {
  UploadEverything();
  // A step that fails at run time, and a column of the wrong type.
  const char* const broken[] = {
      "CREATE VIEW ViewMessageUserRollUp AS SELECT 1 AS MigrationId, abs(-9223372036854775808) AS EmailTotal",
      "CREATE VIEW ViewMessageUserRollUp AS SELECT 1 AS MigrationId, 'many' AS EmailTotal",
  };
  // Both views carry MigrationId 1, so the run's filter selects their row. The first compiles but
  // overflows in abs() when the row is read, since the smallest 64-bit integer has no positive
  // counterpart; the second gives text where a number is expected.
  for (const char* view : broken) {
    // The name must be free before CREATE VIEW; in the second round this drops the broken view of
    // the first.
    ExecOn(DbPath("ann@example.com"), "DROP VIEW ViewMessageUserRollUp");
    ExecOn(DbPath("ann@example.com"), view);
    UserAggregationTask counts(run_, kUser);
    EXPECT_TRUE(FAILED(counts.DoWork())) << view;
    EXPECT_EQ(0, counts.email().total);
  }
  ExecOn(DbPath("ann@example.com"), "DROP VIEW ViewMessageErrorRollUp");
  ExecOn(DbPath("ann@example.com"),
         "CREATE VIEW ViewMessageErrorRollUp AS SELECT 1 AS MigrationId, 'x' AS ErrorCode, "
         "abs(-9223372036854775808) AS NumOccurances");
  UserAggregationTask counts(run_, kUser);
  // Both loaders need an open connection and fail without one. DoWork normally takes care of that;
  // calling the steps singly makes the order matter.
  EXPECT_TRUE(FAILED(counts.LoadErrorData()));
  EXPECT_EQ(HR_INVALID_STATE, counts.LoadMessageData());
  ASSERT_EQ(S_OK, counts.OpenConnection());
  // With the connection open the same call reaches the view, and the overflow comes back as the
  // database error code. No half-read entry is left in the list.
  EXPECT_EQ(MakeHresult(0x80BE0001), counts.LoadErrorData());
  EXPECT_TRUE(counts.errors().empty());
}

// The run is valid, but no database was ever made for this address. The roll-up reports that
// instead of giving zero counts.
TEST_F(MigrationScenarioTest, AUserWithoutADatabaseCannotBeRolledUp) {
  UserAggregationTask counts(run_, u"nobody@example.com");
  EXPECT_EQ(HR_FILE_NOT_FOUND, counts.DoWork());
}

}  // namespace
