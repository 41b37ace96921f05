// The real program in wizard mode over a lab Exchange organisation of the
// test's own: settings of the profile way, the profiles made by the test in
// the store layer's profile store, the cloud hosts pointing at the fake
// cloud of the test's process, and the run driven from outside by keys only
// (the profile chosen in Step 1's drop-down, or saved settings that name it;
// then review, diagnostics, estimation, output), as an administrator would
// at the keyboard.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "endtoend/endtoend_fixture.h"
#include "fakes/cloud/fake_cloud_calendar.h"
#include "fakes/cloud/fake_cloud_people.h"
#include "mapi/exports/mapi_exports.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/profile/profile_interfaces.h"
#include "wizardgui/x_client.h"

namespace {

using endtoend::kDomain;
using x_client::Keys;
using x_client::WaitExit;
using x_client::WaitForWindow;

constexpr char kProfile[] = "Lab Organisation";
constexpr char kUser[] = "ana";
constexpr char kProductCaptionStart[] = "Vorlix Tessaly Migration for Microsoft";

class LabRunTest : public endtoend::EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    if (!MailStepBuiltIn()) GTEST_SKIP() << "the Exchange source's e-mail step is not built into this program";
    // The store layer in this process writes where the program reads.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* value = getenv(name);
      saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("XDG_CONFIG_HOME", folder_.File("config").c_str(), 1);
    setenv("XDG_DATA_HOME", folder_.File("data").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    EndToEndTest::TearDown();
  }

