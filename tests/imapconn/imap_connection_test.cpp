// The connection of a source user over the real wrapper: the login modes
// (the user's password on Dovecot, the administrator on a Cyrus-style
// server, the service account's token on the mail service), TLS with the
// server's certificate checked before anything is sent, and the reports of
// a refused login and of a server that cannot be reached.
#include "imap_migration/imap_connection.h"
#include "imap_migration/imap_list_reference.h"
#include "imap_migration/imap_migration.h"
#include "imap_migration/imap_session_open.h"
#include "imapconn/imap_store_fixture.h"
#include "transport/transport_support.h"

namespace {

using fake_imap::FakeImapServer;
using fake_imap::Folder;
using imapconn::ImapStoreTest;

constexpr char kConnectFailure[] = "Failure: Not able to connect to specified Server.\r\n";

class ImapConnectionTest : public ImapStoreTest {
 protected:
  // The output messages that report libetpan's code (message 48).
  int ErrorReports(int code) {
    int found = 0;
    for (const std::string& shown : output_.shown()) {
      found += shown.rfind("Error: ", 0) == 0 &&
                       shown.find("(Error code: " + std::to_string(code) + ").") != std::string::npos
                   ? 1
                   : 0;
    }
    return found;
  }
  bool Shows(const std::string& text) {
    for (const std::string& shown : output_.shown()) {
      if (shown == text) return true;
    }
    return false;
  }
};

void AdministratorSettings(ServerMigrationParams* params) {
  params->imap_admin_id = u"cyradm";
  params->imap_admin_password = u"admin-secret";
  params->imap_search_caps = 0x3F;
  params->imap_path_prefix = u"user/%s";
}

TEST_F(ImapConnectionTest, LoginModeFollowsServerTypeAdministratorAndPassword) {
  struct Case {
    const char* host;
    std::u16string server_type;
    bool administrator;
    const char* password;
    HRESULT result;
    int32_t mode;
  };
  const Case cases[] = {
      {"127.0.0.1", u"Cyrus IMAP", true, "pw", S_OK, kImapLoginAdministrator},
      {"127.0.0.1", u"Cyrus IMAP", true, "", S_OK, kImapLoginAdministrator},
      {"127.0.0.1", u"Cyrus IMAP", false, "", E_INVALIDARG, kImapLoginUnknown},
      {"127.0.0.1", u"Dovecot IMAP", true, "pw", S_OK, kImapLoginAdministrator},
      {"127.0.0.1", u"Dovecot IMAP", true, "", S_OK, kImapLoginAdministrator},
      {"127.0.0.1", u"Courier IMAP", true, "", E_INVALIDARG, kImapLoginUnknown},
      {"127.0.0.1", u"Dovecot IMAP", false, "pw", S_OK, kImapLoginUserPassword},
      {"LOCALHOST", u"Letro IMAP", false, "", S_OK, kImapLoginOAuth},
      {"LOCALHOST", u"Letro IMAP", false, "pw", S_OK, kImapLoginUserPassword},
      {"127.0.0.1", u"Dovecot IMAP", false, "", E_INVALIDARG, kImapLoginUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + Utf16ToUtf8(c.server_type) + " " + c.password);
    RefPtr<IMAPMigrationConfig> config =
        Config(c.host, 143, 0, c.server_type, {{"ann", c.password}}, c.administrator ? AdministratorSettings : nullptr);
    ASSERT_TRUE(config);
    int32_t mode = -1;
    EXPECT_EQ(c.result, GetImapLoginMode(u"ann", config.get(), &mode));
    EXPECT_EQ(c.mode, mode);
  }
  // A user the run does not know has no password at all.
  RefPtr<IMAPMigrationConfig> config = Config("127.0.0.1", 143);
  int32_t mode = -1;
  EXPECT_EQ(E_FAIL, GetImapLoginMode(u"stranger", config.get(), &mode));
  EXPECT_TRUE(IMAPStoreWrapper::IsLetroImapHost("LocalHost"));
  EXPECT_FALSE(IMAPStoreWrapper::IsLetroImapHost("127.0.0.1"));
}

TEST_F(ImapConnectionTest, UserWithoutPasswordOnDovecotIsRefusedBeforeAnyConnection) {
  RefPtr<IMAPMigrationConfig> config = Config("127.0.0.1", shared_->a.plain_port(), 0, u"Dovecot IMAP", {{user_, ""}});
  RefPtr<IMAPStoreWrapper> store;
  EXPECT_EQ(E_INVALIDARG, Store(config.get(), user_, &store));
  EXPECT_FALSE(store);
  EXPECT_TRUE(imapconn::LogLinesOfUser(shared_->a, user_).empty());
  EXPECT_TRUE(output_.shown().empty());
}

// A user listed without a password: the administrator authenticates and
// acts as the user (SASL PLAIN with the user as the authorisation
// identity), so the session is the user's own mailbox; no LOGIN is sent,
// and another administrator-less account cannot act for the user.
TEST_F(ImapConnectionTest, CyrusAdministratorLogsInAsTheUserWithProxyAuthorisation) {
  FakeImapServer server;
  server.AddAdministrator("cyradm", "admin-secret");
  server.AddUser("ann", "ann-own-password");
  server.AddFolder("ann", Folder{"x", {}, {}});
  server.AddFolder("ann", Folder{"Sent", {}, {}});
  server.AddUser("bob", "bob-password");
  ASSERT_TRUE(server.Start());
  auto own_namespace = [](ServerMigrationParams* params) {
    AdministratorSettings(params);
    params->imap_path_prefix.clear();
  };
  RefPtr<IMAPMigrationConfig> config =
      Config("127.0.0.1", server.port(), 0, u"Cyrus IMAP", {{"ann", ""}, {"cyradm", ""}}, own_namespace);
  RefPtr<IMAPStoreWrapper> store;
  ASSERT_EQ(S_OK, Store(config.get(), "ann", &store));
  EXPECT_EQ((std::vector<std::string>{"Sent", "x", "INBOX"}), store->FolderNames());
  std::vector<std::string> authentications;
  for (const fake_imap::LoggedCommand& command : server.Commands()) {
    EXPECT_NE("LOGIN", command.command);
    if (command.command == "AUTHENTICATE") authentications.push_back(command.arguments.at(0));
  }
  EXPECT_EQ(std::vector<std::string>{"PLAIN"}, authentications);
  // The administrator's password is the one that counts.
  config->params()->imap_admin_password = u"wrong";
  RefPtr<IMAPStoreWrapper> refused;
  EXPECT_TRUE(FAILED(Store(config.get(), "ann", &refused)));
  // An account that is no administrator acts for nobody else.
  FakeImapServer plain_server;
  plain_server.AddUser("cyradm", "admin-secret");
  plain_server.AddUser("ann", "ann-own-password");
  ASSERT_TRUE(plain_server.Start());
  RefPtr<IMAPMigrationConfig> other =
      Config("127.0.0.1", plain_server.port(), 0, u"Cyrus IMAP", {{"ann", ""}}, own_namespace);
  EXPECT_TRUE(FAILED(Store(other.get(), "ann", &refused)));
  // The administrator itself logs in as itself.
  config->params()->imap_admin_password = u"admin-secret";
  ASSERT_EQ(S_OK, Store(config.get(), "cyradm", &refused));
}

// The same login against a real server: a Dovecot master user, on a run of
// the Dovecot type and on one of the Cyrus type (where it stands for the
// Cyrus administrator). The user, listed without a password, gets a session
// of their own mailbox, plain and over TLS.
TEST_F(ImapConnectionTest, AdministratorLoginOpensTheUsersMailboxOnDovecotAsMasterUser) {
  const std::string master = "master-" + user_;
  ASSERT_TRUE(shared_->a.AddMasterUser(master, "master-secret"));
  ASSERT_TRUE(shared_->a.SaveMessage(user_, "INBOX", MessageText("for the administrator")));
  TrustTestCa();
  // "localhost" (the name the TLS certificate gives) is no mail service here.
  SetOtherString(kLetroImapHostValueName, "imap.mail.example");
  for (const std::u16string type : {u"Cyrus IMAP", u"Dovecot IMAP"}) {
    for (int security : {0, 1}) {
      SCOPED_TRACE(Utf16ToUtf8(type) + " " + std::to_string(security));
      const size_t logins = LoginsOf(shared_->a);
      RefPtr<IMAPMigrationConfig> config = Config(
          "localhost", security == 1 ? shared_->a.tls_port() : shared_->a.plain_port(), security, type, {{user_, ""}});
      ASSERT_TRUE(config);
      config->params()->imap_admin_id = Utf8ToUtf16(master);
      config->params()->imap_admin_password = u"master-secret";
      ASSERT_TRUE(config->IsAdminLoginEnabled());
      RefPtr<IMAPStoreWrapper> store;
      ASSERT_EQ(S_OK, Store(config.get(), user_, &store)) << AllTraceText();
      const auto walked = Walk(store.get());
      ASSERT_EQ(1u, walked.size());
      EXPECT_EQ("INBOX", walked[0].first);
      EXPECT_EQ(std::vector<std::string>{"for the administrator"}, walked[0].second);
      EXPECT_TRUE(WaitForLogins(shared_->a, logins + 1));
      // A wrong administrator password opens nothing.
      config->params()->imap_admin_password = u"wrong";
      RefPtr<IMAPStoreWrapper> refused;
      EXPECT_TRUE(FAILED(Store(config.get(), user_, &refused)));
    }
  }
}

TEST_F(ImapConnectionTest, MailServiceLogsInWithTheServiceAccountsToken) {
  FakeImapServer server;
  server.AddUser(kAlice, "never-used");
  server.AddFolder(kAlice, Folder{"All Mail", {"\\AllMail"}, {}});
  server.CheckTokensWith(&cloud_, {kMailScope});
  ASSERT_TRUE(server.Start());
  RefPtr<IMAPMigrationConfig> config = Config("LOCALHOST", server.port(), 0, u"Letro IMAP",
                                              {{kAlice, ""}, {kOutsider, ""}, {"nobody@tessaly.test", ""}});
  RefPtr<IMAPStoreWrapper> store;
  ASSERT_EQ(S_OK, Store(config.get(), kAlice, &store));
  EXPECT_TRUE(store->is_letro());
  EXPECT_EQ(1u, server.CountOf("AUTHENTICATE"));
  EXPECT_EQ(0u, server.CountOf("LOGIN"));
  EXPECT_EQ(1u, server.CountOf("XLIST"));
  // The administration scope was refused, the mail scope granted.
  const std::vector<fake_cloud::IssuedToken> tokens = cloud_.IssuedTokens();
  ASSERT_EQ(1u, tokens.size());
  EXPECT_EQ((std::vector<std::string>{kMailScope}), tokens[0].scopes);
  EXPECT_EQ(2u, TokenCalls());
  EXPECT_NE(std::string::npos, AllTraceText().find("Failed to get IMAP OAuth access token for scope " +
                                                   std::string(imapconn::kImapAdminScope)));

  // A user of a domain the account may not act for, and a user the service
  // does not know: no connection is tried.
  const uint64_t connections = server.connections();
  EXPECT_EQ(kImapOAuthNotAuthorized, Store(config.get(), kOutsider, &store));
  EXPECT_EQ(kImapOAuthFailed, Store(config.get(), "nobody@tessaly.test", &store));
  EXPECT_EQ(connections, server.connections());
}

TEST_F(ImapConnectionTest, TlsConnectsOnlyToTheHostTheTrustedCertificateNames) {
  struct Case {
    int32_t security;
    const char* host;
    bool trust;
    HRESULT result;
  };
  const Case cases[] = {
      {kImapSecuritySsl, "localhost", true, S_OK},
      {kImapSecurityStartTls, "localhost", true, S_OK},
      {kImapSecuritySsl, "localhost", false, LibetpanHresult(MAIL_ERROR_SSL)},
      {kImapSecurityStartTls, "localhost", false, LibetpanHresult(MAIL_ERROR_SSL)},
      {kImapSecuritySsl, "127.0.0.1", true, LibetpanHresult(MAIL_ERROR_SSL)},
      {kImapSecurityStartTls, "127.0.0.1", true, LibetpanHresult(MAIL_ERROR_SSL)},
  };
  // libetpan's code for a TLS failure is 58.
  EXPECT_EQ(MakeHresult(0x8004203A), LibetpanHresult(MAIL_ERROR_SSL));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.security) + " " + c.host + (c.trust ? " trusted" : ""));
    if (c.trust) {
      TrustTestCa();
    } else {
      unsetenv("SSL_CERT_FILE");
    }
    const size_t shown_before = output_.shown().size();
    const uint16_t port = c.security == kImapSecuritySsl ? shared_->a.tls_port() : shared_->a.plain_port();
    RefPtr<IMAPMigrationConfig> config = Config(c.host, port, c.security);
    RefPtr<IMAPStoreWrapper> store;
    EXPECT_EQ(c.result, Store(config.get(), user_, &store));
    if (SUCCEEDED(c.result)) continue;
    const std::vector<std::string> shown = output_.shown();
    ASSERT_EQ(shown_before + 2, shown.size());
    EXPECT_EQ(kConnectFailure, shown[shown_before]);
    EXPECT_NE(std::string::npos, shown[shown_before + 1].find("(Error code: 58)."));
  }
  EXPECT_FALSE(trace_.LinesWith("The certificate of IMAP server '127.0.0.1' is refused").empty());
  // Dovecot heard of the user only in the two accepted logins: the refused
  // connections ended before any login was sent.
  ASSERT_TRUE(WaitForLogins(shared_->a, 2));
  for (const std::string& line : imapconn::LogLinesOfUser(shared_->a, user_)) {
    EXPECT_TRUE(line.find("Login: user=<") != std::string::npos || line.find("Logged out") != std::string::npos)
        << line;
  }
}

