// The IMAP side of the diagnostics on Dovecot: the provider of the IMAP
// slot, the server connector (which never connects) and the validator's
// logins, samples, summaries and repeated runs.
#include <fstream>

#include "imap_migration/imap_source_registration.h"
#include "imap_migration/imap_validation.h"
#include "imapsource/imap_source_fixture.h"
#include "migration_db/migration_diagnostics_messages.h"
#include "migration/engine/user_validation_tally.h"
#include "utilities/validation/validation_provider.h"

namespace {

using imapsource::FakeImapServer;
using imapsource::ImapSourceTest;

class ValidationTest : public ImapSourceTest {
 protected:
  // A run whose user-list file holds the lines.
  RefPtr<IMAPMigrationConfig> ListConfig(const std::vector<std::string>& lines, uint16_t port,
                                         const std::u16string& server_type = u"Dovecot IMAP",
                                         void (*adjust)(ServerMigrationParams*) = nullptr) {
    // Each call writes the same file name and truncates it, so a second configuration in one test
    // replaces the list of the first. Run the first before making the second.
    const std::string path = folder_.File("users.csv");
    // Binary mode keeps the line ends exactly as written below, on every platform.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) file << line << "\r\n";
    file.close();
    RefPtr<IMAPMigrationConfig> config = Config("127.0.0.1", port, 0, server_type, {}, adjust);
    // A null configuration is passed on as it is, and the calling test asserts on it.
    if (config) config->params()->user_list_file = Utf8ToUtf16(path);
    return config;
  }

  // The provider's connect and validate steps; the validator's outcome.
  struct Outcome {
    // Both codes start as failures, so an outcome returned early, without a provider, cannot look
    // like a success.
    HRESULT connected = E_FAIL;
    HRESULT validated = E_FAIL;
    std::string server;
    std::string validator;
  };
  // Takes one provider through its whole life: error logging is chosen first, then it connects,
  // validates, hands out its texts and is uninitialized. With all_users false a run in which every
  // user fails gives one summary; with true each failing user gets a line.
  Outcome Run(IMAPMigrationConfig* config, bool all_users = false) {
    Outcome outcome;
    MigrationSourceFactories factories = ImapMigrationSourceFactories();
    EXPECT_NE(nullptr, factories.create_validation_provider);
    RefPtr<IValidationProvider> provider;
    EXPECT_EQ(S_OK, factories.create_validation_provider(config, provider.Receive()));
    if (!provider) return outcome;
    EXPECT_EQ(S_OK, provider->SetErrorLogging(all_users));
    outcome.connected = provider->InitiateConnections();
    // Runs whatever the connect step answered; both codes are kept so that a test can judge them
    // separately.
    outcome.validated = provider->ExecuteValidations();
    const ValidationTextList* titles = nullptr;
    const ValidationTextList* texts = nullptr;
    EXPECT_EQ(S_OK, provider->GetConnectorDescriptions(&titles));
    EXPECT_EQ(S_OK, provider->GetConnectorErrorDescriptions(&texts));
    EXPECT_EQ(3u, titles->GetCount());
    EXPECT_EQ(std::u16string(u"Connecting to IMAP server"), (*titles)[0]);
    EXPECT_EQ(std::u16string(u"Reading file with the list of users"), (*titles)[1]);
    // Copied into the outcome here, so that nothing a test looks at later depends on the provider
    // after Uninitialize.
    if (texts->GetCount() > 0 && (*texts)[0] != nullptr) outcome.server = Utf16ToUtf8((*texts)[0]);
    // The same pointer is now set to the validator's list, so the connectors' texts can no longer
    // be reached through it.
    EXPECT_EQ(S_OK, provider->GetValidatorErrorDescriptions(&texts));
    if (texts->GetCount() > 0 && (*texts)[0] != nullptr) outcome.validator = Utf16ToUtf8((*texts)[0]);
    provider->Uninitialize();
    return outcome;
  }

