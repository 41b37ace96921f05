// The Exchange side of the diagnostics against a lab organisation of the
// test's own: the user-list and server connectors, the administrator-rights,
// user-configuration and user-folders validators, and the provider that the
// Exchange/PST slot of the source registry hands out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "exchange/exchange_fixture.h"
#include "mailbox.h"
#include "mailbox_store.h"
#include "mapi/objects/mapi_interfaces.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/profile/profile_interfaces.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "migration_db/migration_diagnostics_messages.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/output_messages.h"
#include "migration/engine/user_validation_tally.h"
#include "mivex/exchange_config_validation_provider.h"
#include "mivex/exchange_server_connector.h"
#include "mivex/exchange_user_configuration_validator.h"
#include "mivex/exchange_user_file_connector.h"
#include "mivex/exchange_user_folders_validator.h"
#include "mivex/mapi_folder_helper.h"
#include "mivex/mivex.h"
#include "mivex/mivex_config.h"
#include "mivex/mivex_source_registration.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/validation/validation_provider.h"

namespace exchange_test {
namespace {

namespace fs = std::filesystem;

// A user that is no entry of the global address list.
constexpr HRESULT kUnknownUser = MIVEX_E_GAL_USER_NOT_FOUND;

std::string Message(HRESULT code) {
  CoTaskMemStringW text(MigrationDiagnosticsMessages::GetErrorMessage(code));
  return Utf16ToUtf8(text.get());
}

std::string Text(const char16_t* text) { return text != nullptr ? Utf16ToUtf8(text) : std::string("(null)"); }

// What one run of the provider's three steps reported.
struct ProviderRun {
  HRESULT connected = E_FAIL;
  HRESULT validated = E_FAIL;
  std::vector<std::string> connector_titles;
  std::vector<std::string> validator_titles;
  std::vector<std::string> connector_outcomes;
  std::vector<std::string> validator_outcomes;
};

std::vector<std::string> Texts(const ValidationTextList* list) {
  std::vector<std::string> out;
  if (list != nullptr) {
    for (const char16_t* text : *list) out.push_back(Text(text));
  }
  return out;
}

class ExchangeValidatorsTest : public ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    // The standard lab's stores serve as templates for this test's own.
    WriteOrganization();
  }

  struct LabUser {
    std::string account;
    std::string store;  // a store file in the organisation's folder
  };

  // A store with the default folders and the document's, made in the
  // organisation's folder (each store has an identity of its own, so a
  // mailbox cannot be a copy of another's store).
  void ImportStore(::Mailbox document, const std::string& store) {
    document.default_folders = true;
    // Built in memory-backed storage when there is some: the store syncs
    // every change, and a big mailbox makes thousands of them.
    const fs::path scratch = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::path(folder_.File(""));
    const fs::path built = scratch / ("mivex-store-" + std::to_string(::getpid()) + "-" + store);
    fs::remove(built);
    std::string error;
    ASSERT_EQ(S_OK, ImportMailbox(document, built.string(), &error)) << error;
    fs::copy_file(built, ExchangeFolder() + "/" + store, fs::copy_options::overwrite_existing);
    fs::remove(built);
  }

  // Replaces the organisation by the administrator, the mailboxes listed
  // (a new store each unless one is named) and "denied", whose mailbox
  // refuses every way of opening it.
  void WriteMailboxes(const std::vector<LabUser>& mailboxes) {
    std::string json = "{\n  \"version\": \"15.1.2242.4\",\n  \"home_server\": \"EX01\",\n  \"mailboxes\": [\n";
    json += Entry("admin", "admin.db", "\"rights\": {\"home_logon\": true, \"admin_privilege\": true}") + ",\n";
    json += Entry("denied", "denied.db", "\"open_by\": {\"home_logon\": false, \"admin_privilege\": false}");
    for (const LabUser& mailbox : mailboxes) {
      const std::string store = mailbox.store.empty() ? mailbox.account + ".db" : mailbox.store;
      if (mailbox.store.empty() && !fs::exists(ExchangeFolder() + "/" + store)) ImportStore(::Mailbox(), store);
      json += ",\n" + Entry(mailbox.account, store, "");
    }
    WriteText(ExchangeFolder() + "/ex01.json", json + "\n  ]\n}\n");
  }
  static std::string Entry(const std::string& account, const std::string& store, const std::string& rights) {
    std::string entry = "    {\"account\": \"" + account + "\", \"smtp\": \"" + account + "@" + kDomain +
                        "\", \"display_name\": \"User " + account + "\", \"legacy_dn\": \"" + LegacyDn(account) +
                        "\", \"store\": \"" + store + "\"";
    if (!rights.empty()) entry += ", " + rights;
    return entry + "}";
  }

