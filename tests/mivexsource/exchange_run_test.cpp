// Exchange runs of the console driver against the lab organisation: a
// mailbox's mail into the fake cloud, and a resource line that logs in as
// the cloud administrator and moves only its calendar.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "migration/engine/common_utils.h"
#include "mivexsource/mivex_run_fixture.h"
#include "vorlix/transport/vdata_login.h"

namespace exchange_test {
namespace {

namespace fs = std::filesystem;

constexpr int kJdoeMails = 3;
constexpr char kRoom[] = "room1@resource.calendar.tessaly.example";

// Each test starts from the lab organisation with a newly imported store for jdoe, holding
// kJdoeMails messages, and with the flags set for source server EX01 and the login admin.
class ExchangeRunTest : public MivexRunTest {
 protected:
  void SetUp() override {
    MivexRunTest::SetUp();
    WriteOrganization();
    // jdoe's mailbox: the default folders with mail in the Inbox.
    std::vector<std::string> args = {"import"};
    for (int i = 1; i <= kJdoeMails; ++i) {
      const std::string eml = folder_.File("mail" + std::to_string(i) + ".eml");
      // The temporary stream closes at the end of the statement, so the file is complete before
      // the tool reads it.
      std::ofstream(eml, std::ios::binary)
          << "From: a@corp.example\r\nTo: jdoe@corp.example\r\nSubject: Lab mail " << i
          << "\r\nDate: Mon, 6 May 2024 10:00:00 +0000\r\nMessage-ID: <lab" << i
          << "@corp.example>\r\n\r\nBody " << i << "\r\n";
      args.push_back(eml);
    }
    const std::string store = ExchangeFolder() + "/jdoe.db";
    // A store may already be here from WriteOrganization; removing it makes the import fill a new
    // one. The store path goes last in the arguments, after the mail files.
    fs::remove(store);
    args.push_back(store);
    ASSERT_EQ(0, RunTool(args));
    FLAGS_pst_base_folder = u"";
    FLAGS_source_server = u"EX01";
    FLAGS_exchange_admin_login = u"admin";
  }
};

TEST_F(ExchangeRunTest, AMailboxOfTheLabOrganisationGoesUp) {
  Users(u"jdoe");
  ASSERT_TRUE(MigrationMain::RunConsoleMigration());
  EXPECT_EQ(static_cast<size_t>(kJdoeMails), Stored("jdoe"));
  EXPECT_EQ(5, UserRow("jdoe", "MigrationStatus"));
  EXPECT_EQ(kJdoeMails, UserRow("jdoe", "EmailSuccessCount"));
  const std::vector<std::string> agents = MailUserAgents("jdoe");
  // Without this an empty list would pass the loop below, where rfind with position 0 tests for a
  // prefix.
  ASSERT_FALSE(agents.empty());
  for (const std::string& agent : agents) EXPECT_EQ(0u, agent.rfind("VorlixMivex/1.0.0.0", 0)) << agent;
  // Resumed: nothing twice.
  ASSERT_TRUE(MigrationMain::RunConsoleMigration());
  EXPECT_EQ(static_cast<size_t>(kJdoeMails), Stored("jdoe"));
}

TEST_F(ExchangeRunTest, AResourceLineMovesOnlyItsCalendarAsTheAdministrator) {
  // The replaced steps capture these locals by reference, so they must outlive the run. The lock
  // and the atomics keep the records intact if steps run on several threads.
  std::mutex lock;
  std::vector<std::string> logins;
  std::vector<int32_t> rows_during_step;
  std::atomic<int> calendar_counts{0};
  std::atomic<int> email_counts{0};
  MapiUserStepRegistry::Update([&](MapiUserSteps* steps) {
    steps->migrate_resource_calendar = [&](const MapiUserContext& context) {
      CoTaskMemStringW email;
      EXPECT_EQ(S_OK, context.login->GetAuthenticationEmailId(email.Receive()));
      std::lock_guard<std::mutex> guard(lock);
      logins.push_back(Utf16ToUtf8(email.get()));
      // Reads the row from inside the step, to catch the status the resource has while its
      // calendar moves: 4 here, against 5 once the run is over. The subquery picks the newest run.
      rows_during_step.push_back(MasterInt(std::string("SELECT MigrationStatus FROM MigrationUsers WHERE Username = '") +
                                           kRoom + "' AND MigrationId = (SELECT MAX(MigrationId) FROM Migrations)"));
      return S_OK;
    };
    steps->count_calendar = [&](const MapiUserContext&, uint32_t* count) {
      ++calendar_counts;
      *count = 2;
      return S_OK;
    };
    // The mail count of the registered e-mail step, counted.
    const MapiEmailControllerFactory mail = steps->create_email_controller;
    // The registered factory is copied first and captured by value, so the wrapper forwards to the
    // original instead of to itself.
    steps->create_email_controller = [&, mail](const MapiUserContext& context, IEmailUploadController** controller,
                                               IMigrationSupport** support) {
      // A call without a support argument is taken as a mail count; others pass through uncounted.
      if (support == nullptr) ++email_counts;
      return mail(context, controller, support);
    };
  });
  // The user list pairs jdoe's mailbox with the resource.
  const std::string list = folder_.File("users.csv");
  WriteText(list, std::string("jdoe, ") + kRoom + "\n");
  const std::u16string file = WideText(list);
  FLAGS_filename = file.c_str();
  cloud_.AddUser(std::string("admin@") + kDomain);
  FLAGS_enable_calendar_migration = true;
  FLAGS_enable_id_mapping = false;
  FLAGS_enable_estimation = true;
  ASSERT_TRUE(MigrationMain::RunConsoleMigration());
  // Estimation is on, so a mail count would show up here; the resource gets one calendar count and
  // none for mail.
  EXPECT_EQ(1, calendar_counts.load());
  EXPECT_EQ(0, email_counts.load());
  ASSERT_EQ(1u, logins.size());
  EXPECT_EQ(std::string("admin@") + kDomain, logins[0]);
  EXPECT_EQ((std::vector<int32_t>{4}), rows_during_step);
  const std::string row = std::string("FROM MigrationUsers WHERE Username = '") + kRoom + "'";
  EXPECT_EQ(5, MasterInt("SELECT MigrationStatus " + row));
  // No totals are rolled up for a resource.
  EXPECT_EQ(1, MasterInt("SELECT COUNT(*) " + row + " AND CalTotalCount IS NULL AND EmailTotalCount IS NULL"));
  // The paired source mailbox does hold mail, so an empty result shows that the mail was passed
  // over, not that there was none.
  EXPECT_TRUE(cloud_.Messages(kRoom).empty());
}

}  // namespace
}  // namespace exchange_test
