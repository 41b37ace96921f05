// A full or failing disk under the migration databases: every write gives a
// failure HRESULT and a trace line, never a hang, a crash or a torn file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "migdb_hardening_fixture.h"
#include "migration_db/db_file_ops.h"
#include "migration_db/master_migration_db.h"
#include "migration_db/migration_user_db.h"
#include "sqlite_watchdog.h"
#include "utilities/sqlite/sqlite_result.h"
#include "vfs_fault.h"

namespace {

using namespace std::chrono_literals;

class DiskFailureTest : public MigDbTracedTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vfs_.ok());
    // A file that cannot be opened is retried without waiting for real.
    SetSqliteRetrySleep([](uint32_t) {});
    MigDbTracedTest::SetUp();
    ASSERT_EQ(S_OK, MasterMigrationDbImpl::CreateInstance(master_.Receive()));
    ASSERT_EQ(S_OK, MigrationUserDbImpl::CreateInstance(folder_.get(), u"ann", user_.Receive()));
    ASSERT_EQ(S_OK, master_->AddMigrationUser(1, u"ann"));
  }
  void TearDown() override {
    vfs_.Disarm();
    SetSqliteRetrySleep(nullptr);
  }

  // What the three writes leave in the files, as one text.
  std::string Content() {
    std::string text;
    for (const std::string& row : Rows(MasterPath(), "SELECT count(*) FROM Migrations")) text += row + ";";
    for (const std::string& row : Rows(MasterPath(), "SELECT MigrationStatus FROM MigrationUsers")) text += row + ";";
    for (const std::string& row : Rows(DbPath("ann"), "SELECT count(*) FROM Messages")) text += row + ";";
    for (const std::string& row : Rows(MasterPath(), "PRAGMA integrity_check")) text += row + ";";
    for (const std::string& row : Rows(DbPath("ann"), "PRAGMA integrity_check")) text += row + ";";
    return text;
  }

  struct Write {
    const char* name;
    std::function<HRESULT()> run;
  };
  std::vector<Write> Writes() {
    return {
        {"AddMigration",
         [this] {
           int32_t id = 0;
           return master_->AddMigration(u"full", 5, &id);
         }},
        {"UpdateMigrationUserStatus",
         [this] { return master_->UpdateMigrationUserStatus(1, u"ann", kUserStatusMigrationRunning, nullptr); }},
        {"AddMessage",
         [this] {
           UserDbMessageRecord item;
           item.migration_id = 1;
           item.folder_id = 1;
           item.message_key = Key(7);
           return user_->AddMessage(&item);
         }},
    };
  }

  FaultVfs vfs_;
  RefPtr<IMigrationMasterDb> master_;
  RefPtr<IMigrationUserDb> user_;
};

TEST_F(DiskFailureTest, AFullOrFailingDiskFailsEveryWriteCleanly) {
  const struct {
    const char* name;
    VfsCall call;
    int result;
  } faults[] = {
      // A commit only appends to the write-ahead log (no sync, no new file);
      // faults of the log's checkpoint and open are swept in vfs_sweep_test.
      {"no space left (ENOSPC)", VfsCall::kWrite, SQLITE_FULL},
      {"write error (EIO)", VfsCall::kWrite, SQLITE_IOERR_WRITE},
  };
  Watchdog watchdog(120s, "writes on a failing disk");
  const std::string before = Content();
  for (const auto& fault : faults) {
    for (const Write& write : Writes()) {
      SCOPED_TRACE(std::string(fault.name) + " / " + write.name);
      const size_t lines_before = trace_.LinesWith("error: " + std::to_string(fault.result) + " ").size();
      vfs_.Arm(fault.call, 1, fault.result, true);
      const HRESULT hr = write.run();
      vfs_.Disarm();
      EXPECT_EQ(HresultFromSqlite(fault.result), hr) << std::hex << hr;
      EXPECT_LT(lines_before, trace_.LinesWith("error: " + std::to_string(fault.result) + " ").size());
      EXPECT_EQ(before, Content());
    }
  }
  // Both databases work again once the disk does.
  for (const Write& write : Writes()) EXPECT_EQ(S_OK, write.run()) << write.name;
  EXPECT_EQ("1;4;1;ok;ok;", Content());
}

// Files and folder that the process may not write: the writes fail with a
// trace line and the files stay as they were. Root may write anyway, so this
// runs for other users only (the injected faults above stand in for root).
TEST_F(DiskFailureTest, AnUnwritableFolderFailsEveryWriteCleanly) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes whatever the permissions say";
  const std::string before = Content();
  master_.Release();
  user_.Release();
  std::vector<std::string> files;
  for (const std::string& path : {MasterPath(), DbPath("ann")}) {
    files.push_back(path);
    for (const std::string_view suffix : kDbSideFileSuffixes) files.push_back(path + std::string(suffix));
  }
  for (const std::string& file : files) chmod(file.c_str(), 0400);
  chmod(folder_utf8_.c_str(), 0500);
  Watchdog watchdog(60s, "writes in an unwritable folder");
  HRESULT opened = MasterMigrationDbImpl::CreateInstance(master_.Receive());
  if (SUCCEEDED(opened)) opened = MigrationUserDbImpl::CreateInstance(folder_.get(), u"ann", user_.Receive());
  if (SUCCEEDED(opened)) {
    for (const Write& write : Writes()) EXPECT_TRUE(FAILED(write.run())) << write.name;
  }
  EXPECT_FALSE(trace_.LinesWith("error: 8 ").empty() && trace_.LinesWith("result = 14").empty());
  master_.Release();
  user_.Release();
  chmod(folder_utf8_.c_str(), 0700);
  for (const std::string& file : files) chmod(file.c_str(), 0600);
  EXPECT_EQ(before, Content());
}

}  // namespace
