// The diagnostics driver: which providers run, where a failing step stops
// (its own provider only: a failing source leaves the destinations checked),
// what is logged, the console run's diagnostics step, the error texts of the
// codes the diagnostics report, and a user-list file that cannot be read.
#include "utilities/commandlineflags/flags.h"
#include "diagnostics/diagnostics_fixture.h"
#include "migration_db/migration_engine_flags.h"
#include "migration/engine/migration_main_flags.h"

namespace {

// A provider whose lists are given: two titles and one outcome.
class ListedProvider : public IValidationProvider {
 public:
  // Titles and outcomes are paired by index, so the second title has no partner.
  ListedProvider() {
    titles_.Append(u"First connector");
    titles_.Append(u"Second connector");
    outcomes_.Append(u"Success");
  }
  HRESULT Cancel() override { return S_OK; }
  HRESULT SetErrorLogging(bool) override { return S_OK; }
  HRESULT GetErrorLogging(bool* error_logging) override {
    *error_logging = false;
    return S_OK;
  }
  HRESULT InitiateConnections() override { return S_OK; }
  HRESULT ExecuteValidations() override { return S_OK; }
  HRESULT Uninitialize() override { return S_OK; }
  // Hands out its own member, so the caller must not free the list and may read it only while the
  // provider lives.
  HRESULT GetConnectorDescriptions(const ValidationTextList** titles) override {
    *titles = &titles_;
    return S_OK;
  }
  HRESULT GetValidatorDescriptions(const ValidationTextList** titles) override {
    *titles = &empty_;
    return S_OK;
  }
  HRESULT GetConnectorErrorDescriptions(const ValidationTextList** outcomes) override {
    *outcomes = &outcomes_;
    return S_OK;
  }
  HRESULT GetValidatorErrorDescriptions(const ValidationTextList** outcomes) override {
    *outcomes = &empty_;
    return S_OK;
  }

 private:
  ValidationTextList titles_;
  ValidationTextList outcomes_;
  ValidationTextList empty_;
};

class DriverTest : public DiagnosticsTest {
 protected:
  // The flags of a console run over the user names (e-mail only) that asks
  // for the diagnostics.
  void SetConsoleFlags(const char16_t* users) {
    // The members own the converted text, so the c_str() pointers given to the flags stay valid
    // for the whole test; locals would be gone when this function returns.
    domain_ = Utf8ToUtf16(kEngineDomain);
    admin_ = Utf8ToUtf16(kAdministrator);
    key_ = Utf8ToUtf16(key_path_);
    FLAGS_vorlix_domain = domain_.c_str();
    FLAGS_vorlix_admin = admin_.c_str();
    FLAGS_service_account_json_path = key_.c_str();
    FLAGS_exchange_profile_name = u"test source";
    FLAGS_migration_usernames = users;
    FLAGS_enable_contact_migration = false;
    FLAGS_enable_calendar_migration = false;
    FLAGS_run_diagnostics = true;
    FLAGS_wait = false;
  }

  static std::string Pair(const char* title, const std::string& outcome) { return std::string(title) + " -- " + outcome; }

