// The trace lines that tell an administrator what the database layer did.
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_source.h"
#include "masterdb_fixture.h"
#include "migration_db/db_objects/db_connection.h"
#include "migration_db/db_objects/user_aggregation_task.h"
#include "migration_db/master_migration_db.h"
#include "migration_db/migration_db.h"
#include "migration/engine/migration_db_listener.h"
#include "migration_db/migration_user_db.h"
#include "platform/code_page.h"
#include "support/trace_capture.h"

namespace {

// Opens master and user databases while the trace goes to a file, then counts the captured lines
// that hold a given text. SetUp starts the capture first and only then asks for the database
// folder, because that folder moves with the log; the tests open their databases in folder_ after
// that. TearDown stops the capture before the base class cleans up. Counts cover everything traced
// since SetUp, so a later expectation in a test includes the lines of its earlier steps.
class TraceLinesTest : public MasterDbTest {
 protected:
  void SetUp() override {
    MasterDbTest::SetUp();
    ASSERT_TRUE(capture_.Start(temp_.File("trace")));
    // The log folder moved with the capture, and the databases with it.
    ASSERT_EQ(S_OK, MigrationDb::GetMigrationDbPath(folder_.Receive()));
    folder_utf8_ = Utf16ToUtf8(folder_.get());
  }
  void TearDown() override {
    capture_.Stop();
    MasterDbTest::TearDown();
  }

  size_t Count(const std::string& text) const { return capture_.LinesWith(text).size(); }

  TraceCapture capture_;
};

constexpr char kNotLoading[] =
    "Not loading SQL files, because --reporting_load_sql is disabled and the views already exist.";

TEST_F(TraceLinesTest, EverySkippedViewFileIsTracedOnce) {
  RefPtr<IMigrationMasterDb> master;
  ASSERT_EQ(S_OK, MasterMigrationDbImpl::CreateInstance(master.Receive()));
  RefPtr<IMigrationUserDb> user;
  ASSERT_EQ(S_OK, MigrationUserDbImpl::CreateInstance(folder_.get(), u"ann", user.Receive()));
  EXPECT_EQ(0u, Count(kNotLoading));

  // Opened again: the validation's and the three view files of the master
  // database, and the two of the user's.
  master.Release();
  ASSERT_EQ(S_OK, MasterMigrationDbImpl::CreateInstance(master.Receive()));
  EXPECT_EQ(4u, Count(kNotLoading));
  user.Release();
  ASSERT_EQ(S_OK, MigrationUserDbImpl::CreateInstance(folder_.get(), u"ann", user.Receive()));
  // The counts add up: 4 lines from reopening the master database and 2 from the user's.
  EXPECT_EQ(6u, Count(kNotLoading));

  const bool saved = FLAGS_reporting_load_sql;
  // With loading forced, reopening the user database skips no file, so the count stays at 6 and
  // the views are dropped to be made again.
  FLAGS_reporting_load_sql = true;
  user.Release();
  ASSERT_EQ(S_OK, MigrationUserDbImpl::CreateInstance(folder_.get(), u"ann", user.Receive()));
  FLAGS_reporting_load_sql = saved;
  EXPECT_EQ(6u, Count(kNotLoading));
  EXPECT_LE(1u, Count("Executing query: DROP VIEW IF EXISTS ViewMessageDetails"));
}

TEST_F(TraceLinesTest, TheRollUpQueriesAreTracedWithTheRunId) {
  RefPtr<IMigrationUserDb> user;
  ASSERT_EQ(S_OK, MigrationUserDbImpl::CreateInstance(folder_.get(), u"ann", user.Receive()));
  // The task is given a run id and a user name but no folder, so it has to find the database on
  // its own. This test writes no rows, and DoWork still succeeds.
  UserAggregationTask counts(12, u"ann");
  ASSERT_EQ(S_OK, counts.DoWork());
  EXPECT_EQ(1u, Count("Executing: select * from ViewMessageUserRollUp where MigrationId = 12"));
  EXPECT_EQ(1u, Count("Executing: select * from ViewMessageErrorRollUp where MigrationId = 12"));
  // A negative id goes into the query text as it is. Its lines end in -4, so they do not add to
  // the counts for run 12.
  UserAggregationTask negative(-4, u"ann");
  ASSERT_EQ(S_OK, negative.DoWork());
  EXPECT_EQ(1u, Count("Executing: select * from ViewMessageUserRollUp where MigrationId = -4"));
}

// The views of an existing database are made again from the files when
// asked to (a new database may be copied from the process's first one, whose
// views were read once).
TEST_F(TraceLinesTest, AMissingViewFileIsTracedAsAnError) {
  RefPtr<IMigrationUserDb> user;
  ASSERT_EQ(S_OK, MigrationUserDbImpl::CreateInstance(folder_.get(), u"ann", user.Receive()));
  user.Release();
  // The file is removed from a copy, so the view files that other tests read stay whole.
  const std::string folder = CopyViewFilesTo("views");
  std::filesystem::remove(folder + "/05_message.sql");
  SetReportViewFolderForTesting(folder);
  const bool saved = FLAGS_reporting_load_sql;
  FLAGS_reporting_load_sql = true;
  // EXPECT lets the test go on after a mismatch, so the flag is put back either way.
  EXPECT_EQ(HR_REPORT_VIEW_FILE_UNREADABLE,
            MigrationUserDbImpl::CreateInstance(folder_.get(), u"ann", user.Receive()));
  FLAGS_reporting_load_sql = saved;
  EXPECT_LE(1u, Count("Failed to open " + folder + "/05_message.sql"));
  EXPECT_LE(1u, Count("Failed to find SQL file 05_message.sql"));
}

TEST_F(TraceLinesTest, AFolderSeenForTheFirstTimeIsTracedOnce) {
  RefPtr<IMigrationUserDb> user;
  ASSERT_EQ(S_OK, MigrationUserDbImpl::CreateInstance(folder_.get(), u"ann", user.Receive()));
  RefPtr<FakeStore> store(new FakeStore());
  RefPtr<FakeFolder> inbox(new FakeFolder());
  RefPtr<MigrationDbListener> listener;
  ASSERT_EQ(S_OK, MigrationDbListener::CreateInstance(1, u"Mailbox", store.get(), user.get(), listener.Receive()));
  ASSERT_EQ(S_OK, listener->FolderUploadStarting(inbox.get(), 0, u"Inbox"));
  // The second call finds the row the first one added, so only the first call traces the line.
  ASSERT_EQ(S_OK, listener->FolderUploadStarting(inbox.get(), 0, u"Inbox"));
  EXPECT_EQ(1u, Count("Folder Inbox not found in DB. Adding it to DB"));
  // The store knows no path for the folder.
  EXPECT_EQ(E_FAIL, listener->FolderUploadStarting(inbox.get(), 0));
  EXPECT_EQ(1u, Count("Failure in getting full folder path"));
}

}  // namespace