  // A user-list file of the lines; its path.
  std::string UserList(const std::vector<std::string>& lines) {
    const std::string path = folder_.File("users-" + std::to_string(++lists_) + ".csv");
    std::ofstream file(path, std::ios::binary);
    for (const std::string& line : lines) file << line << "\r\n";
    return path;
  }
  // One line per source user, each to its own destination.
  std::string UserListOf(const std::vector<std::string>& users) {
    std::vector<std::string> lines;
    for (const std::string& user : users) lines.push_back(user + "," + user + "@" + kDomain);
    return UserList(lines);
  }

  // A server run over EX01 moving the data types, with the user list.
  RefPtr<MivexConfig> Config(const std::string& user_list, int32_t data_types = kDataTypeEmail) {
    RefPtr<ServerMigrationParams> params = RunParams(kSourceKindExchangeServer);
    params->data_types = data_types;
    params->user_list_file = Utf8ToUtf16(user_list);
    RefPtr<MivexConfig> config;
    EXPECT_EQ(S_OK, MivexConfig::CreateInstance(params.get(), config.Receive()));
    return config;
  }

  // The provider of the registry's Exchange/PST slot, through its steps.
  ProviderRun RunProvider(MivexConfig* config, bool error_logging = false) {
    ProviderRun run;
    const MigrationSourceFactories factories = ExchangeMigrationSourceFactories();
    EXPECT_EQ(&ExchangeConfigValidationProvider::CreateInstance, factories.create_validation_provider);
    RefPtr<IValidationProvider> provider;
    EXPECT_EQ(S_OK, factories.create_validation_provider(config, provider.Receive()));
    if (!provider) return run;
    EXPECT_EQ(S_OK, provider->SetErrorLogging(error_logging));
    run.connected = provider->InitiateConnections();
    run.validated = provider->ExecuteValidations();
    const ValidationTextList* list = nullptr;
    EXPECT_EQ(S_OK, provider->GetConnectorDescriptions(&list));
    run.connector_titles = Texts(list);
    EXPECT_EQ(S_OK, provider->GetValidatorDescriptions(&list));
    run.validator_titles = Texts(list);
    EXPECT_EQ(S_OK, provider->GetConnectorErrorDescriptions(&list));
    run.connector_outcomes = Texts(list);
    EXPECT_EQ(S_OK, provider->GetValidatorErrorDescriptions(&list));
    run.validator_outcomes = Texts(list);
    EXPECT_EQ(S_OK, provider->Uninitialize());
    return run;
  }

  // Connected server and user-list connectors over the configuration.
  struct Connectors {
    RefPtr<ExchangeServerConnector> server;
    RefPtr<ExchangeUserFileConnector> users;
  };
  Connectors Connect(MivexConfig* config) {
    Connectors connectors;
    EXPECT_EQ(S_OK, ExchangeServerConnector::CreateInstance(config, connectors.server.Receive()));
    EXPECT_EQ(S_OK, ExchangeUserFileConnector::CreateInstance(config->params()->user_list_file.c_str(),
                                                              connectors.users.Receive()));
    if (connectors.server) {
      EXPECT_EQ(S_OK, connectors.server->Connect());
    }
    if (connectors.users) {
      EXPECT_EQ(S_OK, connectors.users->Connect());
    }
    return connectors;
  }
  static void Attach(IValidator* validator, const Connectors& connectors) {
    ASSERT_EQ(S_OK, validator->AttachConnector(connectors.server.get()));
    ASSERT_EQ(S_OK, validator->AttachConnector(connectors.users.get()));
  }

