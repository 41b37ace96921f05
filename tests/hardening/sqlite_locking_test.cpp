// The wrapper's lock protocol under several threads: a transaction whose
// BEGIN fails against other threads' calls on the connection, and statements
// that meet a file SQLite cannot open.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <chrono>
#include <string>
#include <thread>

#include "sqlite_watchdog.h"
#include "support/sqlite_query.h"
#include "support/temp_folder.h"
#include "utilities/sqlite/scoped_transaction.h"
#include "utilities/sqlite/sqlite_result.h"
#include "vfs_fault.h"

namespace {

using namespace std::chrono_literals;

constexpr int kReadWriteCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
constexpr int kRounds = 1000;

bool IsCantOpen(HRESULT hr) { return FAILED(hr) && (hr & 0xFF) == SQLITE_CANTOPEN; }

class SqliteLockingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    database_ = OpenTestDatabase(folder_.File("locking.db"));
    ASSERT_TRUE(database_);
    ASSERT_EQ(S_OK, database_->Exec("CREATE TABLE t (v INTEGER)"));
  }

  TempFolder folder_;
  RefPtr<SqliteDatabase> database_;
};

// A BEGIN that fails (here a statement that overflows when stepped) makes
// Begin give its resources back while another thread keeps asking the
// connection for its state; neither thread may wait for the other.
TEST_F(SqliteLockingTest, FailingBeginNeverDeadlocksWithAnotherThread) {
  SqliteStatement failing_begin;
  SqliteStatement commit;
  SqliteStatement rollback;
  ASSERT_EQ(S_OK, failing_begin.PrepareQuery(database_.get(), "SELECT abs(-9223372036854775807 - 1)"));
  ASSERT_EQ(S_OK, commit.PrepareQuery(database_.get(), "COMMIT TRANSACTION"));
  ASSERT_EQ(S_OK, rollback.PrepareQuery(database_.get(), "ROLLBACK TRANSACTION"));

  Watchdog watchdog(60s, "failing BEGIN against IsRollbackRequested");
  std::atomic<int> begin_failures{0};
  std::atomic<int> unexpected{0};
  std::atomic<bool> beginner_done{false};
  // The askers keep the connection busy for as long as the beginner runs.
  auto ask = [&] {
    while (!beginner_done.load()) {
      bool requested = true;
      if (database_->IsRollbackRequested(&requested) != S_OK || requested) ++unexpected;
      bool open = true;
      if (database_->GetExplicitTransactionOpen(&open) != S_OK || open) ++unexpected;
    }
  };
  std::thread asker(ask);
  std::thread second_asker(ask);
  std::thread beginner([&] {
    for (int i = 0; i < kRounds; ++i) {
      ScopedTransaction transaction;
      const HRESULT hr = transaction.Begin(&failing_begin, &commit, &rollback, database_.get(), u"failing");
      if (hr == HresultFromSqlite(SQLITE_ERROR)) {
        ++begin_failures;
      } else {
        ++unexpected;
      }
      if (transaction.IsOpen() || transaction.IsNested()) ++unexpected;
    }
    beginner_done = true;
  });
  beginner.join();
  asker.join();
  second_asker.join();

  EXPECT_EQ(kRounds, begin_failures.load());
  EXPECT_EQ(0, unexpected.load());
  EXPECT_TRUE(ConnectionLockIsFree(database_.get()));
  // The connection still works and no transaction was left behind.
  EXPECT_EQ(S_OK, database_->Exec("INSERT INTO t VALUES (1)"));
  EXPECT_EQ(1, QueryInt(database_.get(), "SELECT count(*) FROM t"));
}

// The retry sleep of the tests: counts its calls and, while a test holds it
// closed, waits (bounded) for the test to open it.
struct BlockingSleep {
  static void Sleep(uint32_t) {
    ++calls;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!released.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    if (on_sleep != nullptr) on_sleep();
  }
  static void Reset() {
    calls = 0;
    released = false;
    on_sleep = nullptr;
  }
  static inline std::atomic<int> calls{0};
  static inline std::atomic<bool> released{false};
  static inline void (*on_sleep)() = nullptr;
};