TEST_F(ImapConnectionTest, StartTlsThatIsNotOfferedStopsBeforeLogin) {
  FakeImapServer server;
  server.AddUser("ann", "pw");
  ASSERT_TRUE(server.Start());
  RefPtr<IMAPMigrationConfig> config =
      Config("127.0.0.1", server.port(), kImapSecurityStartTls, u"Dovecot IMAP", {{"ann", "pw"}});
  RefPtr<IMAPStoreWrapper> store;
  EXPECT_EQ(LibetpanHresult(MAIL_ERROR_NO_TLS), Store(config.get(), "ann", &store));
  EXPECT_EQ(0u, server.CountOf("LOGIN"));
  // The unknown result's own report, then libetpan's.
  EXPECT_EQ(2, ErrorReports(MAIL_ERROR_NO_TLS));
  // In plain text the same user logs in.
  config = Config("127.0.0.1", server.port(), kImapSecurityNone, u"Dovecot IMAP", {{"ann", "pw"}});
  EXPECT_EQ(S_OK, Store(config.get(), "ann", &store));
  EXPECT_EQ(1u, server.CountOf("LOGIN"));
}

TEST_F(ImapConnectionTest, WrongPasswordAndClosedPortAreReportedWithTheirMessages) {
  RefPtr<IMAPMigrationConfig> config =
      Config("127.0.0.1", shared_->a.plain_port(), 0, u"Dovecot IMAP", {{user_, "wrong-" + password_}});
  RefPtr<IMAPStoreWrapper> store;
  EXPECT_EQ(MakeHresult(0x80042009), Store(config.get(), user_, &store));
  std::vector<std::string> shown = output_.shown();
  ASSERT_EQ(2u, shown.size());
  EXPECT_EQ("Failure: Invalid username/password for id " + user_ + "\r\n", shown[0]);
  EXPECT_EQ(1, ErrorReports(MAIL_ERROR_LOGIN));
  EXPECT_EQ(0u, LoginsOf(shared_->a));

  config = Config("127.0.0.1", ClosedPort(), 0);
  EXPECT_EQ(MakeHresult(0x80042005), Store(config.get(), user_, &store));
  shown = output_.shown();
  ASSERT_EQ(4u, shown.size());
  EXPECT_EQ(kConnectFailure, shown[2]);
  EXPECT_EQ(1, ErrorReports(MAIL_ERROR_CONNECT));
  // The validators' bare connection reports nothing but gives the storage.
  mailstorage* storage = nullptr;
  EXPECT_EQ(MakeHresult(0x80042005),
            IMAPStoreWrapper::CreateStorageAndConnectToImapServer(Utf8ToUtf16(user_).c_str(), config.get(), &storage));
  EXPECT_NE(nullptr, storage);
  EXPECT_EQ(S_OK, IMAPStoreWrapper::DisconnectFromImapServer(storage));
  EXPECT_EQ(5u, output_.shown().size());  // message 48 only
}