  int lists_ = 0;
};

TEST_F(ExchangeValidatorsTest, SlotHoldsTheUserFileConnectorAndTheProvider) {
  WriteMailboxes({{"jdoe", ""}});
  RefPtr<MivexConfig> config = Config(UserListOf({"jdoe"}));
  ASSERT_TRUE(config);
  ASSERT_EQ(S_OK, RegisterExchangeMigrationSource());
  RefPtr<IValidationConnector> connector;
  ASSERT_EQ(S_OK, MigrationSourceRegistry::CreateUserFileConnector(kMigrationSourceExchangePst, config.get(),
                                                                    connector.Receive()));
  ASSERT_EQ(S_OK, connector->Connect());
  auto* users = dynamic_cast<ExchangeUserFileConnector*>(connector.get());
  ASSERT_NE(nullptr, users);
  const char16_t* destination = nullptr;
  ASSERT_EQ(S_OK, users->GetFirstVorlixUser(&destination));
  EXPECT_EQ(u"jdoe@corp.example", std::u16string(destination));

  const ProviderRun run = RunProvider(config.get());
  EXPECT_EQ(S_OK, run.connected);
  EXPECT_EQ(S_OK, run.validated);
  EXPECT_EQ((std::vector<std::string>{"Connecting to Exchange server", "Reading file with the list of users"}),
            run.connector_titles);
  EXPECT_EQ((std::vector<std::string>{"Validating Exchange admin credentials",
                                      "Validating Exchange user configuration information",
                                      "Validating Exchange user folder information"}),
            run.validator_titles);
  EXPECT_EQ((std::vector<std::string>{"Success", "Success"}), run.connector_outcomes);
  EXPECT_EQ((std::vector<std::string>{"Success", "Success", "Success"}), run.validator_outcomes);
  // Opening a mailbox leaves its migration GUID on its IPM root folder.
  EXPECT_EQ(3u, TraceCount("} for user :jdoe:"));
}

TEST_F(ExchangeValidatorsTest, RunWithoutEmailHasNoFolderValidatorAndRunWithoutUserListNoProvider) {
  WriteMailboxes({{"jdoe", ""}});
  RefPtr<MivexConfig> config = Config(UserListOf({"jdoe"}), kDataTypeCalendar | kDataTypeContacts);
  ASSERT_TRUE(config);
  const ProviderRun run = RunProvider(config.get());
  EXPECT_EQ(S_OK, run.validated);
  EXPECT_EQ((std::vector<std::string>{"Validating Exchange admin credentials",
                                      "Validating Exchange user configuration information"}),
            run.validator_titles);

  // A run that names its users (-migration_usernames) is checked as one
  // with a file: the names are the users, completed with the domain.
  config->params()->user_list_file.clear();
  config->params()->user_names = u"jdoe";
  const ProviderRun named = RunProvider(config.get());
  EXPECT_EQ(S_OK, named.connected);
  EXPECT_EQ(S_OK, named.validated);
  EXPECT_EQ((std::vector<std::string>{"Success", "Success"}), named.connector_outcomes);
  EXPECT_EQ((std::vector<std::string>{"Success", "Success"}), named.validator_outcomes);
  RefPtr<IValidationConnector> connector;
  ASSERT_EQ(S_OK, ExchangeUserFileConnector::CreateForConfig(config.get(), connector.Receive()));
  ASSERT_EQ(S_OK, connector->Connect());
  const char16_t* destination = nullptr;
  ASSERT_EQ(S_OK, static_cast<ExchangeUserFileConnector*>(connector.get())->GetFirstVorlixUser(&destination));
  EXPECT_EQ(u"jdoe@corp.example", std::u16string(destination));

  config->params()->user_names.clear();
  RefPtr<IValidationProvider> provider;
  EXPECT_EQ(E_UNEXPECTED, ExchangeConfigValidationProvider::CreateInstance(config.get(), provider.Receive()));
  EXPECT_FALSE(provider);
  EXPECT_EQ(E_INVALIDARG, ExchangeConfigValidationProvider::CreateInstance(nullptr, provider.Receive()));
}

