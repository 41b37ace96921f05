// The IMAP run configuration: its checks of the parameters, the cleaned path
// prefix, the passwords, the estimation state and databases, the trace of
// its settings and the source registry's IMAP slot.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "imap_fixture.h"
#include "imap_migration/imap_migration_db.h"
#include "imap_migration/imap_server_types.h"
#include "imap_migration/imap_source_registration.h"
#include "imap_migration/imap_user_file_connector.h"
#include "platform/task_memory.h"
#include "utilities/core/co_task_mem_string.h"

namespace {

using ImapConfigTest = ImapFixture;

// One row of the prefix table: the text handed to the cleanup and the text it must become.
struct PrefixCase {
  const char16_t* given;
  const char16_t* cleaned;
};

// Checks the cleanup twice: called directly on a table of prefixes, then through the creation of a
// configuration, which applies it to the caller's parameters.
TEST_F(ImapConfigTest, PathPrefixIsCleaned) {
  // The rows fix these rules: one pair of equal quotes around the text goes, then one trailing
  // separator (slash, backslash or dot), and an inbox in any case becomes INBOX. So 'Shared/'
  // first becomes Shared/ and then Shared, while Mail// keeps one of its slashes. Quotes that
  // don't match stay, but a lone quote leaves an empty prefix.
  const PrefixCase cases[] = {
      {u"'Shared/'", u"Shared"}, {u"\"inbox\"", u"INBOX"}, {u"Mail//", u"Mail/"}, {u"''", u""},
      {u"", u""},                {u"'Mail\"", u"'Mail\""}, {u"user.", u"user"},   {u"Inbox\\", u"INBOX"},
      {u"'", u""},
  };
  for (const PrefixCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.given));
    // The cleanup rewrites the string in place, so each row works on its own copy.
    std::u16string prefix = c.given;
    ASSERT_EQ(IMAPMigrationConfig::CleanupPathPrefix(&prefix), S_OK);
    EXPECT_EQ(prefix, c.cleaned);
  }
  // Creation cleans the parameters' prefix and spells excluded "inbox"
  // folders in capitals.
  RefPtr<ServerMigrationParams> params = ImapParams(u"ann#pw");
  params->imap_path_prefix = u"'Shared/'";
  params->excluded_folders = {u"inbox", u"Sent", u"InBox"};
  RefPtr<IMAPMigrationConfig> config = ImapConfig(params.get());
  ASSERT_TRUE(config);
  // The result is read from the parameters, not from the configuration: creation changes the
  // object the caller passed in.
  EXPECT_EQ(params->imap_path_prefix, u"Shared");
  // Order and count are kept: two spellings of inbox give two INBOX entries, they are not merged.
  EXPECT_EQ(params->excluded_folders, (std::vector<std::u16string>{u"INBOX", u"Sent", u"INBOX"}));
}

// A second password for the same user replaces the first, names are compared with their case, and
// an empty user name is refused both when adding and when asking.
TEST_F(ImapConfigTest, PasswordsAreKeptPerExactUser) {
  RefPtr<IMAPMigrationConfig> config = ImapConfig(ImapParams(u"ann#pw").get());
  ASSERT_TRUE(config);
  ASSERT_EQ(config->AddUserInfo(u"user", u"first"), S_OK);
  ASSERT_EQ(config->AddUserInfo(u"user", u"second"), S_OK);
  ASSERT_EQ(config->AddUserInfo(u"empty", nullptr), S_OK);
  CoTaskMemStringW password;
  ASSERT_EQ(config->GetPasswordForUser(u"user", password.Receive()), S_OK);
  EXPECT_EQ(std::u16string(password.get()), u"second");
  EXPECT_EQ(config->GetPasswordForUser(u"User", password.Receive()), E_FAIL);
  // The holder had "second" in it from the lookup before; a failed lookup must not leave that
  // password behind.
  EXPECT_TRUE(password.IsNull());
  // A null password is stored as an empty one, so this user is found with S_OK, unlike an unknown
  // user, who gives E_FAIL.
  ASSERT_EQ(config->GetPasswordForUser(u"empty", password.Receive()), S_OK);
  EXPECT_EQ(std::u16string(password.get()), u"");
  EXPECT_EQ(config->AddUserInfo(u"", u"x"), E_INVALIDARG);
  EXPECT_EQ(config->GetPasswordForUser(u"", password.Receive()), E_INVALIDARG);
}

