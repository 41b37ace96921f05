// The master migration database: schema, runs, users, status updates, error
// texts, validation of existing files and the no-op form.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "masterdb_fixture.h"
#include "migration_db/db_objects/db_connection.h"
#include "migration_db/master_migration_db.h"
#include "migration_db/migration_db_factory.h"
#include "migration_db/migration_engine_flags.h"
#include "support/sqlite_query.h"

namespace {

// Drives the master database object through its interface and judges each step by what a second,
// read-only connection finds in the file. Tests open the object, make calls, then compare query
// rows as joined text, so only what reached the file counts. The reopening tests also close the
// object, damage the schema with raw SQL and open again, to pin down which damage is repaired,
// which rebuilds the file and which is left alone. The last test goes through the factory instead,
// because the reports flag picks the form there.
class MasterMigrationDbTest : public MasterDbTest {
 protected:
  void OpenMaster() {
    // The old object is let go before the new one is made, so a second call in a test starts from
    // the file alone.
    master_.Release();
    ASSERT_EQ(S_OK, MasterMigrationDbImpl::CreateInstance(master_.Receive()));
  }
  // Tests call this before they alter the schema with raw SQL, so the next OpenMaster() has to
  // judge the changed file afresh.
  void CloseMaster() { master_.Release(); }

  // One string per user as run, name, status, active flag and error code, for example
  // "1|ann|6|1|0x80be0005". Sorting by run and name keeps the result independent of the insert
  // order.
  std::vector<std::string> Users() {
    return Rows(MasterPath(),
                "SELECT MigrationId, Username, MigrationStatus, Active, ErrorCode FROM MigrationUsers ORDER BY 1, 2");
  }