TEST_F(ExchangeValidatorsTest, UserFileConnectorReportsWhatStoppedIt) {
  const std::string good = UserList({"jdoe, jdoe@corp.example", "asmith;asmith@corp.example"});
  const std::string missing = folder_.File("no-such-list.csv");
  const std::string empty = UserList({});
  const struct {
    const char* name;
    std::string path;
    bool cancelled;
    HRESULT expected;
  } cases[] = {
      {"good file", good, false, S_OK},
      {"no file named", "", false, HR_INVALID_STATE},
      {"cancelled", good, true, E_ABORT},
      {"missing file", missing, false, E_FAIL},
      {"empty file", empty, false, E_FAIL},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    RefPtr<ExchangeUserFileConnector> connector;
    ASSERT_EQ(S_OK, ExchangeUserFileConnector::CreateInstance(Utf8ToUtf16(test.path).c_str(), connector.Receive()));
    if (test.cancelled) connector->Cancel();
    const HRESULT hr = connector->Connect();
    if (test.expected == E_FAIL) {
      EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
      EXPECT_NE("", Text(connector->GetErrorDescription()));
    } else {
      EXPECT_EQ(test.expected, hr) << std::hex << hr;
    }
    const std::vector<std::u16string>* sources = nullptr;
    const std::vector<std::u16string>* destinations = nullptr;
    ASSERT_EQ(S_OK, connector->GetExchangeUsers(&sources));
    ASSERT_EQ(S_OK, connector->GetVorlixUsers(&destinations));
    const char16_t* first = nullptr;
    if (test.expected == S_OK) {
      EXPECT_EQ("Success", Text(connector->GetErrorDescription()));
      EXPECT_EQ((std::vector<std::u16string>{u"jdoe", u"asmith"}), *sources);
      EXPECT_EQ((std::vector<std::u16string>{u"jdoe@corp.example", u"asmith@corp.example"}), *destinations);
      ASSERT_EQ(S_OK, connector->GetFirstExchangeUser(&first));
      EXPECT_EQ(u"jdoe", std::u16string(first));
      // Connected once: a second Connect is refused until it is made again.
      EXPECT_EQ(E_UNEXPECTED, connector->Connect());
      continue;
    }
    EXPECT_TRUE(sources->empty());
    EXPECT_TRUE(destinations->empty());
    EXPECT_EQ(E_FAIL, connector->GetFirstExchangeUser(&first));
    EXPECT_EQ(E_FAIL, connector->GetFirstVorlixUser(&first));
    EXPECT_EQ(nullptr, first);
  }
}

TEST_F(ExchangeValidatorsTest, ConnectorWithoutFileGivesTheMissingUserListText) {
  RefPtr<ExchangeUserFileConnector> connector;
  ASSERT_EQ(S_OK, ExchangeUserFileConnector::CreateInstance(u"", connector.Receive()));
  EXPECT_EQ(HR_INVALID_STATE, connector->Connect());
  EXPECT_EQ(Text(GetOutputMessageText(8)), Text(connector->GetErrorDescription()));
  EXPECT_EQ(kConnectorInitialized, connector->current_state());
}

TEST_F(ExchangeValidatorsTest, EmptyUserListFailsTheAdministratorRights) {
  WriteMailboxes({});
  RefPtr<MivexConfig> config = Config(UserList({}));
  ASSERT_TRUE(config);
  const ProviderRun run = RunProvider(config.get());
  ASSERT_EQ(3u, run.validator_outcomes.size());
  EXPECT_EQ("Success", run.connector_outcomes[0]);
  EXPECT_EQ(Message(E_FAIL), run.validator_outcomes[0]);
  // Without users the other validators have nothing to find fault with.
  EXPECT_EQ("Success", run.validator_outcomes[1]);
  EXPECT_EQ("Success", run.validator_outcomes[2]);
  EXPECT_EQ(E_FAIL, run.validated);
}