// Follows the two state flags before, during and after passes that don't complete the estimation.
TEST_F(ImapConfigTest, EstimationStateFollowsThePass) {
  RefPtr<IMAPMigrationConfig> config = ImapConfig(ImapParams(u"ann#pw").get());
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->estimation_running());
  EXPECT_FALSE(config->estimation_finished());
  bool running_inside = false;
  // The callback reads the flag while the pass is under way, which shows that it is set before the
  // callback is called. The callback's own result comes back unchanged.
  EXPECT_EQ(config->RunEstimationPass([&] {
    running_inside = config->estimation_running();
    return E_ABORT;
  }),
            E_ABORT);
  EXPECT_TRUE(running_inside);
  // An aborted pass does not reset the flag: the estimation still counts as running, and not as
  // finished.
  EXPECT_TRUE(config->estimation_running());
  EXPECT_FALSE(config->estimation_finished());
  // A pass that succeeds without ready counts leaves the state as well.
  EXPECT_EQ(config->RunEstimationPass([] { return S_OK; }), S_OK);
  EXPECT_TRUE(config->estimation_running());
  EXPECT_FALSE(config->estimation_finished());
}

// Two users get real estimation databases, which the configuration takes over; dropping the
// configuration must then remove the files from the disk.
TEST_F(ImapConfigTest, ReleasingTheConfigurationDeletesEstimationFilesAndJournals) {
  RefPtr<IMAPMigrationConfig> config = ImapConfig(ImapParams(u"ann#pw").get());
  ASSERT_TRUE(config);
  CoTaskMemStringW folder;
  ASSERT_EQ(IMAPMigrationDB::GetDbPath(folder.Receive()), S_OK);
  const std::string db_folder = Utf16ToUtf8(folder.get());
  std::vector<std::string> files;
  // The second name holds a backslash, so the file name made from it must also work for a user
  // with a domain part.
  for (const char* user : {"ann", "dom\\bob"}) {
    std::string name;
    ASSERT_EQ(IMAPMigrationDB::GetEstimationFileName(user, &name), S_OK);
    RefPtr<IMAPMigrationDB> database;
    ASSERT_EQ(IMAPMigrationDB::CreateInstance(name.c_str(), db_folder.c_str(), database.Receive()), S_OK);
    ASSERT_EQ(database->AddMessageId(u"INBOX", 1), S_OK);
    const std::string path = Utf16ToUtf8(database->file_name());
    // The journal is written by hand, under the name SQLite gives a rollback journal, so there is
    // certainly one to delete.
    std::ofstream(path + "-journal") << "left over";
    files.push_back(path);
    ASSERT_EQ(config->AddEstimationDb(Utf8ToUtf16(user).c_str(), database.get()), S_OK);
  }
  RefPtr<IMAPMigrationDB> found;
  ASSERT_EQ(config->GetEstimationDb(u"ann", found.Receive()), S_OK);
  EXPECT_TRUE(found);
  // The test gives up its own reference here, so that it doesn't hold the database when the
  // configuration is released, and so that the next lookup starts from an empty pointer.
  found.Release();
  // S_FALSE passes SUCCEEDED, so a caller must look at the pointer to know whether a database was
  // found.
  EXPECT_EQ(config->GetEstimationDb(u"carl", found.Receive()), S_FALSE);
  EXPECT_FALSE(found);
  // Without this check the test would also pass if the files had never been at these paths.
  for (const std::string& path : files) ASSERT_TRUE(std::filesystem::exists(path));
  config.Release();
  for (const std::string& path : files) {
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_FALSE(std::filesystem::exists(path + "-journal")) << path;
  }
}

struct BadSettingCase {
  const char* name;
  int32_t security;
  int32_t port;
  const char16_t* shown;
};

TEST_F(ImapConfigTest, BadSecurityOrPortIsRefusedWithMessage70) {
  // Each row breaks one setting and keeps the other valid, so the refusal can only come from the
  // value named in the last column.
  const BadSettingCase cases[] = {
      {"security 7", 7, 143, u"security 7"},
      {"security -1", -1, 143, u"security -1"},
      {"port 70000", 1, 70000, u"port 70000"},
      {"port -5", 2, -5, u"port -5"},
  };
  for (const BadSettingCase& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<ServerMigrationParams> params = ImapParams(u"ann#pw");
    params->imap_security = c.security;
    params->imap_port = c.port;
    // The quotes would be removed by the cleanup; finding them still there afterwards shows that a
    // refused creation leaves the prefix alone.
    params->imap_path_prefix = u"'Mail/'";
    RefPtr<IMAPMigrationConfig> config;
    EXPECT_EQ(IMAPMigrationConfig::CreateInstance(params.get(), config.Receive()), E_INVALIDARG);
    EXPECT_FALSE(config);
    // The message is searched for without its last two characters, so the match does not depend on
    // how the text ends.
    EXPECT_TRUE(output_.Shows(MessageText(70, c.shown).substr(0, MessageText(70, c.shown).size() - 2)));
    // Nothing was changed either.
    EXPECT_EQ(params->imap_path_prefix, u"'Mail/'");
  }
  // Both ends of the range, 1 and 65535, are accepted, and so is 0.
  for (const int32_t port : {0, 1, 993, 65535}) {
    RefPtr<ServerMigrationParams> params = ImapParams(u"ann#pw");
    params->imap_port = port;
    EXPECT_TRUE(ImapConfig(params.get())) << port;
  }
}

