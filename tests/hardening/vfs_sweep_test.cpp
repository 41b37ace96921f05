// Fault sweeps in SQLite's own manner: an operation of a migration database
// runs again and again with the 1st, 2nd, 3rd ... file call of one kind
// failing (once, or from then on), until a run meets no fault. Every run must
// end cleanly: success, or a failure HRESULT with the connection lock free, no
// transaction left open, and the file opening valid with exactly the rows
// committed so far. The databases keep a write-ahead log: a commit only writes
// to the log; opening reads, locks and opens files; a commit that grows the
// log past its limit then checkpoints it into the database (reads, writes,
// syncs).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "migdb_hardening_fixture.h"
#include "migration_db/master_migration_db.h"
#include "migration_db/migration_user_db.h"
#include "sqlite_watchdog.h"
#include "utilities/sqlite/sqlite_result.h"
#include "vfs_fault.h"

namespace {

using namespace std::chrono_literals;

// More calls than any swept operation makes; reaching it means the sweep
// never ran clean.
constexpr int kMaxCalls = 400;

// The result each kind of call fails with.
int FaultResult(VfsCall call) {
  switch (call) {
    case VfsCall::kOpen:
      return SQLITE_CANTOPEN;
    case VfsCall::kRead:
      return SQLITE_IOERR_READ;
    case VfsCall::kWrite:
      return SQLITE_IOERR_WRITE;
    case VfsCall::kLock:
      return SQLITE_IOERR_LOCK;
    case VfsCall::kSync:
      return SQLITE_IOERR_FSYNC;
    case VfsCall::kTruncate:
      return SQLITE_IOERR_TRUNCATE;
    case VfsCall::kCount:
      break;
  }
  return SQLITE_IOERR;
}

enum class Operation { kAddMigration, kUpdateUserStatus, kOpenMaster, kAddMessage, kAddMessagesInStartTxn, kCheckpointingAddMessage };

const char* OperationName(Operation operation) {
  switch (operation) {
    case Operation::kAddMigration:
      return "AddMigration";
    case Operation::kUpdateUserStatus:
      return "UpdateMigrationUserStatus";
    case Operation::kOpenMaster:
      return "OpenMaster";
    case Operation::kAddMessage:
      return "AddMessage";
    case Operation::kAddMessagesInStartTxn:
      return "AddMessagesInStartTxn";
    case Operation::kCheckpointingAddMessage:
      return "CheckpointingAddMessage";
  }
  return "?";
}

bool OnUserDb(Operation operation) {
  return operation == Operation::kAddMessage || operation == Operation::kAddMessagesInStartTxn ||
         operation == Operation::kCheckpointingAddMessage;
}

using SweepParam = std::tuple<Operation, VfsCall, bool>;

class VfsSweepTest : public MigDbHardeningTest, public ::testing::WithParamInterface<SweepParam> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vfs_.ok());
    // A file that cannot be opened is retried without waiting for real.
    SetSqliteRetrySleep([](uint32_t) {});
    MigDbHardeningTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(Reopen());
    ASSERT_EQ(S_OK, master_->AddMigrationUser(1, u"ann"));
    int32_t id = 0;
    ASSERT_EQ(S_OK, master_->AddMigration(u"first", 1, &id));
  }
  void TearDown() override {
    vfs_.Disarm();
    SetSqliteRetrySleep(nullptr);
  }

  // Opens both databases again, as the next run of the program would; the
  // files must be valid (nothing set aside).
  void Reopen() {
    master_.Release();
    user_.Release();
    ASSERT_EQ(S_OK, MasterMigrationDbImpl::CreateInstance(master_.Receive()));
    ASSERT_EQ(S_OK, MigrationUserDbImpl::CreateInstance(folder_.get(), u"ann", user_.Receive()));
    ASSERT_TRUE(FilesWith(".unsupported").empty());
  }

  SqliteDatabase* DatabaseOf(Operation operation) const {
    if (OnUserDb(operation)) return static_cast<MigrationUserDbImpl*>(user_.get())->database();
    return static_cast<MasterMigrationDbImpl*>(master_.get())->database();
  }

  // The operation's run number n; *changes is what a success adds to the
  // committed state that State() reads.
  HRESULT Run(Operation operation, int n, int* changes) {
    *changes = 1;
    switch (operation) {
      case Operation::kAddMigration: {
        int32_t id = 0;
        const std::u16string name = u"run " + Utf8ToUtf16(std::to_string(n));
        const HRESULT hr = master_->AddMigration(name.c_str(), n, &id);
        added_id_ = id;
        return hr;
      }
      case Operation::kUpdateUserStatus:
        // The status only grows, so the committed one tells which runs held.
        return master_->UpdateMigrationUserStatus(1, u"ann", status_ + 1, static_cast<HRESULT>(0x80004005), nullptr);
      case Operation::kOpenMaster:
        // Kept open until the fault is gone: the open is swept, not the close.
        *changes = 0;
        other_master_.Release();
        return MasterMigrationDbImpl::CreateInstance(other_master_.Receive());
      case Operation::kAddMessage: {
        UserDbMessageRecord item;
        item.migration_id = 1;
        item.folder_id = 1;
        item.message_key = Key(n);
        return user_->AddMessage(&item);
      }
      case Operation::kAddMessagesInStartTxn: {
        *changes = 3;
        HRESULT hr = user_->StartTxn();
        if (FAILED(hr)) return hr;
        for (int i = 0; i < 3 && SUCCEEDED(hr); ++i) {
          UserDbMessageRecord item;
          item.migration_id = 1;
          item.folder_id = 2;
          item.message_key = Key(n * 3 + i);
          hr = user_->AddMessage(&item);
        }
        if (SUCCEEDED(hr)) hr = user_->CommitTxn();
        if (FAILED(hr)) user_->RollbackTxn();
        return hr;
      }
      case Operation::kCheckpointingAddMessage: {
        // A row whose commit checkpoints the log into the database (the
        // limit is one page here). A checkpoint that fails leaves the log
        // for later, so nothing committed may be lost whatever fails in it.
        HRESULT hr = DatabaseOf(operation)->Exec("PRAGMA wal_autocheckpoint = 1");
        if (FAILED(hr)) return hr;
        UserDbMessageRecord item;
        item.migration_id = 1;
        item.folder_id = 3;
        item.message_key = Key(n);
        return user_->AddMessage(&item);
      }
    }
    return E_UNEXPECTED;
  }

  // The committed state the operation changes, as one number.
  int State(Operation operation) {
    switch (operation) {
      case Operation::kAddMigration:
      case Operation::kOpenMaster:
        return Count(MasterPath(), "SELECT count(*) FROM Migrations");
      case Operation::kUpdateUserStatus:
        return Count(MasterPath(), "SELECT MigrationStatus FROM MigrationUsers WHERE Username = 'ann'");
      case Operation::kAddMessage:
      case Operation::kAddMessagesInStartTxn:
      case Operation::kCheckpointingAddMessage:
        return Count(DbPath("ann"), "SELECT count(*) FROM Messages");
    }
    return -1;
  }

  FaultVfs vfs_;
  RefPtr<IMigrationMasterDb> master_;
  RefPtr<IMigrationMasterDb> other_master_;
  RefPtr<IMigrationUserDb> user_;
  int status_ = 0;
  int32_t added_id_ = 0;
};

