// The provider's Init by source kind and public-folder switch, its Cleanup,
// the user-list source's forms and checks, and the source registry's slot.
#include <filesystem>

#include "exchange/exchange_fixture.h"
#include "mapi/profile/profile_interfaces.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/migration_source_registry.h"
#include "mivex/mivex.h"
#include "mivex/mivex_config.h"
#include "mivex/mivex_provider.h"
#include "mivex/mivex_source.h"
#include "mivex/mivex_source_registration.h"

namespace exchange_test {
namespace {

// Takes a migration run from its parameters to a provider, a user-list source and a task list, and
// checks each stage. Config turns source kind and public-folder switch into a MivexConfig, and
// ProviderOf fetches the provider that belongs to it. Init builds the administrator session and
// shares it with the configuration, so the tests look for it on both sides; Cleanup drops it, and
// a later Init makes another. The source tests feed CSV text and files to the parser, and the last
// test swaps the factories in the process-wide registry and puts the old ones back.
constexpr char kNoUserList[] = "Failure: Source for migration user list is not specified!";

// Gives each test a fresh organisation and one named profile, "Corp Admin", so a temporary profile
// left behind would show up as an extra entry in Profiles().
class ProviderTest : public ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    WriteOrganization();
    ASSERT_EQ(S_OK, Mivex::CreateExchangeProfile(u"Corp Admin", u"EX01", u"admin"));
  }

  // The switch is set before the configuration is created from the parameters. A failure is
  // recorded here but does not stop the test; callers that go on to use the result can assert that
  // it is not null.
  RefPtr<MivexConfig> Config(int32_t kind, bool public_folders) {
    RefPtr<ServerMigrationParams> params = RunParams(kind);
    params->public_folders = public_folders;
    RefPtr<MivexConfig> config;
    EXPECT_EQ(S_OK, MivexConfig::CreateInstance(params.get(), config.Receive()));
    return config;
  }

  // The returned pointer carries no reference of its own: holder keeps the provider alive and must
  // outlast its use. The result is null when the configuration's provider is of another class.
  static MivexProvider* ProviderOf(MivexConfig* config, RefPtr<IMigrationProvider>* holder) {
    EXPECT_EQ(S_OK, config->GetProvider(holder->Receive()));
    return dynamic_cast<MivexProvider*>(holder->get());
  }
};

TEST_F(ProviderTest, InitFollowsTheSourceKindAndPublicFolderSwitch) {
  struct Case {
    int32_t kind;
    bool public_folders;
    HRESULT expected;
    bool session;
  };
  // Server and Outlook profile sources get a session with or without public folders. A PST source
  // initialises without a session, but fails once public folders are asked for. No kind at all and
  // the unknown kind 7 fail.
  const Case cases[] = {
      {kSourceKindExchangeServer, false, S_OK, true}, {kSourceKindOutlookProfile, false, S_OK, true},
      {kSourceKindPstFolder, false, S_OK, false},     {kSourceKindExchangeServer, true, S_OK, true},
      {kSourceKindOutlookProfile, true, S_OK, true},  {kSourceKindPstFolder, true, E_FAIL, false},
      {kSourceKindNone, false, E_FAIL, false},        {kSourceKindNone, true, E_FAIL, false},
      {7, false, E_FAIL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + (c.public_folders ? " with" : " without") + " public folders");
    RefPtr<MivexConfig> config = Config(c.kind, c.public_folders);
    ASSERT_TRUE(config);
    RefPtr<IMigrationProvider> holder;
    MivexProvider* provider = ProviderOf(config.get(), &holder);
    ASSERT_NE(nullptr, provider);
    EXPECT_EQ(c.expected, provider->Init(config.get()));
    EXPECT_EQ(SUCCEEDED(c.expected), provider->initialized());
    EXPECT_EQ(c.session, provider->session() != nullptr);
    EXPECT_EQ(c.session, provider->admin_store() != nullptr);
    RefPtr<IMAPISession> session;
    // Returns S_OK even when there is no session, so callers have to look at the pointer and not
    // at the result code.
    EXPECT_EQ(S_OK, config->GetAdminSession(session.Receive()));
    EXPECT_EQ(c.session, session.get() != nullptr);
    EXPECT_EQ(c.session, config->address_book() != nullptr);
    EXPECT_EQ(c.session, config->admin_store() != nullptr);
    // The named profile stays; no temporary one is left.
    EXPECT_EQ(std::vector<std::string>{"Corp Admin"}, Profiles());
    // Cleanup has to succeed after a failed Init too, as four of the cases show.
    EXPECT_EQ(S_OK, provider->Cleanup());
  }
  // Four cases fail but two leave this trace, so the other two are refused by a different check.
  EXPECT_EQ(2u, TraceCount("What source type is this?"));
}

