// A data folder already full when the users start: no user's database can
// be written. Every user fails, and beside the bare code the console names
// the cause in words. A data folder that fills up part-way: the summary
// still counts every item that reached the cloud, as the console's folder
// line does, though the database could not record them all.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "engine/engine_fixture.h"
#include "hardening/vfs_fault.h"
#include "migration/engine/unfinished_runs.h"
#include "migration_db/error_code_text.h"
#include "utilities/sqlite/sqlite_result.h"

namespace {

// Messages the cloud takes before the disk fills in the part-way case.
constexpr int kFullAfterUploads = 12;

class FullDiskTest : public EngineTest {
 protected:
  // Runs the migration; once the cloud has answered the first uploads the
  // next write fails as on a full disk, and with `stays_full` every later
  // one too. Whether the fault met a write.
  bool RunFillingTheDisk(TestSourceConfig* config, bool stays_full) {
    std::atomic<int> uploads{0};
    cloud_.WatchRequests([this, &uploads, stays_full](const fake_cloud::Request& request, bool handled) {
      if (handled && request.path.find("/messages/import") != std::string::npos &&
          uploads.fetch_add(1) + 1 == kFullAfterUploads) {
        vfs_.Arm(VfsCall::kWrite, 1, SQLITE_FULL, stays_full);
      }
      return false;
    });
    MigrationMain::RunMigration(config, false, true, 1);
    const bool triggered = vfs_.triggered();
    vfs_.Disarm();
    cloud_.WatchRequests(nullptr);
    return triggered;
  }