class CantOpenTest : public SqliteLockingTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vfs_.ok());
    SqliteLockingTest::SetUp();
    BlockingSleep::Reset();
    SetSqliteRetrySleep(BlockingSleep::Sleep);
  }
  void TearDown() override {
    vfs_.Disarm();
    SetSqliteRetrySleep(nullptr);
    BlockingSleep::Reset();
  }

  FaultVfs vfs_;
};

// A write whose journal cannot be opened fails at once: it does not sleep
// and retry while it holds the connection, so other threads' statements on the
// same connection and on another one go on.
TEST_F(CantOpenTest, AStatementMeetingCantOpenHoldsNobodyUp) {
  RefPtr<SqliteDatabase> other = OpenTestDatabase(folder_.File("other.db"));
  ASSERT_TRUE(other);
  ASSERT_EQ(S_OK, other->Exec("CREATE TABLE o (v INTEGER)"));
  Watchdog watchdog(60s, "statements beside a CANTOPEN");
  // Without journals (nothing is hot in them) readers open no file, and the
  // writer must create its journal anew, which is what fails.
  std::filesystem::remove(folder_.File("locking.db-journal"));
  std::filesystem::remove(folder_.File("other.db-journal"));

  vfs_.Arm(VfsCall::kOpen, 1, SQLITE_CANTOPEN, true);
  std::atomic<HRESULT> write_result{S_OK};
  std::thread writer([&] { write_result = database_->Exec("INSERT INTO t VALUES (1)"); });

  // Both readers finish while the writer is (or was) in its trouble.
  auto same_connection = std::async(std::launch::async, [&] {
    return QueryInt(database_.get(), "SELECT count(*) FROM t");
  });
  auto other_connection = std::async(std::launch::async, [&] { return other->Exec("SELECT count(*) FROM o"); });
  const bool same_done = same_connection.wait_for(3s) == std::future_status::ready;
  const bool other_done = other_connection.wait_for(3s) == std::future_status::ready;
  BlockingSleep::released = true;
  writer.join();
  vfs_.Disarm();

  EXPECT_TRUE(same_done) << "a statement on the same connection waited for the CANTOPEN retries";
  EXPECT_TRUE(other_done) << "a statement on another connection waited for the CANTOPEN retries";
  EXPECT_EQ(0, same_connection.get());
  EXPECT_EQ(S_OK, other_connection.get());
  EXPECT_TRUE(IsCantOpen(write_result.load())) << std::hex << write_result.load();
  EXPECT_EQ(0, BlockingSleep::calls.load()) << "a statement step was retried";
  EXPECT_TRUE(vfs_.triggered());
  // Nothing was written and the connection is usable again.
  EXPECT_EQ(0, QueryInt(database_.get(), "SELECT count(*) FROM t"));
  EXPECT_EQ(S_OK, database_->Exec("INSERT INTO t VALUES (3)"));
}