TEST_P(VfsSweepTest, EveryFailureIsClean) {
  const auto [operation, call, persistent] = GetParam();
  Watchdog watchdog(240s, std::string("sweep of ") + OperationName(operation));
  int committed = State(operation);
  ASSERT_GE(committed, 0);
  int faulted_runs = 0;
  int failed_runs = 0;
  bool clean_run = false;
  for (int n = 1; n <= kMaxCalls && !clean_run; ++n) {
    SCOPED_TRACE("fault at call " + std::to_string(n));
    status_ = State(Operation::kUpdateUserStatus);
    int changes = 0;
    vfs_.Arm(call, n, FaultResult(call), persistent);
    const HRESULT hr = Run(operation, n, &changes);
    const bool triggered = vfs_.triggered();
    vfs_.Disarm();
    clean_run = !triggered;
    if (triggered) ++faulted_runs;
    other_master_.Release();

    if (FAILED(hr)) {
      ++failed_runs;
      EXPECT_TRUE(triggered) << "failed without a fault: 0x" << std::hex << hr;
    } else {
      EXPECT_EQ(S_OK, hr);
    }
    SqliteDatabase* database = DatabaseOf(operation);
    ASSERT_TRUE(ConnectionLockIsFree(database)) << "the connection lock stayed held";
    bool open = true;
    EXPECT_EQ(S_OK, database->GetExplicitTransactionOpen(&open));
    EXPECT_FALSE(open) << "a transaction stayed open";

    // The files open valid and hold exactly what was committed: all of the
    // operation after a success; after a failure none of it, or all of it when
    // the fault came after the commit point (SQLite then still reports it).
    ASSERT_NO_FATAL_FAILURE(Reopen());
    const int state = State(operation);
    if (SUCCEEDED(hr)) {
      ASSERT_EQ(committed + changes, state);
    } else {
      ASSERT_TRUE(state == committed || state == committed + changes)
          << "result 0x" << std::hex << hr << std::dec << ": " << committed << " before, " << state << " after";
    }
    // A new run's id is the one its row got.
    if (operation == Operation::kAddMigration && SUCCEEDED(hr)) {
      EXPECT_EQ(added_id_, Count(MasterPath(), "SELECT max(MigrationId) FROM Migrations"));
    }
    committed = state;
    const std::string path = OnUserDb(operation) ? DbPath("ann") : MasterPath();
    ASSERT_EQ(std::vector<std::string>{"ok"}, Rows(path, "PRAGMA integrity_check"));
  }
  EXPECT_TRUE(clean_run) << "never ran without a fault";
  EXPECT_GT(faulted_runs, 0) << "no call of that kind was made";
  // A fault that is there from its call on can never be worked around,
  // except in a checkpoint, which SQLite leaves for later.
  if (persistent && operation != Operation::kCheckpointingAddMessage) {
    EXPECT_EQ(faulted_runs, failed_runs);
  }
}