TEST_F(ExchangeValidatorsTest, ServerConnectorFailsWithTheSessionsCode) {
  WriteMailboxes({{"jdoe", ""}});
  RefPtr<MivexConfig> config = Config(UserListOf({"jdoe"}));
  ASSERT_TRUE(config);
  config->params()->source_server = u"EX99";
  const ProviderRun run = RunProvider(config.get());
  ASSERT_TRUE(FAILED(run.connected));
  ASSERT_EQ(2u, run.connector_outcomes.size());
  EXPECT_EQ(Message(run.connected), run.connector_outcomes[0]);
  EXPECT_EQ("Success", run.connector_outcomes[1]);
  // Every validator still runs, each failing for want of a session.
  ASSERT_EQ(3u, run.validator_outcomes.size());
  for (const std::string& outcome : run.validator_outcomes) EXPECT_EQ(Message(HR_INVALID_STATE), outcome);

  // A cancelled connector does not log on.
  config->params()->source_server = u"EX01";
  RefPtr<ExchangeServerConnector> server;
  ASSERT_EQ(S_OK, ExchangeServerConnector::CreateInstance(config.get(), server.Receive()));
  server->Cancel();
  EXPECT_EQ(E_ABORT, server->Connect());
  EXPECT_EQ(Message(E_ABORT), Text(server->GetErrorDescription()));
  EXPECT_EQ(nullptr, server->session());
}

TEST_F(ExchangeValidatorsTest, ServerConnectorTakesWhatTheSourceKindNeeds) {
  RefPtr<MivexConfig> config = Config(UserListOf({"jdoe"}));
  ASSERT_TRUE(config);
  const struct {
    const char* name;
    int32_t kind;
    HRESULT expected;
    int32_t state;
  } cases[] = {
      {"server", kSourceKindExchangeServer, S_OK, kConnectorInitialized},
      {"profile", kSourceKindOutlookProfile, S_OK, kConnectorInitialized},
      {"PST", kSourceKindPstFolder, S_FALSE, kConnectorCreated},
      {"unknown", kSourceKindNone, E_FAIL, kConnectorCreated},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    config->params()->source_kind = test.kind;
    RefPtr<ExchangeServerConnector> server;
    EXPECT_EQ(test.expected, ExchangeServerConnector::CreateInstance(config.get(), server.Receive()));
    if (!server) continue;
    EXPECT_EQ(test.state, server->current_state());
    if (test.state == kConnectorInitialized) {
      EXPECT_EQ(E_UNEXPECTED, server->TryInit(config.get()));
    }
  }
  EXPECT_EQ(1u, TraceCount("PST Migration source detected!!"));
  EXPECT_EQ(1u, TraceCount("Unknown Exchange migration source type!!"));
  // Neither a profile nor a server with its administrator.
  config->params()->source_kind = kSourceKindExchangeServer;
  config->params()->source_admin.clear();
  RefPtr<ExchangeServerConnector> server;
  EXPECT_EQ(E_INVALIDARG, ExchangeServerConnector::CreateInstance(config.get(), server.Receive()));
}

TEST_F(ExchangeValidatorsTest, TenUsersFailingAlikeGiveOneSummary) {
  WriteMailboxes({});
  std::vector<std::string> users;
  for (int i = 1; i <= 10; ++i) users.push_back("ghost" + std::to_string(i));
  RefPtr<MivexConfig> config = Config(UserListOf(users));
  ASSERT_TRUE(config);
  const ProviderRun run = RunProvider(config.get());
  ASSERT_EQ(3u, run.validator_outcomes.size());
  EXPECT_EQ(Message(kUnknownUser), run.validator_outcomes[0]);
  // Users the organisation does not hold are said to be missing, never to
  // be ambiguous.
  EXPECT_NE(std::string::npos, Message(kUnknownUser).find("is not found in the global address list"));
  EXPECT_EQ(std::string::npos, Message(kUnknownUser).find("unique"));
  EXPECT_EQ(std::string::npos, Message(MIVEX_E_GAL_USER_NOT_UNIQUE).find("not found"));
  EXPECT_EQ(Utf16ToUtf8(kAllUsersFailingText) + "\r\nError reported: " + Message(kUnknownUser),
            run.validator_outcomes[1]);
  // The folder validator lists the same users, so the last failing
  // validator's code is its E_FAIL.
  std::string lines;
  for (const std::string& user : users) lines += user + "  " + Message(kUnknownUser) + "\r\n";
  EXPECT_EQ(lines, run.validator_outcomes[2]);
  EXPECT_EQ(E_FAIL, run.validated);
}