  // Expected texts are built from the product's own message for the code that came back, so the
  // tests fix the layout around the message but not its wording.
  static std::string Message(HRESULT code) {
    CoTaskMemStringW text(MigrationDiagnosticsMessages::GetErrorMessage(code));
    return Utf16ToUtf8(text.get());
  }
  // A list line has the form source user, "#", password, comma, destination user; here source and
  // destination are the same name.
  std::string Good() const { return user_ + "#" + password_ + "," + user_; }
};

TEST_F(ValidationTest, TwentyFiveFailingUsersTryTenAndGiveOneSummary) {
  std::vector<std::string> lines;
  // Gives lines such as "nobody7#wrong,dest7". The numbers let the test see afterwards how far
  // down the list the validator went.
  for (int i = 1; i <= 25; ++i) lines.push_back("nobody" + std::to_string(i) + "#wrong,dest" + std::to_string(i));
  RefPtr<IMAPMigrationConfig> config = ListConfig(lines, shared_->a.plain_port());
  ASSERT_TRUE(config);
  const Outcome outcome = Run(config.get());
  EXPECT_EQ("Success", outcome.server);
  ASSERT_TRUE(FAILED(outcome.validated));
  EXPECT_EQ(Utf16ToUtf8(kAllUsersFailingText) + "\r\nError reported: " + Message(outcome.validated),
            outcome.validator);
  // Each user tried is registered in the password table, the rest are not.
  CoTaskMemStringW password;
  // These two names sit on either side of the limit: the tenth user was tried and has a password
  // on record, the eleventh was never reached.
  EXPECT_EQ(S_OK, config->GetPasswordForUser(u"nobody10", password.Receive()));
  EXPECT_EQ(E_FAIL, config->GetPasswordForUser(u"nobody11", password.Receive()));
}

TEST_F(ValidationTest, GoodAndBadUserGiveTheBadLineOnly) {
  RefPtr<IMAPMigrationConfig> config = ListConfig({Good(), "nobody#wrong,other"}, shared_->a.plain_port());
  ASSERT_TRUE(config);
  const Outcome outcome = Run(config.get(), true);
  ASSERT_TRUE(FAILED(outcome.validated));
  // A user's line is the name, two spaces, the message and a line end. The comparison is for
  // equality, so it also shows that the good user adds nothing.
  EXPECT_EQ("nobody  " + Message(outcome.validated) + "\r\n", outcome.validator);
}

TEST_F(ValidationTest, TwoCleanRunsBothSucceed) {
  RefPtr<IMAPMigrationConfig> config = ListConfig({Good()}, shared_->a.plain_port());
  ASSERT_TRUE(config);
  RefPtr<ImapUserConfigurationValidator> validator;
  ASSERT_EQ(S_OK, ImapUserConfigurationValidator::CreateInstance(validator.Receive()));
  // Without a connector attached, validation is refused with a state error and does not count as
  // an empty success.
  EXPECT_EQ(HR_INVALID_STATE, validator->Validate(false));
  RefPtr<ImapUserFileConnector> users;
  ASSERT_EQ(S_OK, ImapUserFileConnector::CreateInstance(config.get(), users.Receive()));
  // The list is read by Connect, so it comes before the connector is handed to the validator.
  ASSERT_EQ(S_OK, users->Connect());
  ASSERT_EQ(S_OK, validator->AttachConnector(users.get()));
  // The same validator and connector serve both runs, so anything left over from the first, such
  // as a counter or a text, would show in the second.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(S_OK, validator->Validate(false));
    EXPECT_EQ(std::u16string(u"Success"), validator->GetErrorDescription());
  }
}

// Goes to ListConfig as its adjust step. That parameter is a plain function pointer and cannot
// capture the test's own master name, so the test writes the real name and password through
// params() afterwards.
void CyrusAdministrator(ServerMigrationParams* params) {
  params->imap_admin_id = u"";
  params->imap_admin_password = u"";
}