TEST_F(ImapConfigTest, RequiredParametersAndServiceAccount) {
  RefPtr<IMAPMigrationConfig> config;
  EXPECT_EQ(IMAPMigrationConfig::CreateInstance(nullptr, config.Receive()), E_INVALIDARG);
  // Fresh parameters in each round, with just one field emptied, so every one of the four is shown
  // to be required by itself.
  for (int field = 0; field < 4; ++field) {
    RefPtr<ServerMigrationParams> params = ImapParams(u"ann#pw");
    if (field == 0) params->source_server.clear();
    if (field == 1) params->destination_domain.clear();
    if (field == 2) params->imap_server_type.clear();
    if (field == 3) params->service_account_json_path.clear();
    EXPECT_EQ(IMAPMigrationConfig::CreateInstance(params.get(), config.Receive()), E_INVALIDARG) << field;
    EXPECT_FALSE(config);
  }
}

TEST_F(ImapConfigTest, LogConfigShowsValuesAsTheyAreAndNoPassword) {
  RefPtr<ServerMigrationParams> params = ImapParams(u"ann#pw", "", u"Cyrus IMAP");
  // Used as a printf format, this prefix would have its % sequences interpreted; it must reach the
  // trace character for character.
  params->imap_path_prefix = u"100%s%d%n";
  params->imap_admin_id = u"cyrus-admin";
  params->imap_admin_password = u"admin-secret-4471";
  params->imap_security = 2;
  params->imap_port = 993;
  RefPtr<IMAPMigrationConfig> config = ImapConfig(params.get());
  ASSERT_TRUE(config);
  ASSERT_EQ(config->LogConfig(), S_OK);
  trace_.Stop();
  const std::string text = AllFileText();
  EXPECT_NE(text.find("\tImap Server Type: Cyrus IMAP\r\n\tImap Port: 993\r\n\tImap Security: 2\r\n\tImap Path "
                      "Prefix: 100%s%d%n"),
            std::string::npos);
  EXPECT_NE(text.find("\tImap Admin User Id: cyrus-admin"), std::string::npos);
  EXPECT_NE(text.find("\tSourceServer: imap.example.com"), std::string::npos);
  // The admin's password was set above, so its absence from the text shows that LogConfig leaves
  // it out while it does write the admin's id.
  EXPECT_EQ(text.find("admin-secret-4471"), std::string::npos);
}

TEST_F(ImapConfigTest, RegistrySlotConvertsTypeFillsBitsAndMakesTheConnector) {
  MigrationSourceFactories previous;
  ASSERT_EQ(RegisterImapMigrationSource(&previous), S_OK);
  RefPtr<ServerMigrationParams> params = ImapParams(u"ann#pw", "", u"CYRUS");
  RefPtr<ServerMigrationConfig> config;
  ASSERT_EQ(MigrationSourceRegistry::CreateConfig(kMigrationSourceImap, params.get(), config.Receive()), S_OK);
  EXPECT_NE(dynamic_cast<IMAPMigrationConfig*>(config.get()), nullptr);
  EXPECT_EQ(params->imap_server_type, u"Cyrus IMAP");
  EXPECT_EQ(params->imap_search_caps, 63);
  // Chosen bits stay.
  RefPtr<ServerMigrationParams> chosen = ImapParams(u"ann#pw", "", u"postfix");
  chosen->imap_search_caps = 3;
  RefPtr<ServerMigrationConfig> other;
  ASSERT_EQ(MigrationSourceRegistry::CreateConfig(kMigrationSourceImap, chosen.get(), other.Receive()), S_OK);
  // A type such as "CYRUS" is replaced by its full spelling, but this one passes through as given.
  EXPECT_EQ(chosen->imap_server_type, u"postfix");
  EXPECT_EQ(chosen->imap_search_caps, 3);
  RefPtr<IValidationConnector> connector;
  ASSERT_EQ(MigrationSourceRegistry::CreateUserFileConnector(kMigrationSourceImap, config.get(), connector.Receive()),
            S_OK);
  EXPECT_EQ(connector->GetConnectorType(), kConnectorUserListFile);
  EXPECT_EQ(std::u16string(connector->GetTitle()), u"Reading file with the list of users");
  // A bad setting fails through the slot too.
  RefPtr<ServerMigrationParams> bad = ImapParams(u"ann#pw");
  bad->imap_security = 7;
  // The pointer still holds the configuration made before; the failed call must leave it empty.
  EXPECT_EQ(MigrationSourceRegistry::CreateConfig(kMigrationSourceImap, bad.get(), other.Receive()), E_INVALIDARG);
  EXPECT_FALSE(other);
  // The registry is shared by the whole process, so the factories found at the start are put back
  // for the tests that follow.
  MigrationSourceRegistry::Register(kMigrationSourceImap, previous);
}

}  // namespace