TEST_F(ExchangeValidatorsTest, TwoCodesListEachUserAndEndWithTheLastCode) {
  WriteMailboxes({{"jdoe", ""}});
  RefPtr<MivexConfig> config = Config(UserListOf({"jdoe", "ghost", "denied"}));
  ASSERT_TRUE(config);
  Connectors connectors = Connect(config.get());
  RefPtr<ExchangeUserConfigurationValidator> validator;
  ASSERT_EQ(S_OK, ExchangeUserConfigurationValidator::CreateInstance(validator.Receive()));
  Attach(validator.get(), connectors);
  const HRESULT result = validator->Validate(false);
  ASSERT_TRUE(FAILED(result));
  ASSERT_NE(kUnknownUser, result);
  EXPECT_EQ("ghost  " + Message(kUnknownUser) + "\r\ndenied  " + Message(result) + "\r\n",
            Text(validator->GetErrorDescription()));
  // A second run starts from an empty text.
  EXPECT_EQ(result, validator->Validate(false));
  EXPECT_EQ("ghost  " + Message(kUnknownUser) + "\r\ndenied  " + Message(result) + "\r\n",
            Text(validator->GetErrorDescription()));
  // The folder validator lists the mailboxes that do not open and goes on.
  RefPtr<ExchangeUserFoldersValidator> folders;
  ASSERT_EQ(S_OK, ExchangeUserFoldersValidator::CreateInstance({}, kDataTypeEmail, 0, folders.Receive()));
  Attach(folders.get(), connectors);
  EXPECT_EQ(E_FAIL, folders->Validate(false));
  EXPECT_EQ("ghost  " + Message(kUnknownUser) + "\r\ndenied  " + Message(result) + "\r\n",
            Text(folders->GetErrorDescription()));
  // Cancelled between users.
  validator->Cancel();
  EXPECT_EQ(E_ABORT, validator->Validate(true));
  EXPECT_EQ(Message(E_ABORT), Text(validator->GetErrorDescription()));
}

TEST_F(ExchangeValidatorsTest, TwentyFiveUsersCheckTenOrAllWithErrorLogging) {
  std::vector<LabUser> mailboxes;
  std::vector<std::string> users;
  for (int i = 1; i <= 25; ++i) {
    const std::string name = (i < 10 ? "user0" : "user") + std::to_string(i);
    // The first ten mailboxes exist; the rest are not in the organisation.
    if (i <= 10) mailboxes.push_back({name, ""});
    users.push_back(name);
  }
  WriteMailboxes(mailboxes);
  RefPtr<MivexConfig> config = Config(UserListOf(users));
  ASSERT_TRUE(config);
  Connectors connectors = Connect(config.get());
  RefPtr<ExchangeUserConfigurationValidator> validator;
  ASSERT_EQ(S_OK, ExchangeUserConfigurationValidator::CreateInstance(validator.Receive()));
  Attach(validator.get(), connectors);
  EXPECT_EQ(S_OK, validator->Validate(false));
  EXPECT_EQ("Success", Text(validator->GetErrorDescription()));
  // Each mailbox opened traces its GUID.
  const char kOpened[] = "} for user :";
  EXPECT_EQ(10u, TraceCount(kOpened));

  EXPECT_EQ(kUnknownUser, validator->Validate(true));
  EXPECT_EQ(20u, TraceCount(kOpened));
  std::string expected;
  for (int i = 11; i <= 25; ++i) expected += "user" + std::to_string(i) + "  " + Message(kUnknownUser) + "\r\n";
  EXPECT_EQ(expected, Text(validator->GetErrorDescription()));

  // The folder validator reads ten trees whatever the flag.
  RefPtr<ExchangeUserFoldersValidator> folders;
  ASSERT_EQ(S_OK, ExchangeUserFoldersValidator::CreateInstance({}, kDataTypeEmail, 0, folders.Receive()));
  Attach(folders.get(), connectors);
  EXPECT_EQ(S_OK, folders->Validate(true));
  EXPECT_EQ("Success", Text(folders->GetErrorDescription()));
  EXPECT_EQ(30u, TraceCount(kOpened));
  EXPECT_EQ(10u, TraceCount(" mail folders."));
}