// With administrator login the diagnostics log the administrator in, then
// open the listed users' sessions as the administrator (a Dovecot master
// user stands for the Cyrus administrator): a user the administrator cannot
// open is that user's line, and a wrong administrator password is the
// administrator's line alone.
TEST_F(ValidationTest, CyrusAdministratorLogsInThenOpensEachListedUser) {
  // Built from the test's own user name, because the server is shared and a fixed name could meet
  // another test's.
  const std::string master = "master-" + user_;
  ASSERT_TRUE(shared_->a.AddMasterUser(master, "master-secret"));
  // Added as an ordinary user too, since the diagnostics first log the administrator in as itself
  // before opening anyone else's session.
  ASSERT_TRUE(shared_->a.AddUser(master, "master-secret"));
  const std::string nobody = "nobody-" + user_;
  // The list lines carry no "#password" part: the sessions are opened with the administrator's
  // credentials.
  RefPtr<IMAPMigrationConfig> config =
      ListConfig({user_ + "," + user_, nobody + ",dest2"}, shared_->a.plain_port(), u"Cyrus IMAP", CyrusAdministrator);
  ASSERT_TRUE(config);
  config->params()->imap_admin_id = Utf8ToUtf16(master);
  config->params()->imap_admin_password = u"master-secret";
  ASSERT_TRUE(config->IsAdminLoginEnabled());
  // Taken just before the run because the shared server has counted earlier logins; only the
  // growth from here on says anything.
  const size_t before = LoginsOf(shared_->a);
  const Outcome outcome = Run(config.get(), true);
  ASSERT_TRUE(FAILED(outcome.validated)) << outcome.validator;
  EXPECT_EQ(nobody + "  " + Message(outcome.validated) + "\r\n", outcome.validator);
  // The administrator's own login and the user's session.
  EXPECT_TRUE(WaitForLogins(shared_->a, before + 1));
  // Every listed user the administrator can open: success.
  RefPtr<IMAPMigrationConfig> good =
      ListConfig({user_ + "," + user_}, shared_->a.plain_port(), u"Cyrus IMAP", CyrusAdministrator);
  ASSERT_TRUE(good);
  good->params()->imap_admin_id = Utf8ToUtf16(master);
  good->params()->imap_admin_password = u"master-secret";
  const Outcome passed = Run(good.get(), true);
  EXPECT_EQ(S_OK, passed.validated) << passed.validator;
  EXPECT_EQ("Success", passed.validator);
  // A wrong administrator password is the administrator's line.
  good->params()->imap_admin_password = u"wrong";
  // The same configuration object runs again with nothing but the password changed, so the
  // different outcome comes from that alone.
  const Outcome failed = Run(good.get(), true);
  ASSERT_TRUE(FAILED(failed.validated));
  EXPECT_EQ(master + "  " + Message(failed.validated) + "\r\n", failed.validator);
}

TEST_F(ValidationTest, UnreachableServerConnectsButTheValidatorFails) {
  FakeImapServer closed;
  ASSERT_TRUE(closed.Start());
  // Starting and stopping a server yields a port on which nothing listens any more. The number is
  // read while the server is still up.
  const uint16_t port = closed.port();
  closed.Stop();
  RefPtr<IMAPMigrationConfig> config = ListConfig({Good()}, port);
  ASSERT_TRUE(config);
  const Outcome outcome = Run(config.get());
  // The server step still reports success, as the connector opens no connection; the dead port
  // first shows when the validator tries a login.
  EXPECT_EQ("Success", outcome.server);
  ASSERT_TRUE(FAILED(outcome.validated));
  EXPECT_NE(std::string::npos, outcome.validator.find(Message(outcome.validated)));
}

TEST(ImapServerConnectorTest, StatesAndAdministrator) {
  RefPtr<ImapServerConnector> connector;
  EXPECT_EQ(E_INVALIDARG, ImapServerConnector::CreateInstance(nullptr, 143, 0, u"a", u"p", connector.Receive()));
  ASSERT_EQ(S_OK, ImapServerConnector::CreateInstance(u"host", 143, 0, u"admin", u"", connector.Receive()));
  EXPECT_EQ(nullptr, connector->administrator_id());
  // CreateInstance has already initialized the connector, and a second Init is refused until
  // Disconnect has been called.
  EXPECT_EQ(HR_INVALID_STATE, connector->Init(u"host", 143, 0, u"admin", u"pw"));
  EXPECT_EQ(S_OK, connector->Connect());
  EXPECT_EQ(E_UNEXPECTED, connector->Connect());
  EXPECT_EQ(S_OK, connector->Disconnect());
  // Disconnect takes the connector back to its starting state, so new settings are accepted, this
  // time with an administrator password.
  EXPECT_EQ(S_OK, connector->Init(u"host", 143, 0, u"admin", u"pw"));
  EXPECT_EQ(std::u16string(u"admin"), connector->administrator_id());
  // A cancel that comes before Connect is remembered: the next Connect answers E_ABORT and does
  // not start.
  connector->Cancel();
  EXPECT_EQ(E_ABORT, connector->Connect());
  EXPECT_EQ(kConnectorImapServer, connector->GetConnectorType());
}

}  // namespace
