// The diagnostics of a console run over a PST folder: the users of the
// folder come from the run's user list, and every one of their destinations
// is looked up in the cloud, whether the user's folder holds PST files or
// not; a destination the cloud does not know is named with its reason and
// the run stops before anything is migrated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "migration/diagnostics/migration_diagnostics.h"
#include "mivexsource/mivex_run_fixture.h"

namespace exchange_test {
namespace {

constexpr char kUserCheckTitle[] = "Validating Vorlix Tessaly user configuration information -- ";

class PstFolderDiagnosticsTest : public MivexRunTest {
 protected:
  void SetUp() override {
    MivexRunTest::SetUp();
    MigrationDiagnostics::Register();
    // The checks act as the run's destination administrator.
    cloud_.AddUser(Utf16ToUtf8(admin_));
    cloud_.AddAdministrator(Utf16ToUtf8(admin_));
    FLAGS_run_diagnostics = true;
    list_path_ = WideText(folder_.File("pst-users.txt"));
    FLAGS_filename = list_path_.c_str();
  }
  void TearDown() override {
    MigrationMain::SetDiagnosticsStep(nullptr);
    MivexRunTest::TearDown();
  }

  // A destination the cloud knows: its account, its directory entry.
  void AddDestination(const std::string& user) {
    cloud_.AddUser(Address(user));
    cloud_.PutDirectoryUser(Address(user), "{\"primaryEmail\":\"" + Address(user) + "\"}");
  }
  void WriteList(const std::string& text) { WriteText(Utf16ToUtf8(list_path_), text); }
  // The directory lookups made for the user's destination.
  size_t Lookups(const std::string& user) const {
    const std::string path = "/admin/directory/v1/users/" + user + "%40" + kDomain;
    size_t count = 0;
    for (const fake_cloud::Request& request : cloud_.Requests()) count += request.path == path ? 1 : 0;
    return count;
  }
  // The outcome the console showed for the destinations' account checks.
  std::string UserCheckOutcome() {
    for (const std::string& line : output_.shown()) {
      if (line.rfind(kUserCheckTitle, 0) == 0) return line.substr(sizeof(kUserCheckTitle) - 1);
    }
    return "(none)";
  }

  std::u16string list_path_;
};

TEST_F(PstFolderDiagnosticsTest, EveryDestinationOfTheFolderIsCheckedAndTheMissingOneNamed) {
  CopyPst("outlook-mail.pst", "alice/outlook-mail.pst");
  CopyPst("outlook-mail.pst", "bob/outlook-mail.pst");
  // Carol's folder is empty: her destination is checked all the same.
  std::filesystem::create_directories(Base() + "/carol");
  WriteList("alice\nbob," + Address("bob") + "\ncarol\n");
  AddDestination("alice");
  AddDestination("carol");

  EXPECT_FALSE(MigrationMain::RunConsoleMigration());
  for (const std::string user : {"alice", "bob", "carol"}) {
    SCOPED_TRACE(user);
    EXPECT_GE(Lookups(user), 1u);
  }
  // Only bob is named, with the reason, on a line of his own.
  EXPECT_EQ(UserCheckOutcome(),
            Address("bob") + "  The destination account does not exist or was deleted.\r\n\r\n");
  EXPECT_EQ(MessageCount("Info: Diagnostics ended with failures."), 1);
  EXPECT_EQ(Stored("alice"), 0u);
}

TEST_F(PstFolderDiagnosticsTest, AFolderWhoseDestinationsAllExistPassesAndMigrates) {
  CopyPst("outlook-mail.pst", "alice/outlook-mail.pst");
  WriteList("alice\n");
  AddDestination("alice");

  EXPECT_TRUE(MigrationMain::RunConsoleMigration());
  EXPECT_EQ(UserCheckOutcome(), "Success\r\n");
  EXPECT_EQ(MessageCount("Info: Diagnostics ended. local"), 1);
  EXPECT_GT(Stored("alice"), 0u);
}

}  // namespace
}  // namespace exchange_test
