// A data folder already full when the users start: no user's database can
// be written. Every user fails, and beside the bare code the console names
// the cause in words.
#include <sqlite3.h>

#include <algorithm>

#include "engine/engine_fixture.h"
#include "hardening/vfs_fault.h"

namespace {

class FullDiskTest : public EngineTest {
 protected:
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

}  // namespace