  std::u16string domain_;
  std::u16string admin_;
  std::u16string key_;
};

TEST_F(DriverTest, APstOnlyRunRunsOnlyTheDestinationProvider) {
  RefPtr<ServerMigrationParams> params = DiagnosticsParams(KnownUsers(1));
  RefPtr<ServerMigrationConfig> config = Configured(params.get());
  ASSERT_TRUE(config);
  // The last argument leaves the source out: no source connector is called and only the
  // destination's four pairs are shown. With false, as in the next test, the source's pairs come
  // first.
  EXPECT_EQ(MigrationDiagnostics::DoDiagnostics(config.get(), true, true), S_OK);
  EXPECT_EQ(TestSourceDiagnostics::counters()->connects.load(), 0);
  EXPECT_EQ(Pairs(), (std::vector<std::string>{
                         Pair("Connecting to Vorlix Tessaly server", "Success"),
                         Pair("Reading file with the list of users", "Success"),
                         Pair("Validating OAuth credentials", "Success"),
                         Pair("Validating Vorlix Tessaly user configuration information", "Success"),
                     }));
  // The config's own test provider is still opened once, although none of the source checks run.
  EXPECT_EQ(dynamic_cast<TestSourceConfig*>(config.get())->test_provider()->init_count(), 1);
}

TEST_F(DriverTest, BothProvidersRunInOrderWithErrorLoggingOn) {
  RefPtr<ServerMigrationParams> params = DiagnosticsParams(KnownUsers(12));
  RefPtr<ServerMigrationConfig> config = Configured(params.get());
  ASSERT_TRUE(config);
  EXPECT_EQ(MigrationDiagnostics::DoDiagnostics(config.get(), true, false), S_OK);
  const std::vector<std::string> pairs = Pairs();
  // Three pairs of the source come first, then four of the destination; on each side the
  // connectors stand before the validators.
  ASSERT_EQ(pairs.size(), 7u);
  EXPECT_EQ(pairs[1], Pair("Connecting to the test source", "Success"));
  EXPECT_EQ(pairs[2], Pair("Validating the test source", "Success"));
  EXPECT_EQ(pairs[3], Pair("Connecting to Vorlix Tessaly server", "Success"));
  EXPECT_EQ(TestSourceDiagnostics::counters()->disconnects.load(), 1);
  // Every user was looked up: error logging is on.
  EXPECT_EQ(DirectoryLookups(), 13u);
}

// A source that fails, by its connector, its validator or its opening, does
// not keep the destinations from being checked: every destination of the
// user-list file is looked up, and the one the cloud does not know is named
// with its reason; the source's failure is the diagnostics' result.
TEST_F(DriverTest, ASourceFailureStillChecksEveryDestinationOfTheList) {
  // One way for the source to fail: the first two results are scripted into its connector and
  // validator, init_result is what opening the test provider returns, and source_pairs is what the
  // source side shows before the destination's four pairs.
  struct Case {
    const char* name;
    HRESULT connect_result;
    HRESULT validate_result;
    HRESULT init_result;
    std::vector<std::string> source_pairs;
  };
  // User 2 is in the list but not in the directory. Its line is address, two spaces, reason and
  // line end; Pairs() cuts off just the last two characters of a message, so this inner line end
  // remains in the expected text.
  const std::string missing_line = Address(2) + "  " + MessageOf(MakeHresult(0x80041007)) + "\r\n";
  // A failed connector stops the source before its validator, a failed validator comes after two
  // successful connectors, and a failed opening shows no source pair at all.
  const Case cases[] = {
      {"connector", E_FAIL, S_OK, S_OK,
       {Pair("Reading file with the list of users", "Success"), Pair("Connecting to the test source", MessageOf(E_FAIL))}},
      {"validator", S_OK, E_FAIL, S_OK,
       {Pair("Reading file with the list of users", "Success"), Pair("Connecting to the test source", "Success"),
        Pair("Validating the test source", MessageOf(E_FAIL))}},
      {"opening", S_OK, S_OK, HR_INVALID_STATE, {}},
  };
  AddDestinationUser(Address(1));
  AddDestinationUser(Address(3));
  const std::string list = folder_.File("users.csv");
  WriteTextFile(list, "u1\nu2\nu3\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSourceDiagnostics::Script script;
    script.connect_result = c.connect_result;
    script.validate_result = c.validate_result;
    TestSourceDiagnostics::SetScript(script);
    // Output piles up over the three cases, so the pairs already shown are counted here and
    // skipped in the comparison below. The request log is emptied instead, or lookups of an
    // earlier case would satisfy this one.
    const size_t earlier = Pairs().size();
    cloud_.ClearRequests();
    RefPtr<ServerMigrationParams> params = DiagnosticsParams(u"");
    params->user_names.clear();
    params->user_list_file = Utf8ToUtf16(list);
    RefPtr<ServerMigrationConfig> config = Configured(params.get());
    ASSERT_TRUE(config);
    // This result sits on the provider of this one config, so it can be set only after the config
    // exists and before DoDiagnostics opens it.
    dynamic_cast<TestSourceConfig*>(config.get())->test_provider()->init_result = c.init_result;
    // The expected code is the source's own: HR_INVALID_STATE when opening fails, otherwise the
    // scripted E_FAIL, and not the outcome of the unknown destination user.
    const HRESULT source_failure = FAILED(c.init_result) ? c.init_result : E_FAIL;
    EXPECT_EQ(MigrationDiagnostics::DoDiagnostics(config.get(), true, false), source_failure);
    std::vector<std::string> expected = c.source_pairs;
    expected.push_back(Pair("Connecting to Vorlix Tessaly server", "Success"));
    expected.push_back(Pair("Reading file with the list of users", "Success"));
    expected.push_back(Pair("Validating OAuth credentials", "Success"));
    expected.push_back(Pair("Validating Vorlix Tessaly user configuration information", missing_line));
    const std::vector<std::string> pairs = Pairs();
    EXPECT_EQ(std::vector<std::string>(pairs.begin() + static_cast<std::ptrdiff_t>(earlier), pairs.end()), expected);
    // Each of the three destinations was looked up.
    for (int user : {1, 2, 3}) {
      // The prefix ends with the encoded @, so that u1 cannot match a longer name such as u10.
      const std::string lookup = "/admin/directory/v1/users/u" + std::to_string(user) + "%40";
      EXPECT_GE(RequestsUnder(lookup).size(), 1u) << user;
    }
    // A failed connector leaves the source's validator out; the source's
    // connections are closed once.
    EXPECT_EQ(TestSourceDiagnostics::counters()->validates.load(),
              SUCCEEDED(c.connect_result) && SUCCEEDED(c.init_result) ? 1 : 0);
    // The expected counts are 1, 1 and 0 for the three cases, not a running total, so this relies
    // on the counters starting over with each case.
    EXPECT_EQ(TestSourceDiagnostics::counters()->disconnects.load(), SUCCEEDED(c.init_result) ? 1 : 0);
  }
  // The trace is not cleared between cases, so it holds one start and one end line for each of the
  // three runs, failed or not.
  EXPECT_EQ(trace_.LinesWith("****Initiating diagnostics:****").size(), 3u);
  EXPECT_EQ(trace_.LinesWith("****Completing diagnostics:****").size(), 3u);
}

TEST_F(DriverTest, AMissingSourceProviderDoesNotStopTheDestination) {
  TestSourceDiagnostics::Script script;
  script.create = false;
  TestSourceDiagnostics::SetScript(script);
  RefPtr<ServerMigrationParams> params = DiagnosticsParams(KnownUsers(1));
  RefPtr<ServerMigrationConfig> config = Configured(params.get());
  ASSERT_TRUE(config);
  RefPtr<IValidationProvider> source;
  RefPtr<IValidationProvider> destination;
  EXPECT_EQ(MigrationDiagnostics::CreateValidationProviders(config.get(), true, false, source.Receive(),
                                                            destination.Receive()),
            S_OK);
  EXPECT_FALSE(source);
  EXPECT_TRUE(destination);
  // A null provider is skipped with S_FALSE, which counts as success, so a FAILED() test on the
  // step does not trip over the missing side.
  EXPECT_EQ(MigrationDiagnostics::RunValidationStep(source.get(), kValidationStepConnect), S_FALSE);
  EXPECT_EQ(MigrationDiagnostics::RunValidationStep(destination.get(), 7), S_OK);
  EXPECT_EQ(MigrationDiagnostics::DoDiagnostics(config.get(), true, false), S_OK);
  EXPECT_EQ(Pairs().size(), 4u);
}

TEST_F(DriverTest, APairWithoutOutcomeIsLoggedWithAnEmptyOne) {
  RefPtr<IValidationProvider> provider(new ListedProvider());
  // With true the connector lists are logged; the validator lists of this provider are empty and
  // would give no pairs.
  EXPECT_EQ(MigrationDiagnostics::LogValidationErrors(provider.get(), true), S_OK);
  EXPECT_EQ(Pairs(), (std::vector<std::string>{"First connector -- Success", "Second connector -- "}));
  EXPECT_EQ(trace_.LinesWith("Second connector -- ").size(), 1u);
}

TEST_F(DriverTest, AConsoleRunWithAFailingCheckEndsBeforeAnyRunIsRegistered) {
  TestSourceDiagnostics::Script script;
  script.validate_result = E_FAIL;
  TestSourceDiagnostics::SetScript(script);
  // The fixture's TearDown clears the diagnostics step, so each test that wants it in a console
  // run has to register it first.
  MigrationDiagnostics::Register();
  KnownUsers(2);
  SetConsoleFlags(u"u1,u2");
  EXPECT_FALSE(MigrationMain::RunConsoleMigration());
  // The full stop after "ended" keeps the two prefixes apart: neither message can be counted as
  // the other.
  EXPECT_EQ(output_.CountStartingWith("Info: Diagnostics ended with failures. local"), 1);
  EXPECT_EQ(output_.CountStartingWith("Info: Diagnostics ended. local"), 0);
  EXPECT_EQ(TestSourceDiagnostics::counters()->validates.load(), 1);
  // The destinations were still checked, each of them.
  EXPECT_EQ(DirectoryLookups(), 3u);
  // At most zero, so a negative answer from MasterInt passes as well as an empty table.
  EXPECT_LE(MasterInt("SELECT COUNT(*) FROM Migrations"), 0);
  EXPECT_TRUE(cloud_.Messages(Address(1)).empty());
}

TEST_F(DriverTest, AConsoleRunWhoseChecksPassGoesOnToMigrate) {
  MigrationDiagnostics::Register();
  KnownUsers(1);
  SetConsoleFlags(u"u1");
  // The default mailbox is static and outlives the test, so it is put back after the run. The
  // check in between is an EXPECT, because a failing ASSERT would return before the reset.
  TestSourceConfig::SetDefaultMailbox(Mailbox(1, 2));
  EXPECT_TRUE(MigrationMain::RunConsoleMigration());
  TestSourceConfig::SetDefaultMailbox(TestMailboxSpec());
  EXPECT_EQ(output_.CountStartingWith("Info: Diagnostics ended. local"), 1);
  EXPECT_EQ(cloud_.Messages(Address(1)).size(), 2u);
}

TEST_F(DriverTest, AnUnreadableUserFileFailsItsConnectorsAndNoValidatorRuns) {
  RefPtr<ServerMigrationParams> params = DiagnosticsParams(u"");
  params->user_names.clear();
  params->user_list_file = Utf8ToUtf16(folder_.File("missing-users.csv"));
  RefPtr<ServerMigrationConfig> config = Configured(params.get());
  ASSERT_TRUE(config);
  const HRESULT hr = MigrationDiagnostics::DoDiagnostics(config.get(), true, false);
  EXPECT_EQ(hr, MakeHresult(0x80070002));
  // Both sides read the list and both say why they could not; neither
  // side's validators run, so no destination is looked up.
  const std::vector<std::string> pairs = Pairs();
  // The source reads the list first and then connects, the destination connects first and then
  // reads the list, so the two unreadable entries sit at indexes 0 and 3.
  ASSERT_EQ(pairs.size(), 4u);
  const std::string unreadable = "Reading file with the list of users -- Migration user file error: ";
  EXPECT_EQ(pairs[0].rfind(unreadable, 0), 0u) << pairs[0];
  EXPECT_EQ(pairs[2], Pair("Connecting to Vorlix Tessaly server", "Success"));
  EXPECT_EQ(pairs[3].rfind(unreadable, 0), 0u) << pairs[3];
  EXPECT_EQ(TestSourceDiagnostics::counters()->validates.load(), 0);
  EXPECT_EQ(DirectoryLookups(), 0u);
}

TEST_F(DriverTest, EveryCodeTheDiagnosticsReportHasAText) {
  const uint32_t codes[] = {0x80004004, 0x8000ffff, 0x8007139f, 0x80042081, 0x80041007, 0x80041008,
                            0x80041010, 0x80041190, 0x80041193, 0x80041194, 0x80041195, 0x80041196,
                            0x8004119a, 0x8004119c, 0x8004119e};
  for (const uint32_t code : codes) {
    const std::string text = MessageOf(MakeHresult(code));
    // Searching with rfind from position 0 can match only at the very start, so npos means the
    // text does not begin with this phrase.
    EXPECT_EQ(text.rfind("Unknown Error", 0), std::string::npos) << std::hex << code;
    EXPECT_FALSE(text.empty()) << std::hex << code;
  }
}

}  // namespace