TEST_F(ProviderTest, CleanupIsRepeatableAndInitMakesANewSession) {
  RefPtr<MivexConfig> config = Config(kSourceKindExchangeServer, false);
  RefPtr<IMigrationProvider> holder;
  MivexProvider* provider = ProviderOf(config.get(), &holder);
  ASSERT_EQ(S_OK, provider->Init(config.get()));
  // Holding the first session past Cleanup keeps its object alive, so the new session cannot turn
  // up at the same address and look like the old one.
  RefPtr<IMAPISession> first;
  first.Assign(provider->session());
  // A second Init of an initialised provider keeps its session.
  ASSERT_EQ(S_OK, provider->Init(config.get()));
  EXPECT_EQ(first.get(), provider->session());
  EXPECT_EQ(S_OK, provider->Cleanup());
  // The second call finds nothing left to release and still answers S_OK.
  EXPECT_EQ(S_OK, provider->Cleanup());
  EXPECT_FALSE(provider->initialized());
  EXPECT_EQ(nullptr, provider->session());
  ASSERT_EQ(S_OK, provider->Init(config.get()));
  ASSERT_NE(nullptr, provider->session());
  EXPECT_NE(first.get(), provider->session());
  // Three Init calls, two sessions: the first call makes one, the second keeps it, and the third
  // makes another after Cleanup.
  EXPECT_EQ(2u, TraceCount("Creating admin session"));
}

TEST_F(ProviderTest, ProviderArgumentsAreChecked) {
  RefPtr<MivexConfig> config = Config(kSourceKindExchangeServer, false);
  RefPtr<IMigrationProvider> holder;
  MivexProvider* provider = ProviderOf(config.get(), &holder);
  RefPtr<IMigrationEntity> entity;
  EXPECT_EQ(E_INVALIDARG, provider->Init(nullptr));
  // Empty name, null name, null configuration and null result pointer are tried one at a time.
  EXPECT_EQ(E_INVALIDARG, provider->CreateMigrationEntity(u"", u"jdoe", config.get(), entity.Receive()));
  EXPECT_EQ(E_INVALIDARG, provider->CreateMigrationEntity(u"jdoe", nullptr, config.get(), entity.Receive()));
  EXPECT_EQ(E_INVALIDARG, provider->CreateMigrationEntity(u"jdoe", u"jdoe", nullptr, entity.Receive()));
  EXPECT_EQ(E_INVALIDARG, provider->CreateMigrationEntity(u"jdoe", u"jdoe", config.get(), nullptr));
  // An Exchange entity needs the session that Init builds.
  EXPECT_EQ(E_INVALIDARG, provider->CreateMigrationEntity(u"jdoe", u"jdoe", config.get(), entity.Receive()));
  // The refused calls must not have built a session on the way.
  EXPECT_EQ(0u, TraceCount("Creating admin session"));
  RefPtr<MivexProvider> bare;
  EXPECT_EQ(E_INVALIDARG, MivexProvider::CreateInstance(nullptr));
  ASSERT_EQ(S_OK, MivexProvider::CreateInstance(bare.Receive()));
  EXPECT_FALSE(bare->initialized());
}