// A file one connection holds in the write-ahead log: other connections
// (read-write and read-only, as a report or a second run object opens it)
// open at once and work beside it, also while it has a transaction open.
// Asking such a file for the rollback journal would wait for every other
// connection to close.
TEST_F(SqliteLockingTest, ConnectionsToAFileHeldInWalOpenAtOnce) {
  ASSERT_EQ(S_OK, database_->SetJournal(SqliteJournal::kWal));
  ASSERT_EQ(S_OK, database_->Exec("INSERT INTO t VALUES (1)"));
  Watchdog watchdog(60s, "opening a file held open in WAL");
  ASSERT_EQ(S_OK, database_->Exec("BEGIN TRANSACTION"));
  ASSERT_EQ(S_OK, database_->Exec("INSERT INTO t VALUES (2)"));

  RefPtr<SqliteDatabase> writer = OpenTestDatabase(folder_.File("locking.db"));
  ASSERT_TRUE(writer);
  EXPECT_EQ(S_OK, writer->SetJournal(SqliteJournal::kWal));
  RefPtr<SqliteDatabase> reader(new SqliteDatabase());
  ASSERT_EQ(S_OK, reader->Open(folder_.File("locking.db").c_str(), SQLITE_OPEN_READONLY));
  for (SqliteDatabase* other : {writer.get(), reader.get()}) {
    EXPECT_EQ("wal", QueryText(other, "PRAGMA journal_mode"));
    EXPECT_EQ(1, QueryInt(other, "SELECT count(*) FROM t"));  // the open transaction is not seen
  }
  ASSERT_EQ(S_OK, database_->Exec("COMMIT TRANSACTION"));
  EXPECT_EQ(S_OK, writer->Exec("INSERT INTO t VALUES (3)"));
  EXPECT_EQ(3, QueryInt(reader.get(), "SELECT count(*) FROM t"));
  EXPECT_EQ(3, QueryInt(database_.get(), "SELECT count(*) FROM t"));
  EXPECT_EQ(S_OK, reader->Close());
  EXPECT_EQ(S_OK, writer->Close());
}

SqliteDatabase* g_opening = nullptr;
std::atomic<int> g_lock_held_while_sleeping{0};
FaultVfs* g_vfs = nullptr;

// During each retry pause: the database being opened must not hold its lock;
// after the third pause the file opens again.
void CheckUnlockedThenHealAfterThree() {
  if (!ConnectionLockIsFree(g_opening, 2000ms)) ++g_lock_held_while_sleeping;
  if (BlockingSleep::calls.load() >= 3) g_vfs->Disarm();
}

TEST_F(CantOpenTest, OpenRetriesAFileThatCannotBeOpenedYetWithoutHoldingItsLock) {
  Watchdog watchdog(60s, "open retries");
  RefPtr<SqliteDatabase> database(new SqliteDatabase());
  g_opening = database.get();
  g_vfs = &vfs_;
  g_lock_held_while_sleeping = 0;
  BlockingSleep::released = true;
  BlockingSleep::on_sleep = CheckUnlockedThenHealAfterThree;
  vfs_.Arm(VfsCall::kOpen, 1, SQLITE_CANTOPEN, true);

  EXPECT_EQ(S_OK, database->Open(folder_.File("late.db").c_str(), kReadWriteCreate));
  EXPECT_EQ(3, BlockingSleep::calls.load());
  EXPECT_EQ(0, g_lock_held_while_sleeping.load());
  EXPECT_EQ(S_OK, database->Exec("CREATE TABLE t (v INTEGER)"));
  EXPECT_EQ(S_OK, database->Close());
  g_opening = nullptr;
}

// Without a folder there is nothing to wait for: no retry at all.
TEST_F(CantOpenTest, AMissingOrFalseFolderFailsAtOnce) {
  ASSERT_EQ(S_OK, database_->Exec("SELECT 1"));
  FILE* file = fopen(folder_.File("plain").c_str(), "w");
  ASSERT_NE(nullptr, file);
  fclose(file);
  BlockingSleep::released = true;
  for (const std::string& path : {folder_.File("missing/folder/x.db"), folder_.File("plain/x.db")}) {
    SCOPED_TRACE(path);
    BlockingSleep::calls = 0;
    RefPtr<SqliteDatabase> database(new SqliteDatabase());
    EXPECT_TRUE(IsCantOpen(database->Open(path.c_str(), kReadWriteCreate)));
    EXPECT_EQ(0, BlockingSleep::calls.load());
    EXPECT_EQ(HR_INVALID_STATE, database->Exec("SELECT 1"));
  }
}

}  // namespace
