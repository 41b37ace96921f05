// An upload that ends for the whole mailbox (a refused account, the network
// gone) still counts the messages it did not reach: every one is recorded
// failed with the code that ended it, in each folder after the first too,
// so the console, the status file, the database (and so the summary and
// the reports) count them, and the next run offers them all.
#include "mailupload/mail_upload_fixture.h"

namespace {

TEST_F(MailUploadTest, RefusedAccountCountsEveryMessageNotReached) {
  PrepareRun(Mailbox(2, 3), false);
  EXPECT_EQ(ErrorCodeText(Upload()), ErrorCodeText(HR_LOGIN_FAILED));
  EXPECT_EQ(UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 3 AND ErrorCode = '0x80041001'"), 6);
  EXPECT_EQ(UserDb("SELECT COUNT(*) FROM Messages"), 6);
  for (const char* folder : {"Folder 1", "Folder 2"}) {
    EXPECT_EQ(ShownLine(std::string("Failure: Migrating 3 / 3 messages from folder ") + folder +
                        " for store=u1 Error: 80041001"),
              1)
        << folder << testing::PrintToString(output_.shown());
  }
  ASSERT_NE(FolderStatus(1), nullptr);
  EXPECT_EQ(FolderStatus(0)->failed_count() + FolderStatus(1)->failed_count(), 6);
  // The code is never shown beside the name of success.
  const std::string xml = StatusXml();
  EXPECT_EQ(xml.find("VDSTATUS_OK"), std::string::npos) << xml;
  EXPECT_EQ(calls().back(), "UploadEnding(0x80041001)");
  EXPECT_EQ(cloud_.Messages(Address(1)).size(), 0u);

  // The account accepted, the next run offers and migrates all six.
  task_->SetStopTask(false);
  cloud_.AddUser(Address(1));
  recorder_.Release();
  ASSERT_EQ(ErrorCodeText(Upload()), ErrorCodeText(S_OK));
  EXPECT_EQ(cloud_.Messages(Address(1)).size(), 6u);
  EXPECT_EQ(UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 2"), 6);
}

}  // namespace