// A folder of the big mailbox's document.
MailboxFolder Folder(const std::string& name, const char* container_class = "IPF.Note") {
  MailboxFolder folder;
  folder.name = name;
  if (container_class != nullptr) {
    MailboxProp prop;
    prop.tag = PR_CONTAINER_CLASS_W;
    prop.value.type = PT_UNICODE;
    prop.value.blobs.push_back(container_class);
    folder.props.push_back(prop);
  }
  return folder;
}

class FolderCountTest : public ExchangeValidatorsTest {
 protected:
  // The mail folders of a mailbox with the default folders only.
  size_t DefaultFolderCount() {
    WriteMailboxes({{"plain", ""}});
    RefPtr<IMsgStore> admin_store;
    RefPtr<IMAPISession> session = AdminSession(&admin_store);
    RefPtr<IMsgStore> store;
    GUID guid{};
    EXPECT_EQ(S_OK, Mivex::OneTimeConfigForUser(u"plain", session.get(), admin_store.get(), false, store.Receive(),
                                                &guid));
    MapiFolderHelper helper;
    EXPECT_EQ(S_OK, helper.Init(store.get()));
    std::unique_ptr<FolderNode> root;
    EXPECT_EQ(S_OK, helper.CreateIPMHierarchyInstance(store.get(), &root));
    if (!root) return 0;
    std::vector<FolderNode*> folders;
    root->CollectMailFolders(FolderNameSet(), &folders);
    return folders.size();
  }

  // The big mailbox: the default folders; a Junk E-mail folder registered as
  // the store's junk folder and a "Deleted Messages" folder; a calendar
  // folder with a subfolder; "Skipped" with a subfolder, "Solo", "Projects"
  // with a subfolder "skipped"; and "Bulk" with `bulk` folders below it.
  void WriteBigMailbox(size_t bulk) {
    ::Mailbox document;
    MailboxFolder top = Folder(kTopOfInformationStore, nullptr);
    top.folders.push_back(Folder("Junk E-mail"));
    top.folders.push_back(Folder("Deleted Messages"));
    MailboxFolder calendar = Folder("Team Calendar", "IPF.Appointment");
    calendar.folders.push_back(Folder("Inner", nullptr));
    top.folders.push_back(std::move(calendar));
    MailboxFolder skipped = Folder("Skipped");
    skipped.folders.push_back(Folder("Deep"));
    top.folders.push_back(std::move(skipped));
    top.folders.push_back(Folder("Solo", nullptr));
    MailboxFolder projects = Folder("Projects");
    projects.folders.push_back(Folder("skipped"));
    top.folders.push_back(std::move(projects));
    // The store checks a new folder's name against its siblings, so the bulk
    // folders are groups of at most 100.
    MailboxFolder bulk_folder = Folder("Bulk");
    for (size_t made = 0, leaf = 0; made < bulk;) {
      MailboxFolder group = Folder("Group " + std::to_string(made));
      ++made;
      for (int i = 0; i < 99 && made < bulk; ++i, ++made) group.folders.push_back(Folder("Folder " + std::to_string(++leaf)));
      bulk_folder.folders.push_back(std::move(group));
    }
    top.folders.push_back(std::move(bulk_folder));
    document.root.folders.push_back(std::move(top));
    // Tracing every call of the store's thousands of writes would take
    // minutes; the test reads no trace of the import.
    DestroyGlobalTracer();
    ImportStore(std::move(document), "big.db");
    ASSERT_EQ(S_OK, CreateGlobalTracer());
    WriteMailboxes({{"big", "big.db"}});
    RegisterJunkFolder();
  }