std::string SweepName(const ::testing::TestParamInfo<SweepParam>& info) {
  const auto [operation, call, persistent] = info.param;
  return std::string(OperationName(operation)) + "_" + VfsCallName(call) + (persistent ? "_persistent" : "_once");
}

// Only the kinds of call each operation makes: a commit writes to the log
// and nothing else; an open reads, locks and opens the log; a checkpoint
// reads the log, writes the database and syncs both.
INSTANTIATE_TEST_SUITE_P(MasterWrites, VfsSweepTest,
                         ::testing::Combine(::testing::Values(Operation::kAddMigration, Operation::kUpdateUserStatus),
                                            ::testing::Values(VfsCall::kWrite), ::testing::Bool()),
                         SweepName);

INSTANTIATE_TEST_SUITE_P(UserWrites, VfsSweepTest,
                         ::testing::Combine(::testing::Values(Operation::kAddMessage,
                                                              Operation::kAddMessagesInStartTxn),
                                            ::testing::Values(VfsCall::kWrite), ::testing::Bool()),
                         SweepName);

INSTANTIATE_TEST_SUITE_P(MasterOpen, VfsSweepTest,
                         ::testing::Combine(::testing::Values(Operation::kOpenMaster),
                                            ::testing::Values(VfsCall::kOpen, VfsCall::kRead, VfsCall::kLock),
                                            ::testing::Bool()),
                         SweepName);

INSTANTIATE_TEST_SUITE_P(UserCheckpoint, VfsSweepTest,
                         ::testing::Combine(::testing::Values(Operation::kCheckpointingAddMessage),
                                            ::testing::Values(VfsCall::kRead, VfsCall::kWrite, VfsCall::kSync),
                                            ::testing::Bool()),
                         SweepName);

}  // namespace