  RefPtr<IMigrationMasterDb> master_;
};

TEST_F(MasterMigrationDbTest, CreatesTheSchemaTheErrorTextsAndTheViews) {
  OpenMaster();
  const char* const objects[] = {"Migrations", "MigrationUsers", "MigrationUserErrors", "MigrationUserErrorsIndex",
                                 "Errors", "ViewRunDetails", "ViewRunAggregate", "ViewUserDetails",
                                 "ViewUserAggregateDetails", "ViewErrorCount", "ViewErrorCountAggregate",
                                 "ViewErrorDetails", "ViewErrorAggregateDetails", "ViewErrorUserDetails",
                                 "ViewErrorRunDetails"};
  for (const char* name : objects) {
    // Each name must occur exactly once, so both a missing and a doubled object fail; the streamed
    // name tells which one.
    EXPECT_EQ(std::vector<std::string>{"1"},
              Rows(MasterPath(), std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + name + "'"))
        << name;
  }
  EXPECT_EQ(std::vector<std::string>{"0x80be0005|3"},
            Rows(MasterPath(), "SELECT ErrorCode, ErrorType FROM Errors WHERE ErrorCode = '0x80be0005'"));
  // The text "MigrationStatus" inside the view's SQL is what the reload test below uses to tell a
  // current run aggregate from an old one.
  EXPECT_EQ(std::vector<std::string>{"1"},
            Rows(MasterPath(), "SELECT count(*) FROM sqlite_master WHERE name = 'ViewRunAggregate' AND sql LIKE "
                               "'%MigrationStatus%'"));
}

TEST_F(MasterMigrationDbTest, RunsStartedAtTheSameTimeGetTheirOwnIds) {
  OpenMaster();
  int32_t first = 0;
  int32_t second = 0;
  ASSERT_EQ(S_OK, master_->AddMigration(u"2026-01-02-03-04-05-p42", 1000, &first));
  // Name and start time are the same as before, so an id looked up by these values could return
  // the first run's row.
  ASSERT_EQ(S_OK, master_->AddMigration(u"2026-01-02-03-04-05-p42", 1000, &second));
  EXPECT_EQ(1, first);
  EXPECT_EQ(2, second);

  // Threads adding runs of one name at once each get the id of their own row.
  std::vector<std::vector<int32_t>> ids(4);
  std::vector<std::thread> threads;
  for (auto& list : ids) {
    // The outer vector has its final size before the threads start, so each reference stays valid,
    // and each thread fills a list of its own without a lock.
    threads.emplace_back([this, &list] {
      for (int i = 0; i < 25; ++i) {
        int32_t id = 0;
        // A failed call leaves the list short, which the check for 25 entries reports after the
        // join.
        if (SUCCEEDED(master_->AddMigration(u"same name", 7, &id))) list.push_back(id);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<int32_t> unique;
  for (const auto& list : ids) {
    EXPECT_EQ(25u, list.size());
    unique.insert(list.begin(), list.end());
  }
  // Four threads with 25 runs each make 100 different ids. The two runs above took 1 and 2, so the
  // range is 3 to 102 without a gap.
  EXPECT_EQ(100u, unique.size());
  EXPECT_EQ(3, *unique.begin());
  EXPECT_EQ(102, *unique.rbegin());
}

TEST_F(MasterMigrationDbTest, TaskThreadsShareOneObject) {
  OpenMaster();
  // Each thread adds its own users and updates them; no thread's values may
  // end up in another thread's rows.
  std::vector<std::thread> threads;
  // One counter per thread: the threads write to different elements, so no lock is needed, and the
  // index shows which thread failed.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t, &failures] {
      for (int i = 0; i < 20; ++i) {
        // The name encodes its writer: thread 1 in round 2 builds "userbc" and stores it under run
        // 2.
        const std::u16string user = u"user" + std::u16string(1, static_cast<char16_t>(u'a' + t)) +
                                    std::u16string(1, static_cast<char16_t>(u'a' + i));
        // The calls are chained so that the first failure skips the rest for this user and counts
        // once.
        if (FAILED(master_->AddMigrationUser(t + 1, user.c_str())) ||
            FAILED(master_->UpdateMigrationUserStatus(t + 1, user.c_str(), t + 2, nullptr)) ||
            FAILED(master_->SetEmailMigrationStartTime(t + 1, user.c_str(), t * 1000 + i))) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), failures);
  // The query recalculates the expected values from the row itself. For "userbc" in run 2, status
  // must be 3, the start time 1 * 1000 + 99 - 97 = 1002, and the fifth letter gives 98 - 96 = 2,
  // the run. A value that strayed from another thread breaks one of these, and the count drops
  // below 4 * 20 = 80.
  EXPECT_EQ(std::vector<std::string>{"80"},
            Rows(MasterPath(), "SELECT count(*) FROM MigrationUsers WHERE MigrationStatus = MigrationId + 1 AND "
                               "EmailMigStartTime = (MigrationId - 1) * 1000 + unicode(substr(Username, 6, 1)) - 97 "
                               "AND unicode(substr(Username, 5, 1)) - 96 = MigrationId"));
}

TEST_F(MasterMigrationDbTest, RecordsARunsEndAndResult) {
  OpenMaster();
  int32_t id = 0;
  ASSERT_EQ(S_OK, master_->AddMigration(u"run", 1700000000, &id));
  ASSERT_EQ(S_OK, master_->SetMigrationEndTime(id, 1700000123));
  ASSERT_EQ(S_OK, master_->SetMigrationStatus(id, MakeHresult(0x80040113)));
  // SELECT * also fixes the column order: id, name, start, end, result. The result is stored as
  // hex text, not as a number.
  EXPECT_EQ(std::vector<std::string>{"1|run|1700000000|1700000123|0x80040113"},
            Rows(MasterPath(), "SELECT * FROM Migrations"));
  // The id still holds 1 from the first call, so the zero checked next proves that a rejected call
  // resets the output.
  EXPECT_EQ(E_INVALIDARG, master_->AddMigration(u"", 1, &id));
  EXPECT_EQ(0, id);
  EXPECT_EQ(E_INVALIDARG, master_->AddMigration(u"x", 1, nullptr));
}

TEST_F(MasterMigrationDbTest, AddsUsersOncePerRun) {
  OpenMaster();
  ASSERT_EQ(S_OK, master_->AddMigrationUser(1, u"ann@example.com"));
  ASSERT_EQ(S_OK, master_->AddMigrationUser(2, u"ann@example.com"));
  // A user is unique within a run, not across runs: the same name was accepted for run 2, while a
  // repeat in run 1 gets its own error code and leaves the first row as it was.
  EXPECT_EQ(MakeHresult(0x80BE0613), master_->AddMigrationUser(1, u"ann@example.com"));
  EXPECT_EQ(E_INVALIDARG, master_->AddMigrationUser(1, u""));
  EXPECT_EQ(E_INVALIDARG, master_->AddMigrationUser(1, nullptr));
  // A new user starts with status 0, active 1 and a NULL error code.
  EXPECT_EQ((std::vector<std::string>{"1|ann@example.com|0|1|NULL", "2|ann@example.com|0|1|NULL"}), Users());
}

TEST_F(MasterMigrationDbTest, StatusUpdatesStoreTheResultAsLowerCaseHex) {
  OpenMaster();
  ASSERT_EQ(S_OK, master_->AddMigrationUser(1, u"ann"));
  ASSERT_EQ(S_OK, master_->AddMigrationUser(1, u"bob"));
  // This overload takes a result. 0x80BE0005 must come out as "0x80be0005", the same spelling as
  // the key in the Errors table.
  ASSERT_EQ(S_OK, master_->UpdateMigrationUserStatus(1, u"ann", kUserStatusMigrationFailed,
                                                     MakeHresult(0x80BE0005), nullptr));
  // The overload without a result stores success as "0x00000000", so after an update the column is
  // no longer NULL.
  ASSERT_EQ(S_OK, master_->UpdateMigrationUserStatus(1, u"bob", kUserStatusMigrationRunning, nullptr));
  EXPECT_EQ((std::vector<std::string>{"1|ann|6|1|0x80be0005", "1|bob|4|1|0x00000000"}), Users());
  EXPECT_EQ(E_INVALIDARG, master_->UpdateMigrationUserStatus(1, u"", 5, nullptr));
  // An update of a user the run does not have changes nothing.
  EXPECT_EQ(S_OK, master_->UpdateMigrationUserStatus(2, u"ann", 5, nullptr));
  // An update that inserted the missing user would make three rows here.
  EXPECT_EQ(2u, Users().size());
}

TEST_F(MasterMigrationDbTest, RecordsTheMailMigrationTimes) {
  OpenMaster();
  ASSERT_EQ(S_OK, master_->AddMigrationUser(3, u"ann"));
  // 5000000000 is above 4294967295, the largest 32-bit value, so a time narrowed anywhere on its
  // way to the file would come back changed.
  ASSERT_EQ(S_OK, master_->SetEmailMigrationStartTime(3, u"ann", 5000000000LL));
  ASSERT_EQ(S_OK, master_->SetEmailMigrationEndTime(3, u"ann", 5000000042LL));
  EXPECT_EQ(std::vector<std::string>{"5000000000|5000000042"},
            Rows(MasterPath(), "SELECT EmailMigStartTime, EmailMigEndTime FROM MigrationUsers"));
}

TEST_F(MasterMigrationDbTest, DeletingAUserRemovesItsRowsOfEveryRun) {
  OpenMaster();
  // Both users get rows in two runs and in both tables, so the test sees a delete that misses a
  // run as well as one that takes too much.
  for (int32_t run : {1, 2}) {
    ASSERT_EQ(S_OK, master_->AddMigrationUser(run, u"ann"));
    ASSERT_EQ(S_OK, master_->AddMigrationUser(run, u"bob"));
    ASSERT_EQ(S_OK, master_->AddMigrationUserError(run, u"0x8004106b", u"ann", 2));
    ASSERT_EQ(S_OK, master_->AddMigrationUserError(run, u"0x8004106b", u"bob", 1));
  }
  // No run id is passed: the name alone selects the rows, in the users table and in the error
  // table.
  ASSERT_EQ(S_OK, master_->DeleteMigrationUser(u"ann"));
  EXPECT_EQ((std::vector<std::string>{"1|bob|0|1|NULL", "2|bob|0|1|NULL"}), Users());
  EXPECT_EQ((std::vector<std::string>{"1|0x8004106b|bob|1", "2|0x8004106b|bob|1"}),
            Rows(MasterPath(), "SELECT * FROM MigrationUserErrors ORDER BY 1"));
  EXPECT_EQ(E_INVALIDARG, master_->DeleteMigrationUser(u""));
}

TEST_F(MasterMigrationDbTest, ErrorTextsReplaceEarlierOnesAndNeedDetails) {
  OpenMaster();
  // The schema step already loads a text for this code, so the single row read back shows a
  // replacement rather than a second entry.
  ASSERT_EQ(S_OK, master_->AddError(u"0x80041001", 2, u"Short", u"Longer text"));
  EXPECT_EQ(std::vector<std::string>{"0x80041001|2|Short|Longer text"},
            Rows(MasterPath(), "SELECT * FROM Errors WHERE ErrorCode = '0x80041001'"));
  // Missing details have an error code of their own, while an empty short text or a null code
  // counts as an invalid argument.
  EXPECT_EQ(MakeHresult(0x80BE0513), master_->AddError(u"0x80049999", 1, u"Short", nullptr));
  EXPECT_EQ(E_INVALIDARG, master_->AddError(u"0x80049999", 1, u"", u"details"));
  EXPECT_EQ(E_INVALIDARG, master_->AddError(nullptr, 1, u"Short", u"details"));
  EXPECT_TRUE(Rows(MasterPath(), "SELECT * FROM Errors WHERE ErrorCode = '0x80049999'").empty());
}

TEST_F(MasterMigrationDbTest, AnOpenTransactionTakesTheNamedOperationsIn) {
  OpenMaster();
  ASSERT_EQ(S_OK, master_->AddMigrationUser(1, u"ann"));
  // The user was added before the transaction, so its row outlives the rollback and only the two
  // later writes are undone.
  ASSERT_EQ(S_OK, master_->StartTxn());
  ASSERT_EQ(S_OK, master_->SetEmailMigrationStartTime(1, u"ann", 11));
  ASSERT_EQ(S_OK, master_->AddMigrationUserError(1, u"0x80004005", u"ann", 1));
  ASSERT_EQ(S_OK, master_->RollbackTxn());
  // The start time is NULL again, as it was after the insert. The check reads over another
  // connection, so it sees only committed data.
  EXPECT_EQ(std::vector<std::string>{"NULL"}, Rows(MasterPath(), "SELECT EmailMigStartTime FROM MigrationUsers"));
  EXPECT_EQ(std::vector<std::string>{"0"}, Rows(MasterPath(), "SELECT count(*) FROM MigrationUserErrors"));
  // A second transaction on the same object shows that the rollback left it usable.
  ASSERT_EQ(S_OK, master_->StartTxn());
  ASSERT_EQ(S_OK, master_->SetEmailMigrationStartTime(1, u"ann", 12));
  ASSERT_EQ(S_OK, master_->CommitTxn());
  EXPECT_EQ(std::vector<std::string>{"12"}, Rows(MasterPath(), "SELECT EmailMigStartTime FROM MigrationUsers"));
}

TEST_F(MasterMigrationDbTest, KeepsAFileWithRunsAndUsersButNoErrorTable) {
  OpenMaster();
  int32_t id = 0;
  ASSERT_EQ(S_OK, master_->AddMigration(u"kept", 1, &id));
  CloseMaster();
  ExecOn(MasterPath(), "DROP TABLE Errors");
  // The run view has to go too, since its absence is what makes the error file run again on
  // opening.
  ExecOn(MasterPath(), "DROP VIEW ViewRunDetails");

  OpenMaster();
  // The run survives because Migrations and MigrationUsers are both still there; the next test
  // removes one of them and loses everything.
  EXPECT_EQ(std::vector<std::string>{"kept"}, Rows(MasterPath(), "SELECT MigrationDisplayName FROM Migrations"));
  // Without the run views the error file ran again and brought its table back.
  EXPECT_EQ(std::vector<std::string>{"1"},
            Rows(MasterPath(), "SELECT count(*) FROM Errors WHERE ErrorCode = '0x80041001'"));
}

TEST_F(MasterMigrationDbTest, RebuildsAFileWithoutTheUsersTable) {
  OpenMaster();
  int32_t id = 0;
  ASSERT_EQ(S_OK, master_->AddMigration(u"lost", 1, &id));
  CloseMaster();
  // Only the users table is dropped. The run row added above is still in the file when it is
  // opened again.
  ExecOn(MasterPath(), "DROP TABLE MigrationUsers");

  OpenMaster();
  // The intact Migrations table was emptied as well, so the file is rebuilt as a whole and not
  // patched.
  EXPECT_EQ(std::vector<std::string>{"0"}, Rows(MasterPath(), "SELECT count(*) FROM Migrations"));
  EXPECT_EQ(std::vector<std::string>{"0"}, Rows(MasterPath(), "SELECT count(*) FROM MigrationUsers"));
  ASSERT_EQ(S_OK, master_->AddMigration(u"new", 1, &id));
  // Numbering starts over: a table that had kept the lost run would give 2.
  EXPECT_EQ(1, id);
}

TEST_F(MasterMigrationDbTest, ReloadsTheViewsOnlyWhenAskedOrWhenTheRunViewIsOld) {
  OpenMaster();
  CloseMaster();
  ExecOn(MasterPath(), "DROP VIEW ViewUserDetails");

  // The views exist: without the flag nothing is loaded again.
  OpenMaster();
  CloseMaster();
  EXPECT_EQ(std::vector<std::string>{"0"},
            Rows(MasterPath(), "SELECT count(*) FROM sqlite_master WHERE name = 'ViewUserDetails'"));

  // An old run aggregate brings "03_run.sql" back even without the flag.
  ExecOn(MasterPath(), "DROP VIEW ViewRunAggregate");
  // This definition lacks the text "MigrationStatus", which marks it as old.
  ExecOn(MasterPath(), "CREATE VIEW ViewRunAggregate AS SELECT 0 AS MigrationId");
  OpenMaster();
  CloseMaster();
  EXPECT_EQ(std::vector<std::string>{"1"},
            Rows(MasterPath(), "SELECT count(*) FROM sqlite_master WHERE name = 'ViewRunAggregate' AND sql LIKE "
                               "'%MigrationStatus%'"));
  // Only the run file was loaded again, so the user view dropped at the start is still absent.
  EXPECT_EQ(std::vector<std::string>{"0"},
            Rows(MasterPath(), "SELECT count(*) FROM sqlite_master WHERE name = 'ViewUserDetails'"));

  // With the flag every view file runs again.
  FLAGS_reporting_load_sql = true;
  OpenMaster();
  EXPECT_EQ(std::vector<std::string>{"1"},
            Rows(MasterPath(), "SELECT count(*) FROM sqlite_master WHERE name = 'ViewUserDetails'"));
  CloseMaster();
  // Switched off again so that the next reload can only come from the old view definition.
  FLAGS_reporting_load_sql = false;

  // So does one that counts a user failed by status 6 alone: a user whose
  // estimation failed (status 3) must count as failed in existing
  // databases too.
  ExecOn(MasterPath(), "DROP VIEW ViewRunAggregate");
  // This definition does contain "MigrationStatus", so the check that caught the previous one is
  // not enough; the test for status 6 alone has to be noticed.
  ExecOn(MasterPath(),
         "CREATE VIEW ViewRunAggregate AS SELECT 0 AS MigrationId, SUM(CASE WHEN MigrationStatus = 6 THEN 1 ELSE 0 "
         "END) AS FailedUsers FROM MigrationUsers");
  ExecOn(MasterPath(), "INSERT INTO Migrations (MigrationDisplayName, StartTime) VALUES ('run', 1)");
  // Raw SQL fills the tables while the object is closed, so the counts below depend on nothing but
  // the view definitions.
  ExecOn(MasterPath(), "INSERT INTO MigrationUsers (MigrationId, Username, MigrationStatus) VALUES (1, 'zoe', 3)");
  OpenMaster();
  CloseMaster();
  // For zoe with status 3 the old view would give 0, so 1 proves that it was replaced.
  EXPECT_EQ(std::vector<std::string>{"1"}, Rows(MasterPath(), "SELECT FailedUsers FROM ViewRunAggregate"));
  EXPECT_EQ(std::vector<std::string>{"1"}, Rows(MasterPath(), "SELECT FailedUsers FROM ViewRunDetails"));
}

TEST_F(MasterMigrationDbTest, TheNoOpFormStillCreatesTheFileAndWritesNothing) {
  // The flag has to be set before the factory call, which chooses the form.
  FLAGS_enable_error_reports = false;
  ASSERT_FALSE(std::filesystem::exists(MasterPath()));
  RefPtr<IMigrationMasterDb> master;
  ASSERT_EQ(S_OK, CreateMigrationMasterDb(master.Receive()));
  EXPECT_TRUE(std::filesystem::exists(MasterPath()));
  int32_t id = 0;
  EXPECT_EQ(S_OK, master->AddMigration(u"run", 1, &id));
  // The no-op form still hands out an id, so callers can go on passing it to the other calls.
  EXPECT_EQ(1, id);
  EXPECT_EQ(S_OK, master->AddMigrationUser(id, u"ann"));
  EXPECT_EQ(S_OK, master->UpdateMigrationUserStatus(id, u"ann", 6, E_FAIL, nullptr));
  EXPECT_EQ(S_OK, master->SetEmailMigrationStartTime(id, u"ann", 1));
  EXPECT_EQ(S_OK, master->AddMigrationUserError(id, u"0x80004005", u"ann", 1));
  EXPECT_EQ(S_OK, master->StartTxn());
  EXPECT_EQ(S_OK, master->CommitTxn());
  // Every call above reported success, yet both tables are empty.
  EXPECT_EQ(std::vector<std::string>{"0|0"},
            Rows(MasterPath(), "SELECT (SELECT count(*) FROM Migrations), (SELECT count(*) FROM MigrationUsers)"));

  FLAGS_enable_error_reports = true;
  // A new object is fetched after the flag changes, and it writes to the file the no-op form left
  // behind.
  ASSERT_EQ(S_OK, CreateMigrationMasterDb(master.Receive()));
  ASSERT_EQ(S_OK, master->AddMigration(u"real", 1, &id));
  EXPECT_EQ(std::vector<std::string>{"1"}, Rows(MasterPath(), "SELECT count(*) FROM Migrations"));
}

}  // namespace