TEST_F(ImapConnectionTest, PathPrefixIsAPatternNeverAFormat) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"user/%s", u"user/ann"}, {u"a%%b", u"a%b"},   {u"x%d%n%s", u"x%d%nann"},
      {u"%s/%s", u"ann/ann"},    {u"100%", u"100%"}, {u"", u""},
  };
  for (const auto& [prefix, reference] : cases) {
    EXPECT_EQ(std::u16string(reference), ExpandListReference(prefix, u"ann")) << Utf16ToUtf8(prefix);
  }
}

TEST_F(ImapConnectionTest, BadArgumentsAreRefusedBeforeAnyWork) {
  RefPtr<IMAPMigrationConfig> config = Config("127.0.0.1", shared_->a.plain_port());
  RefPtr<IMAPStoreWrapper> store;
  EXPECT_EQ(E_INVALIDARG, IMAPStoreWrapper::CreateInstance(nullptr, config.get(), store.Receive()));
  EXPECT_EQ(E_INVALIDARG, IMAPStoreWrapper::CreateInstance(u"", config.get(), store.Receive()));
  EXPECT_EQ(E_INVALIDARG, IMAPStoreWrapper::CreateInstance(u"ann", nullptr, store.Receive()));
  EXPECT_EQ(E_INVALIDARG, IMAPStoreWrapper::CreateInstance(u"ann", config.get(), nullptr));
  EXPECT_EQ(E_INVALIDARG, ConnectToSourceImapServer(u"ann", config.get(), nullptr, true));
  EXPECT_EQ(E_INVALIDARG, LogConnectionReturnValue(u"", "host", true, 0));
  mailstorage* storage = reinterpret_cast<mailstorage*>(1);
  EXPECT_EQ(E_INVALIDARG, IMAPStoreWrapper::CreateStorageAndConnectToImapServer(u"", config.get(), &storage));
  EXPECT_EQ(nullptr, storage);
  EXPECT_EQ(S_OK, IMAPStoreWrapper::DisconnectFromImapServer(nullptr));
  char* login = nullptr;
  char* secret = nullptr;
  EXPECT_EQ(E_FAIL, GetImapLoginUserAndPassword(Utf8ToUtf16(user_).c_str(), config.get(), 7, &login, &secret));
  EXPECT_EQ(nullptr, secret);
  ASSERT_EQ(S_OK, Store(config.get(), user_, &store));
  EXPECT_EQ(E_INVALIDARG, store->MoveNext(nullptr));
  EXPECT_EQ(E_INVALIDARG, store->GetCurrent(nullptr));
  EXPECT_EQ(E_INVALIDARG, store->GetFolderCount(nullptr));
  EXPECT_EQ(E_INVALIDARG, store->ReconnectToImapServer(nullptr));
  // Without the engine's output writer no connection is made.
  SetGlobalOutputWriter(nullptr);
  EXPECT_EQ(HR_INVALID_STATE, Store(config.get(), user_, &store));
}

}  // namespace