  // Every database connection of the run is opened on the faulty VFS.
  FaultVfs vfs_;
};

TEST_F(FullDiskTest, UsersOfAFullDataFolderFailWithTheCause) {
  ASSERT_TRUE(vfs_.ok());
  RefPtr<ServerMigrationParams> params = EngineParams(Users(2));
  RefPtr<TestSourceConfig> config = Prepared(params.get(), Mailbox(1, 3));
  ASSERT_TRUE(config);
  vfs_.Arm(VfsCall::kWrite, 1, SQLITE_FULL, true);
  MigrationMain::RunMigration(config.get(), false, true, 1);
  EXPECT_TRUE(vfs_.triggered());
  EXPECT_EQ(config->run_outcome()->users_succeeded(), 0);
  EXPECT_EQ(config->run_outcome()->users_failed(), 2);
  const std::vector<std::string> shown = output_.shown();
  for (const char* user : {"u1", "u2"}) {
    EXPECT_EQ(std::count(shown.begin(), shown.end(),
                         std::string("Failure: user=") + user + ": database or disk is full.\r\n"),
              1)
        << user << testing::PrintToString(shown);
  }
  EXPECT_EQ(Stored(1) + Stored(2), 0u);
  vfs_.Disarm();
}

// The numbers of the console's folder failure line "Failure: Migrating
// <not migrated> / <total> messages from folder ..."; false when absent.
bool FolderFailureLine(const std::vector<std::string>& shown, int* not_migrated, int* total) {
  for (const std::string& line : shown) {
    if (std::sscanf(line.c_str(), "Failure: Migrating %d / %d messages from folder", not_migrated, total) == 2) {
      return true;
    }
  }
  return false;
}

TEST_F(FullDiskTest, TheSummaryCountsWhatReachedTheCloudWhenTheDiskFillsPartWay) {
  ASSERT_TRUE(vfs_.ok());
  constexpr int kItems = 40;
  RefPtr<ServerMigrationParams> params = EngineParams(Users(1));
  RefPtr<TestSourceConfig> config = Prepared(params.get(), Mailbox(1, kItems));
  ASSERT_TRUE(config);
  // Once the cloud has answered the first uploads, every write fails.
  ASSERT_TRUE(RunFillingTheDisk(config.get(), true));
  const size_t stored = Stored(1);
  ASSERT_GT(stored, 0u) << "the disk filled before the first upload";

  const RunOutcome& outcome = *config->run_outcome();
  // The database kept fewer uploads than the cloud took.
  EXPECT_LT(UserDbInt(1, "SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 2"), static_cast<int32_t>(stored));
  EXPECT_EQ(outcome.users_failed(), 1);
  EXPECT_EQ(outcome.users_succeeded(), 0);
  EXPECT_EQ(outcome.email().migrated, static_cast<int64_t>(stored));
  // The mails the full disk kept the run from are failed (not attempted),
  // never skipped: skipped is for items that are not mail.
  EXPECT_EQ(outcome.email().skipped, 0);
  EXPECT_EQ(outcome.email().migrated + outcome.email().failed, kItems);
  int not_migrated = 0;
  int total = 0;
  const std::vector<std::string> shown = output_.shown();
  ASSERT_TRUE(FolderFailureLine(shown, &not_migrated, &total)) << testing::PrintToString(shown);
  EXPECT_EQ(total, kItems);
  EXPECT_EQ(outcome.email().migrated, total - not_migrated);
  // The user fails with the cause in words.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), std::string("Failure: user=u1: database or disk is full.\r\n")), 1)
      << testing::PrintToString(shown);
  const std::u16string summary = outcome.SummaryText(kDataTypeEmail, RunOutcome::Places{});
  EXPECT_NE(Utf16ToUtf8(summary).find("Mail:      " + std::to_string(stored) + " migrated, " +
                                      std::to_string(kItems - stored) + " failed, 0 skipped"),
            std::string::npos)
      << Utf16ToUtf8(summary);

  // The disk stayed full to the end, so the run could not record its
  // result. The next run closes it as interrupted and says that nothing
  // tells why; the reports count the user's failed mails the database kept.
  RefPtr<ServerMigrationParams> again = EngineParams(Users(1));
  RefPtr<TestSourceConfig> next = Prepared(again.get(), Mailbox(1, kItems));
  ASSERT_TRUE(next);
  const std::vector<std::string> closing = output_.shown();
  EXPECT_EQ(std::count(closing.begin(), closing.end(),
                       "Info: Run 1 ended without recording its result; " + Utf16ToUtf8(kInterruptedRunCause) +
                           "\r\n"),
            1)
      << testing::PrintToString(closing);
  EXPECT_EQ("0x80040123", MasterText("SELECT ErrorCode FROM Migrations WHERE MigrationId = 1"));
}

// A disk full for a moment: one write of the user's database fails, the
// rest of the run finds room again. The run records the disk as its cause,
// and the master database counts the mails as the console's summary does:
// those the user's database could not record, and those the end of the
// folder left unattempted, are failed, under the disk's code.
TEST_F(FullDiskTest, ARunAUserOfWhichTheDiskFailedRecordsTheDiskAsItsCause) {
  ASSERT_TRUE(vfs_.ok());
  constexpr int kItems = 20;
  RefPtr<ServerMigrationParams> params = EngineParams(Users(1));
  RefPtr<TestSourceConfig> config = Prepared(params.get(), Mailbox(1, kItems));
  ASSERT_TRUE(config);
  ASSERT_TRUE(RunFillingTheDisk(config.get(), false));
  const RunOutcome& outcome = *config->run_outcome();
  EXPECT_EQ(outcome.users_failed(), 1);
  EXPECT_EQ(outcome.email().skipped, 0);
  EXPECT_EQ(outcome.email().migrated + outcome.email().failed, kItems);
  const std::string disk = ErrorCodeText(HresultFromSqlite(SQLITE_FULL));
  EXPECT_EQ(disk, MasterText("SELECT ErrorCode FROM Migrations WHERE MigrationId = 1"));
  EXPECT_EQ(std::to_string(outcome.email().migrated) + "|" + std::to_string(outcome.email().failed) + "|0",
            MasterText("SELECT EmailSuccessCount || '|' || EmailFailCount || '|' || "
                       "(EmailTotalCount - EmailSuccessCount - EmailFailCount) FROM MigrationUsers"));
  EXPECT_EQ("Disk full", MasterText("SELECT ErrorSummary FROM ViewErrorRunDetails WHERE MigrationId = 1"));
}

}  // namespace