TEST_F(ProviderTest, SourceFormsAndTheirChecks) {
  RefPtr<MivexConfig> config = Config(kSourceKindExchangeServer, false);
  RefPtr<MivexSource> source;
  // A file and inline CSV text exclude each other. The flag after the configuration says whether
  // one is required: with true a null configuration is refused, with false it is accepted further
  // down.
  EXPECT_EQ(E_INVALIDARG, MivexSource::CreateInstance(u"users.csv", u"a,b", config.get(), true, source.Receive()));
  EXPECT_EQ(E_INVALIDARG, MivexSource::CreateInstance(u"users.csv", nullptr, nullptr, true, source.Receive()));
  EXPECT_EQ(E_INVALIDARG, MivexSource::CreateInstance(u"users.csv", nullptr, config.get(), true, nullptr));
  // Wrong arguments are the caller's error and show no message; the missing user list below is the
  // user's and does.
  EXPECT_EQ(0, MessageCount(kNoUserList));
  // S_FALSE counts as success for SUCCEEDED, so a caller must compare with S_OK or check the
  // source, which stays empty.
  EXPECT_EQ(S_FALSE, MivexSource::CreateInstance(u"", nullptr, config.get(), true, source.Receive()));
  EXPECT_FALSE(source);
  EXPECT_EQ(1, MessageCount(kNoUserList));
  // Without a required configuration a source reads files only.
  EXPECT_EQ(S_OK, MivexSource::CreateInstance(u"users.csv", nullptr, nullptr, false, source.Receive()));
  ASSERT_TRUE(source);
  EXPECT_EQ(u"users.csv", source->user_list_file());

  // The caller's separators and trim flag.
  std::vector<std::u16string> sources, destinations;
  std::u16string error_text;
  // The first line splits at the comma into "a b " and " c", and trimming leaves "a b" and "c";
  // the inner blank stays because only the comma separates here. Both "\r\n" and "\n" end a line.
  ASSERT_EQ(S_OK, source->ParseCsvData(u"a b , c\r\n/Root/Folder,group@corp.example\n", u",", true, &sources,
                                       &destinations, &error_text));
  EXPECT_EQ((std::vector<std::u16string>{u"a b", u"/Root/Folder"}), sources);
  EXPECT_EQ((std::vector<std::u16string>{u"c", u"group@corp.example"}), destinations);
  // Without trimming the blanks around the comma are kept. The lists are replaced, not extended:
  // the two entries of the call before are gone.
  ASSERT_EQ(S_OK, source->ParseCsvData(u"a b , c\n", u",", false, &sources, &destinations, &error_text));
  EXPECT_EQ((std::vector<std::u16string>{u"a b "}), sources);
  EXPECT_EQ((std::vector<std::u16string>{u" c"}), destinations);
  // With the user-list separators a semicolon splits as well. The third field "c" is ignored, and
  // a line with a single name maps that user to itself.
  ASSERT_EQ(S_OK, source->ParseCsvDataWithUserListSeparators(u"a;b;c\njdoe\n", &sources, &destinations, &error_text));
  EXPECT_EQ((std::vector<std::u16string>{u"a", u"jdoe"}), sources);
  EXPECT_EQ((std::vector<std::u16string>{u"b", u"jdoe"}), destinations);
  // A comment line yields no user, and a list without users is an error. The entries of the
  // previous call must be cleared all the same.
  EXPECT_EQ(E_FAIL, source->ParseCsvData(u"# only a comment\n", u",", true, &sources, &destinations, &error_text));
  EXPECT_TRUE(sources.empty());
  EXPECT_EQ(u"Error in user list CSV. The file is empty or no users were parsed.", error_text);
  IdMappingTable ids;
  EXPECT_EQ(E_INVALIDARG, source->AddIdMappings(nullptr, u"corp.example", &error_text));
  EXPECT_EQ(E_INVALIDARG, source->AddIdMappings(&ids, u"corp.example", nullptr));
}

TEST_F(ProviderTest, UserNamesAndUserListsBecomeTasks) {
  RefPtr<MivexConfig> config = Config(kSourceKindExchangeServer, false);
  // Comma and colon both separate names, so this text gives three tasks, in the order written.
  config->params()->user_names = u"a,b:c";
  std::u16string error_text;
  ASSERT_EQ(S_OK, config->CreateTaskList(&error_text));
  ASSERT_EQ(3u, config->task_list()->GetCount());
  const char16_t* expected[] = {u"a", u"b", u"c"};
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(std::u16string(expected[i]), (*config->task_list())[i]->source_user());

  // A user named twice in a user list is refused, with every bad line shown.
  RefPtr<MivexConfig> listed = Config(kSourceKindExchangeServer, false);
  const std::string file = folder_.File("users.csv");
  WriteText(file, "jdoe, john@corp.example\nasmith\nJDOE john2@corp.example\n");
  listed->params()->user_list_file = WideText(file);
  EXPECT_EQ(E_FAIL, listed->CreateTaskList(&error_text));
  // One bad line refuses the whole list: the two valid users get no task either.
  EXPECT_EQ(0u, listed->task_list()->GetCount());
  EXPECT_EQ(1, MessageCount("Failure: Invalid migration user list " + file + ", line 3: "));
  // Neither form: message 8 and no task.
  RefPtr<MivexConfig> empty = Config(kSourceKindExchangeServer, false);
  EXPECT_EQ(S_FALSE, empty->CreateTaskList(&error_text));
  EXPECT_EQ(1, MessageCount(kNoUserList));
}

TEST_F(ProviderTest, RegistryCreatesTheExchangeConfiguration) {
  MigrationSourceFactories previous;
  // Receives the factories that held the slot until now, so they can be put back at the end.
  ASSERT_EQ(S_OK, RegisterExchangeMigrationSource(&previous));
  RefPtr<ServerMigrationParams> params = RunParams(kSourceKindOutlookProfile);
  RefPtr<ServerMigrationConfig> config;
  EXPECT_EQ(S_OK, MigrationSourceRegistry::CreateConfig(kMigrationSourceExchangePst, params.get(), config.Receive()));
  EXPECT_NE(nullptr, dynamic_cast<MivexConfig*>(config.get()));
  // The registry outlives the test. The checks above are EXPECT, so a failed one does not return
  // before this line restores the slot.
  MigrationSourceRegistry::Register(kMigrationSourceExchangePst, previous);
}

}  // namespace
}  // namespace exchange_test
