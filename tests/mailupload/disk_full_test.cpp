// A data folder that fills up part-way through a mailbox: the user's
// database can no longer record what went up. Whatever it could record, the
// folder and the e-mail step end failed (so the user does), the console and
// the output log name the cause in words, nothing is uploaded that could not
// be recorded first, and the next run offers every message not recorded.
#include <sqlite3.h>

#include <atomic>

#include "hardening/vfs_fault.h"
#include "migration/engine/migration_status_common.h"
#include "mailupload/mail_upload_fixture.h"
#include "utilities/sqlite/sqlite_result.h"

namespace {

class DiskFullTest : public MailUploadTest {
 protected:
  // The import answers as the service does, and from the n-th import on
  // every file write of SQLite fails as on a full disk.
  void FillDiskAtImport(int nth) {
    cloud_.AddRoute("POST", kImportPath, [this, nth](const fake_cloud::Request&, fake_cloud::FakeCloud&) {
      const int n = ++imports_;
      if (n == nth) vfs_.Arm(VfsCall::kWrite, 1, SQLITE_FULL, true);
      return fake_cloud::Response::Status(200, "{\"id\":\"m" + std::to_string(n) + "\",\"threadId\":\"t\"}")
          .WithHeader("Content-Type", "application/json");
    });
  }

  // Every database connection of the run is opened on the faulty VFS.
  FaultVfs vfs_;
  std::atomic<int> imports_{0};
};

TEST_F(DiskFullTest, FullDiskFailsTheStepAndNamesTheCause) {
  ASSERT_TRUE(vfs_.ok());
  PrepareRun(Mailbox(1, 6));
  FillDiskAtImport(3);
  Upload();
  EXPECT_TRUE(vfs_.triggered());
  // The third message went up but could not be recorded; the rest were not
  // sent, as nothing could record them.
  EXPECT_EQ(imports_.load(), 3);
  FolderMigrationStatus* folder = FolderStatus(0);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->state(), kMigrationStateFail);
  EXPECT_EQ(store_status_->email_status()->state(), kMigrationStateFail);
  EXPECT_TRUE(user_status_->AnyStepFailed());
  const std::string code = ErrorCodeText(HresultFromSqlite(SQLITE_FULL)).substr(2);
  // The folder counts what reached the service.
  EXPECT_EQ(ShownLine("Failure: Migrating 3 / 6 messages from folder Folder 1 for store=u1 Error: " + code), 1)
      << testing::PrintToString(output_.shown());
  EXPECT_EQ(ShownLine("Failure: folder Folder 1 for store=u1: database or disk is full."), 1)
      << testing::PrintToString(output_.shown());

  // A user whose database could not be written at all fails with the
  // database's code; its cause is told beside it.
  user_status_->SetMigrationFailure(HresultFromSqlite(SQLITE_FULL));
  EXPECT_EQ(ShownLine("Failure: user=u1: database or disk is full."), 1) << testing::PrintToString(output_.shown());

  // Room again: the next run offers the messages not recorded as migrated.
  vfs_.Disarm();
  task_->SetStopTask(false);
  recorder_.Release();
  ASSERT_EQ(ErrorCodeText(Upload()), ErrorCodeText(S_OK));
  EXPECT_EQ(calls()[1], "FolderUploadStarting(Folder 1,4)");
  EXPECT_EQ(calls().back(), "UploadEnding(0x00000000)");
  EXPECT_EQ(UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 2"), 6);
}

}  // namespace
