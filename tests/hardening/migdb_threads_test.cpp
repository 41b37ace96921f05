// The migration databases shared by several threads: a transaction opened
// with StartTxn keeps other threads' work out until it ends, and the cached
// statements of a user's database are never interleaved.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "migdb_hardening_fixture.h"
#include "migration_db/master_migration_db.h"
#include "migration_db/migration_user_db.h"
#include "sqlite_watchdog.h"
#include "utilities/sqlite/sqlite_result.h"

namespace {

using namespace std::chrono_literals;

class MasterTransactionTest : public MigDbHardeningTest {
 protected:
  void SetUp() override {
    MigDbHardeningTest::SetUp();
    ASSERT_EQ(S_OK, MasterMigrationDbImpl::CreateInstance(master_.Receive()));
    ASSERT_EQ(S_OK, master_->AddMigrationUser(1, u"ann"));
  }

  std::vector<std::string> Status() { return Rows(MasterPath(), "SELECT MigrationStatus FROM MigrationUsers"); }

  RefPtr<IMigrationMasterDb> master_;
};

// Thread A's own transaction is rolled back; thread B's status update, made
// meanwhile, is B's own and stays.
TEST_F(MasterTransactionTest, AnotherThreadsUpdateSurvivesTheRollbackOfStartTxn) {
  Watchdog watchdog(60s, "status update beside StartTxn");
  ASSERT_EQ(S_OK, master_->StartTxn());
  ASSERT_EQ(S_OK, master_->SetEmailMigrationStartTime(1, u"ann", 77));
  auto update = std::async(std::launch::async, [&] {
    return master_->UpdateMigrationUserStatus(1, u"ann", kUserStatusMigrationSucceeded, nullptr);
  });
  // B waits for A's transaction rather than slipping into it.
  EXPECT_EQ(std::future_status::timeout, update.wait_for(200ms));
  ASSERT_EQ(S_OK, master_->RollbackTxn());
  EXPECT_EQ(S_OK, update.get());

  EXPECT_EQ(std::vector<std::string>{std::to_string(kUserStatusMigrationSucceeded)}, Status());
  EXPECT_EQ(std::vector<std::string>{"NULL"}, Rows(MasterPath(), "SELECT EmailMigStartTime FROM MigrationUsers"));
}

// A failing update on thread B rolls back B's own work only; A's commit is
// not turned into a rollback by it.
TEST_F(MasterTransactionTest, AnotherThreadsFailedUpdateDoesNotSpoilStartTxn) {
  ASSERT_TRUE(ExecRaw(MasterPath(),
                      "CREATE TRIGGER refuse_negative BEFORE INSERT ON MigrationUserErrors "
                      "WHEN NEW.NumOccurances < 0 BEGIN SELECT RAISE(ABORT, 'negative count'); END"));
  Watchdog watchdog(60s, "failing update beside StartTxn");
  ASSERT_EQ(S_OK, master_->StartTxn());
  ASSERT_EQ(S_OK, master_->SetEmailMigrationStartTime(1, u"ann", 88));
  auto failing = std::async(std::launch::async, [&] {
    return master_->AddMigrationUserError(1, u"0x80004005", u"ann", -1);
  });
  EXPECT_EQ(std::future_status::timeout, failing.wait_for(200ms));
  EXPECT_EQ(S_OK, master_->CommitTxn());
  EXPECT_TRUE(FAILED(failing.get()));

  EXPECT_EQ(std::vector<std::string>{"88"}, Rows(MasterPath(), "SELECT EmailMigStartTime FROM MigrationUsers"));
  EXPECT_EQ(std::vector<std::string>{"0"}, Rows(MasterPath(), "SELECT count(*) FROM MigrationUserErrors"));
}

// The thread that started a transaction still runs its own named operations
// inside it, and the lock is given back when the transaction ends, whichever
// way it ends.
TEST_F(MasterTransactionTest, StartTxnHoldsTheConnectionOnlyUntilItEnds) {
  Watchdog watchdog(60s, "StartTxn lock release");
  auto* impl = static_cast<MasterMigrationDbImpl*>(master_.get());
  ASSERT_EQ(S_OK, master_->StartTxn());
  EXPECT_FALSE(ConnectionLockIsFree(impl->database(), 100ms));
  ASSERT_EQ(S_OK, master_->UpdateMigrationUserStatus(1, u"ann", kUserStatusMigrationRunning, nullptr));
  ASSERT_EQ(S_OK, master_->CommitTxn());
  EXPECT_TRUE(ConnectionLockIsFree(impl->database()));

  ASSERT_EQ(S_OK, master_->StartTxn());
  ASSERT_EQ(S_OK, master_->RollbackTxn());
  EXPECT_TRUE(ConnectionLockIsFree(impl->database()));

  // A commit or rollback without a StartTxn is refused, and holds nothing.
  EXPECT_TRUE(FAILED(master_->CommitTxn()));
  EXPECT_TRUE(FAILED(master_->RollbackTxn()));
  EXPECT_TRUE(ConnectionLockIsFree(impl->database()));
  EXPECT_EQ(std::vector<std::string>{std::to_string(kUserStatusMigrationRunning)}, Status());
}

class UserStatementsTest : public MigDbHardeningTest {};

// Threads sharing one user's database: each statement is bound, run and
// reset as one unit, so no thread runs with another's values.
TEST_F(UserStatementsTest, ThreadsNeverRunWithEachOthersBindings) {
  RefPtr<IMigrationUserDb> user_db;
  ASSERT_EQ(S_OK, MigrationUserDbImpl::CreateInstance(folder_.get(), u"ann", user_db.Receive()));
  constexpr int kThreads = 4;
  constexpr int kItems = 150;
  Watchdog watchdog(120s, "user database threads");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kItems; ++i) {
        UserDbMessageRecord item;
        item.migration_id = 1;
        item.folder_id = t + 1;
        item.message_key = Key((t << 24) | i);
        item.migration_status = kItemStatusProcessing;
        bool found = false;
        int32_t run_id = 0;
        if (user_db->AddAndGetMessageRunId(&item, &found, &run_id) != S_OK || !found) ++failures;
        item.migration_status = kItemStatusUploaded;
        item.error_code = "t" + std::to_string(t);
        if (user_db->SetMigrationStatusForMessage(&item) != S_OK) ++failures;
        bool again = false;
        int32_t same_id = 0;
        if (user_db->GetMessageRunId(1, t + 1, &item.message_key, &again, &same_id) != S_OK || !again ||
            same_id != run_id) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, failures.load());
  user_db.Release();

  const std::string path = DbPath("ann");
  EXPECT_EQ(std::vector<std::string>{std::to_string(kThreads * kItems)},
            Rows(path, "SELECT count(*) FROM Messages"));
  // Every row carries the status, text and key of the thread that wrote it.
  EXPECT_EQ(std::vector<std::string>{"0"},
            Rows(path, "SELECT count(*) FROM Messages WHERE MigrationStatus <> 2 OR "
                       "ErrorCode IS NOT ('t' || (FolderId - 1)) OR "
                       "substr(hex(MessageKey), 1, 2) <> printf('%02X', FolderId - 1)"));
  std::vector<std::string> per_thread;
  for (int t = 0; t < kThreads; ++t) per_thread.push_back(std::to_string(t + 1) + "|" + std::to_string(kItems));
  EXPECT_EQ(per_thread, Rows(path, "SELECT FolderId, count(DISTINCT MessageKey) FROM Messages GROUP BY 1"));
}

}  // namespace