  // Names the "Junk E-mail" folder as the fifth additional special folder.
  void RegisterJunkFolder() {
    RefPtr<IMsgStore> admin_store;
    RefPtr<IMAPISession> session = AdminSession(&admin_store);
    RefPtr<IMsgStore> store;
    GUID guid{};
    ASSERT_EQ(S_OK, Mivex::OneTimeConfigForUser(u"big", session.get(), admin_store.get(), false, store.Receive(),
                                                &guid));
    RefPtr<IMAPIFolder> root;
    ASSERT_EQ(S_OK, GetIPMRootFolder(store.get(), root.Receive()));
    IMAPIFolder* raw = nullptr;
    ASSERT_EQ(S_OK, root->CreateFolder(FOLDER_GENERIC, u"Junk E-mail", nullptr, nullptr, OPEN_IF_EXISTS, &raw));
    RefPtr<IMAPIFolder> junk(raw);
    ENTRYIDPtr junk_id;
    ASSERT_EQ(S_OK, junk_id.InitFrom(junk.get()));
    RefPtr<IMAPIFolder> inbox;
    ASSERT_EQ(S_OK, GetInboxFolder(store.get(), inbox.Receive()));
    SBinary ids[5] = {};
    ids[4].cb = junk_id.size();
    ids[4].lpb = reinterpret_cast<LPBYTE>(junk_id.get());
    SPropValue value{};
    value.ulPropTag = PR_ADDITIONAL_REN_ENTRYIDS;
    value.Value.MVbin.cValues = 5;
    value.Value.MVbin.lpbin = ids;
    ASSERT_EQ(S_OK, inbox->SetProps(1, &value, nullptr));
  }

  // The folder validator over the big mailbox.
  std::pair<HRESULT, std::string> Validate(const std::vector<std::u16string>& excluded, int32_t extra_folders) {
    RefPtr<MivexConfig> config = Config(UserListOf({"big"}));
    Connectors connectors = Connect(config.get());
    RefPtr<ExchangeUserFoldersValidator> validator;
    EXPECT_EQ(S_OK,
              ExchangeUserFoldersValidator::CreateInstance(excluded, kDataTypeEmail, extra_folders, validator.Receive()));
    if (!validator) return {E_FAIL, ""};
    Attach(validator.get(), connectors);
    // As for the import: tracing each call of the walk over thousands of
    // folders costs most of the test, which reads no trace of it.
    DestroyGlobalTracer();
    const HRESULT hr = validator->Validate(false);
    EXPECT_EQ(S_OK, CreateGlobalTracer());
    return {hr, Text(validator->GetErrorDescription())};
  }
};

TEST_F(FolderCountTest, MoreThanFiveThousandMailFoldersDrawTheWarning) {
  const size_t defaults = DefaultFolderCount();
  ASSERT_GT(defaults, 1u);
  // Counted with "Skipped" excluded and neither extra folder: the defaults,
  // "Solo", "Projects" with its "skipped", "Bulk" and the bulk folders.
  WriteBigMailbox(5001 - defaults - 4);
  const std::string warning =
      "big  has more than 5000 folders. We recommend that you reduce the number of folders before migration.\r\n";
  const struct {
    const char* name;
    std::vector<std::u16string> excluded;
    int32_t extra_folders;
    bool warned;
  } cases[] = {
      {"5001 folders", {u"SKIPPED"}, 0, true},
      {"5000 folders: a top-level name excluded in other case", {u"SKIPPED", u"solo"}, kExtraFoldersDeletedItems, false},
      {"junk and Deleted Messages count with both extra folders", {u"SKIPPED", u"solo"},
       kExtraFoldersDeletedItems | kExtraFoldersJunkMail, true},
      {"names below the top level are not excluded", {u"Skipped", u"Folder 1"}, 0, true},
      {"nothing excluded", {}, kExtraFoldersJunkMail, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto [hr, outcome] = Validate(test.excluded, test.extra_folders);
    EXPECT_EQ(test.warned ? E_FAIL : S_OK, hr);
    EXPECT_EQ(test.warned ? warning : std::string("Success"), outcome);
  }
}

}  // namespace
}  // namespace exchange_test