  // The organisation "EX01": the administrator and the user, each mailbox a
  // store holding the fixture's mail once.
  void WriteOrganization() {
    std::vector<SampleFolder> folders;
    std::string error;
    const std::string copy = folder_.File(endtoend::kMailFixture);
    std::filesystem::copy_file(std::string(MIVEX_SHARED_FIXTURES) + "/pst/" + endtoend::kMailFixture, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    ASSERT_EQ(S_OK, ReadStoreMail(copy, &folders, &error)) << error;
    const std::string store = folder_.File("template.db");
    ASSERT_EQ(S_OK, WriteSampleStore(folders, 1, store, &error)) << error;
    ASSERT_TRUE(WriteLabOrganization(kDomain, store, {kUser}, &error)) << error;
    // The source's mail as the organisation's stores hold it.
    std::vector<SampleFolder> held;
    ASSERT_EQ(S_OK, ReadStoreMail(store, &held, &error)) << error;
    for (const SampleFolder& folder : held) source_.insert(source_.end(), folder.messages.begin(), folder.messages.end());
    ASSERT_FALSE(source_.empty());
    // The destination's checks: the administrator is one, and the
    // directory, calendar and people services know both.
    cloud_.AddAdministrator(Address("admin"));
    for (const std::string& address : {Address("admin"), Address(kUser)}) {
      cloud_.AddUser(address);
      cloud_.PutDirectoryUser(address, "{\"primaryEmail\":\"" + address + "\"}");
      calendar_.AddUser(address);
      people_.AddUser(address);
    }
  }

  // Another organisation, "EX02": only its administrator, whose mailbox is
  // the lab administrator's store; the listed user has no mailbox there.
  void WriteOtherOrganization() const {
    std::ofstream(folder_.File("data/vorlix-calvane/exchange/ex02.json"))
        << "{\"version\": \"15.1.2242.4\", \"home_server\": \"EX02\", \"mailboxes\": [{\"account\": \"admin\", "
        << "\"smtp\": \"" << Address("admin") << "\", \"display_name\": \"Branch admin\", "
        << "\"legacy_dn\": \"/o=Branch/ou=Exchange Administrative Group/cn=Recipients/cn=admin\", "
        << "\"store\": \"admin.db\", \"rights\": {\"home_logon\": true, \"admin_privilege\": true}}]}\n";
  }

  // A profile with the Exchange service of a server (by default the
  // organisation's), logging on as its administrator.
  void MakeProfile(const char* profile = kProfile, const char* server = "EX01") {
    void* raw = nullptr;
    ASSERT_EQ(S_OK, MAPIAdminProfiles(0, &raw));
    RefPtr<IProfAdmin> admin(static_cast<IProfAdmin*>(raw));
    ASSERT_EQ(S_OK, admin->CreateProfile(profile, nullptr, 0, 0));
    IMsgServiceAdmin* services_raw = nullptr;
    ASSERT_EQ(S_OK, admin->AdminServices(profile, nullptr, 0, 0, &services_raw));
    RefPtr<IMsgServiceAdmin> services(services_raw);
    GUID uid{};
    ASSERT_EQ(S_OK, services->CreateMsgServiceEx(kExchangeServiceName, kExchangeServiceName, 0, 0, &uid));
    const std::string name = "=admin";
    SPropValue values[3]{};
    values[0].ulPropTag = PR_PROFILE_UNRESOLVED_SERVER_A;
    values[0].Value.lpszA = const_cast<char*>(server);
    values[1].ulPropTag = PR_PROFILE_UNRESOLVED_NAME_A;
    values[1].Value.lpszA = const_cast<char*>(name.c_str());
    values[2].ulPropTag = PR_PROFILE_CONNECT_FLAGS;
    values[2].Value.l = 4;
    ASSERT_EQ(S_OK, services->ConfigureMsgService(&uid, 0, 0, 3, values));
  }

  // Settings of the profile way (source 1; 0 is the server way): e-mail of
  // the listed user (named by the address that both the organisation and the
  // cloud know). Complete when they name the profile; without one the wizard
  // opens on Step 1.
  void WriteSettings(const std::string& profile = kProfile, int source = 1) {
    const std::string users = folder_.File("users.csv");
    std::ofstream(users) << Address(kUser) << "\r\n";
    const std::string config = folder_.File("data/Vorlix/Vorlix Calvane Migration/Tracing/mivex/Config");
    std::filesystem::create_directories(config);
    std::ofstream(config + "/config_file.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MigrationConfiguration>"
        << (profile.empty() ? "" : "<ExchangeProfileName>" + profile + "</ExchangeProfileName>")
        << "<VorlixDomain>" << kDomain << "</VorlixDomain>"
        << "<ServiceAccountJsonPath>" << KeyPath() << "</ServiceAccountJsonPath>"
        << "<MigrationUserListFilename>" << users << "</MigrationUserListFilename>"
        << "<IsMigrateEmail value=\"true\"/><IsMigratePublicFolders value=\"false\"/>"
        << "<IsMigrateContacts value=\"false\"/><IsMigrateCalendar value=\"false\"/>"
        << "<IsExchange value=\"true\"/><MivexSource value=\"" << source << "\"/>"
        << "<VorlixCalvaneAdminUser>" << Address("admin") << "</VorlixCalvaneAdminUser>"
        << "</MigrationConfiguration>\n";
  }

  // The program in wizard mode on the test's display.
  pid_t StartWizard(const std::string& out_file) const {
    // In the tests' turn for the single-instance guard, held until the
    // next start or the end of the test.
    turn_.reset();
    turn_ = std::make_unique<test_child::ProgramTurn>();
    std::vector<std::string> env = ChildEnvironment();
    for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
      if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    env.push_back("GDK_BACKEND=x11");
    env.push_back("GDK_CORE_DEVICE_EVENTS=1");
    env.push_back("NO_AT_BRIDGE=1");
    env.push_back("GSETTINGS_BACKEND=memory");
    return test_child::Spawn({MIVEX_PATH}, out_file, &env);
  }

  // The wizard's window of the program started on the test's display
  // (focused), or "" after a failure.
  std::string OpenWizard(pid_t* pid, const std::string& out) const {
    *pid = StartWizard(out);
    if (*pid <= 0) {
      ADD_FAILURE() << "the program did not start";
      return "";
    }
    const std::string window = WaitForWindow(*pid, "Mivex Application", std::chrono::seconds(60));
    if (window.empty()) {
      ADD_FAILURE() << "no window: " << endtoend::FileText(out);
      WaitExit(*pid, std::chrono::seconds(0));
      return "";
    }
    x_client::XdoTool("windowfocus --sync " + window);
    return window;
  }

  // From the diagnostics page on: its Start, then the estimation's Migrate,
  // are pressed until the user's mail begins to arrive (each does nothing
  // while its page is still busy; the diagnostics' own test message is
  // refused, so it is never mistaken for the run's); once the source's mail
  // is in the cloud, the output page is saved as "<shot>.png" in the test's
  // build folder and Exit and Yes end the program with 0. Every source
  // message is then in the cloud once.
  void RunToTheEnd(pid_t pid, const std::string& window, const std::string& out, const std::string& shot) {
    const auto started = std::chrono::steady_clock::now();
    while (cloud_.Messages(Address(kUser)).empty() &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(180)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      Keys(window, "alt+s");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      Keys(window, "alt+m");
    }
    EXPECT_FALSE(cloud_.Messages(Address(kUser)).empty())
        << "the run never reached the cloud: " << endtoend::FileText(out);

    // Exit asks first: while the run goes on, "Cancel Migration" (answered
    // No, the default); once it has ended, the product's question (answered
    // Yes).
    std::string question;
    const auto asked = std::chrono::steady_clock::now();
    while (question.empty() && std::chrono::steady_clock::now() - asked < std::chrono::seconds(240)) {
      std::vector<std::string> report;
      if (!CompareMail(source_, CloudMime(kUser), &report)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        continue;
      }
      EXPECT_EQ(0, system(("import -window " + window + " " + shot + ".png").c_str()));
      Keys(window, "alt+x");
      const std::string running = WaitForWindow(pid, "Cancel Migration", std::chrono::seconds(2));
      if (!running.empty()) {
        Keys(running, "Return");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        continue;
      }
      question = WaitForWindow(pid, std::string(kProductCaptionStart) + ".*", std::chrono::seconds(10));
    }
    if (question.empty()) {
      std::vector<std::string> report;
      CompareMail(source_, CloudMime(kUser), &report);
      ADD_FAILURE() << "no question to end the wizard; the cloud's mail against the source: "
                    << testing::PrintToString(report) << "\n" << endtoend::FileText(out);
      WaitExit(pid, std::chrono::seconds(0));
      return;
    }
    Keys(question, "alt+y");
    EXPECT_EQ(WaitExit(pid, std::chrono::seconds(60)), 0) << endtoend::FileText(out);

    std::vector<std::string> report;
    EXPECT_TRUE(CompareMail(source_, CloudMime(kUser), &report)) << testing::PrintToString(report);
    EXPECT_EQ(cloud_.Messages(Address(kUser)).size(), source_.size());
    EXPECT_TRUE(InvalidDatabases().empty()) << testing::PrintToString(InvalidDatabases());
  }

  std::vector<SampleMessage> source_;
  fake_cloud::CalendarService calendar_{&cloud_};
  fake_cloud::PeopleService people_{&cloud_};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;

  mutable std::unique_ptr<test_child::ProgramTurn> turn_;
};

TEST_F(LabRunTest, KeysAloneDriveAProfileRunToTheCloudAndExitZero) {
  ASSERT_NE(getenv("DISPLAY"), nullptr) << "the window tests run under Xvfb";
  ASSERT_NO_FATAL_FAILURE(WriteOrganization());
  ASSERT_NO_FATAL_FAILURE(MakeProfile());
  WriteSettings();
  const std::string out = folder_.File("wizard.txt");
  pid_t pid = 0;
  const std::string window = OpenWizard(&pid, out);
  if (window.empty()) return;
  // The complete settings open on the review page; Return is Next, which
  // runs the diagnostics.
  Keys(window, "Return");
  RunToTheEnd(pid, window, out, "wizard_lab_output_page");
}

// Step 1's drop-down lists the profiles of the store layer's profile store:
// another organisation's profile first, then the lab organisation's. The
// administrator picks the lab's (Alt+P twice reaches the list past the
// profile choice that shares its mnemonic; End takes the last entry), and
// the run through it migrates. The settings name no profile: only the
// drop-down can have given it, and the other organisation has no mailbox
// of the listed user, so a run through that profile would move nothing.
TEST_F(LabRunTest, TheProfileChosenInTheDropDownMigrates) {
  ASSERT_NE(getenv("DISPLAY"), nullptr) << "the window tests run under Xvfb";
  ASSERT_NO_FATAL_FAILURE(WriteOrganization());
  WriteOtherOrganization();
  ASSERT_NO_FATAL_FAILURE(MakeProfile("Branch Office", "EX02"));
  ASSERT_NO_FATAL_FAILURE(MakeProfile());
  WriteSettings("");
  const std::string out = folder_.File("wizard.txt");
  pid_t pid = 0;
  const std::string window = OpenWizard(&pid, out);
  if (window.empty()) return;
  Keys(window, "alt+p alt+p End");
  EXPECT_EQ(0, system(("import -window " + window + " wizard_lab_profile_choice.png").c_str()));
  // Next through Steps 1 to 3 (filled from the settings) and the review,
  // until the diagnostics page starts its checks against the cloud; a press
  // while the button still shows the last one's is lost and pressed again,
  // and the diagnostics page's own button is "Start".
  const auto started = std::chrono::steady_clock::now();
  while (cloud_.RequestCount() == 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(120)) {
    Keys(window, "alt+n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_GT(cloud_.RequestCount(), 0u) << "the diagnostics never began: " << endtoend::FileText(out);
  RunToTheEnd(pid, window, out, "wizard_lab_profile_run_output_page");
}

// The console's lab command line names the organisation's server and its
// administrator; so does Step 1's server way, with no profile anywhere: the
// administrator types both, and the run migrates the organisation's user.
TEST_F(LabRunTest, TheServerAndAdministratorTypedInStepOneMigrate) {
  ASSERT_NE(getenv("DISPLAY"), nullptr) << "the window tests run under Xvfb";
  ASSERT_NO_FATAL_FAILURE(WriteOrganization());
  WriteSettings("", 0);
  const std::string out = folder_.File("wizard.txt");
  pid_t pid = 0;
  const std::string window = OpenWizard(&pid, out);
  if (window.empty()) return;
  Keys(window, "alt+s alt+h");
  x_client::XdoTool("type --window " + window + " EX01");
  Keys(window, "alt+a");
  x_client::XdoTool("type --window " + window + " admin");
  EXPECT_EQ(0, system(("import -window " + window + " wizard_lab_server_choice.png").c_str()));
  const auto started = std::chrono::steady_clock::now();
  while (cloud_.RequestCount() == 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(120)) {
    Keys(window, "alt+n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_GT(cloud_.RequestCount(), 0u) << "the diagnostics never began: " << endtoend::FileText(out);
  RunToTheEnd(pid, window, out, "wizard_lab_server_run_output_page");
}

}  // namespace
