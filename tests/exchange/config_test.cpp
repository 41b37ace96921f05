// The Exchange and PST run configuration: its parameters, the e-mail end
// date, the PST base folder, the id-mapping table and the configuration
// trace.
#include <filesystem>

#include "auth/auth_support.h"
#include "exchange/exchange_fixture.h"
#include "mapi/profile/profile_interfaces.h"
#include "migration/engine/migration_estimation_report.h"
#include "migration/engine/migration_params.h"
#include "mivex/mivex.h"
#include "mivex/mivex_config.h"
#include "platform/system_time.h"
#include "support/faulty_file_system.h"

namespace exchange_test {
namespace {

// Ends in a blank so that a test can append the path to get the full message, or count by the
// prefix alone.
constexpr char kInvalidBasePath[] = "Failure: Invalid base path ";

// Works on parameters that CreateInstance accepts as they are. A test then spoils or adds one
// thing, so that a refusal can be put down to that change.
class ConfigTest : public ExchangeTest {
 protected:
  // RunParams fills in the source for the kind; the data types are added here for mail and
  // calendar.
  RefPtr<ServerMigrationParams> Params(int32_t kind) {
    RefPtr<ServerMigrationParams> params = RunParams(kind);
    params->data_types = kDataTypeEmail | kDataTypeCalendar;
    return params;
  }

  // Returns the full path, since the messages under test quote it.
  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = folder_.File(name);
    WriteText(path, text);
    return path;
  }
};

// The e-mail end date is moved on by one day so that mail of the last day is included. The
// calendar end date stays as given.
TEST_F(ConfigTest, EmailEndDateCoversItsWholeDay) {
  RefPtr<ServerMigrationParams> params = Params(kSourceKindExchangeServer);
  // The third field is the day of the week and the fourth the day of the month, so this is 10
  // March 2024 at midnight.
  const SYSTEMTIME day{2024, 3, 0, 10, 0, 0, 0, 0};
  ASSERT_EQ(S_OK, params->email_end_date.SetDateSYSTEMTIME(day));
  ASSERT_EQ(S_OK, params->calendar_end_date.SetDateSYSTEMTIME(day));
  // Read before CreateInstance, which changes the caller's own parameter object and not a copy.
  const uint64_t email_end = params->email_end_date.value();
  const uint64_t calendar_end = params->calendar_end_date.value();
  RefPtr<MivexConfig> config;
  ASSERT_EQ(S_OK, MivexConfig::CreateInstance(params.get(), config.Receive()));
  // The end moves from 10 March 00:00 to 11 March 00:00, so a mail of 10 March 15:00 falls before
  // it.
  EXPECT_EQ(email_end + kTicksPerDay, params->email_end_date.value());
  EXPECT_EQ(calendar_end, params->calendar_end_date.value());
  // No end date stays unset.
  RefPtr<ServerMigrationParams> open_ended = Params(kSourceKindExchangeServer);
  ASSERT_EQ(S_OK, MivexConfig::CreateInstance(open_ended.get(), config.Receive()));
  EXPECT_TRUE(open_ended->email_end_date.unset());
}

// A path that does not exist and a path that is a plain file are refused alike, with one output
// message and one trace line each.
TEST_F(ConfigTest, PstBaseFolderMustBeADirectory) {
  const std::string file = WriteFile("not-a-folder.pst", "x");
  const std::string missing = folder_.File("missing");
  for (const std::string& path : {missing, file}) {
    SCOPED_TRACE(path);
    RefPtr<ServerMigrationParams> params = Params(kSourceKindPstFolder);
    params->pst_base_folder = WideText(path);
    // This file does not exist either. Reading it would give a message of its own, so the absence
    // of that message below shows that the folder is checked first.
    params->user_list_file = WideText(folder_.File("no-such-users.csv"));
    RefPtr<MivexConfig> config;
    EXPECT_EQ(E_FAIL, MivexConfig::CreateInstance(params.get(), config.Receive()));
    EXPECT_FALSE(config);
    EXPECT_TRUE(output_.Shows(kInvalidBasePath + path));
    EXPECT_EQ(1u, TraceCount("Invalid PST base folder " + path + "."));
  }
  // The user list was never read.
  EXPECT_EQ(0, MessageCount("Failure: Invalid migration user file"));
  EXPECT_EQ(2, MessageCount(kInvalidBasePath));
  RefPtr<ServerMigrationParams> params = Params(kSourceKindPstFolder);
  RefPtr<MivexConfig> config;
  // RunParams created this folder, so the same check passes and the count of messages stays at
  // two.
  EXPECT_EQ(S_OK, MivexConfig::CreateInstance(params.get(), config.Receive()));
  EXPECT_EQ(2, MessageCount(kInvalidBasePath));
}

// A base folder this account cannot list would fail every user: it is
// refused like a missing one before the run, naming the folder and the
// access that is missing.
TEST_F(ConfigTest, AnUnreadableBaseFolderIsRefusedLikeAMissingOne) {
  RefPtr<ServerMigrationParams> params = Params(kSourceKindPstFolder);
  const std::string base = Utf16ToUtf8(params->pst_base_folder);
  FaultyFileSystem faults;
  // Confined to the base folder, so that file access elsewhere in the test is not disturbed.
  faults.LimitToPathsUnder(base);
  // Listing the folder fails with EACCES, which the message below words as "Access is denied." The
  // folder itself exists, so a mere existence check would let it through.
  faults.FailNth(FileOp::kList, 1, EACCES, true);
  RefPtr<MivexConfig> config;
  EXPECT_EQ(E_FAIL, MivexConfig::CreateInstance(params.get(), config.Receive()));
  EXPECT_FALSE(config);
  // Makes sure that the injected fault was really hit, and that the refusal did not come from
  // something else.
  EXPECT_TRUE(faults.Failed());
  EXPECT_TRUE(output_.Shows(kInvalidBasePath + base));
  EXPECT_EQ(1, MessageCount("Failure: the PST base folder " + base + " cannot be read (listed): Access is denied."));
  faults.Disarm();
  // The same parameters are accepted once the fault is gone, so nothing else in them was wrong.
  EXPECT_EQ(S_OK, MivexConfig::CreateInstance(params.get(), config.Receive()));
}

TEST_F(ConfigTest, ParametersWithoutASourceOrDomainAreRefused) {
  struct Case {
    const char* name;
    void (*change)(ServerMigrationParams*);
  };
  // The lambdas capture nothing, which lets them convert to the plain function pointer of Case.
  // Each one clears a single field of otherwise valid parameters.
  const Case cases[] = {
      {"no source", [](ServerMigrationParams* p) { p->source_server.clear(); }},
      {"server without administrator", [](ServerMigrationParams* p) { p->source_admin.clear(); }},
      {"no domain", [](ServerMigrationParams* p) { p->destination_domain.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<ServerMigrationParams> params = Params(kSourceKindExchangeServer);
    c.change(params.get());
    RefPtr<MivexConfig> config;
    EXPECT_EQ(E_INVALIDARG, MivexConfig::CreateInstance(params.get(), config.Receive()));
    EXPECT_FALSE(config);
  }
  RefPtr<ServerMigrationParams> params = Params(kSourceKindExchangeServer);
  EXPECT_EQ(E_INVALIDARG, MivexConfig::CreateInstance(params.get(), nullptr));
  RefPtr<MivexConfig> config;
  EXPECT_EQ(E_INVALIDARG, MivexConfig::CreateInstance(nullptr, config.Receive()));
  // A valid configuration is needed from here on, because the remaining checks are on its own
  // setters and getters.
  ASSERT_EQ(S_OK, MivexConfig::CreateInstance(params.get(), config.Receive()));
  EXPECT_EQ(E_INVALIDARG, config->SetAdminSession(nullptr));
  EXPECT_EQ(E_INVALIDARG, config->SetAdminStore(nullptr));
  EXPECT_EQ(E_INVALIDARG, config->GetAdminSession(nullptr));
  RefPtr<IMAPISession> none;
  // Asking before a session has been set succeeds with a null pointer. A caller has to test the
  // pointer, not just the result.
  EXPECT_EQ(S_OK, config->GetAdminSession(none.Receive()));
  EXPECT_FALSE(none);
  EXPECT_FALSE(config->IncludesDistributionLists());
  EXPECT_FALSE(config->TranslateConflictingEvents());
}

TEST_F(ConfigTest, IdMappingsCompleteBareNamesAndLetALaterLineWin) {
  RefPtr<ServerMigrationParams> params = Params(kSourceKindExchangeServer);
  params->id_mapping_file =
      WideText(WriteFile("ids.csv", "jdoe, john\r\nres1, room@other.example\n# a comment\njdoe;john.doe\n"));
  params->user_names = u"jdoe";
  RefPtr<MivexConfig> config;
  ASSERT_EQ(S_OK, MivexConfig::CreateInstance(params.get(), config.Receive()));
  std::u16string error_text;
  ASSERT_EQ(S_OK, config->CreateTaskList(&error_text)) << Utf16ToUtf8(error_text);
  const IdMappingTable* ids = config->GetIdMappings();
  ASSERT_NE(nullptr, ids);
  const IdMappingTable expected = {{u"jdoe", u"john.doe@corp.example"}, {u"res1", u"room@other.example"}};
  EXPECT_EQ(expected, *ids);
  // The tasks come from user_names alone: the mapping for res1 adds no user to the run.
  EXPECT_EQ(1u, config->task_list()->GetCount());

  // A second CreateTaskList rebuilds the table from the file.
  params->id_mapping_file = WideText(WriteFile("ids2.csv", "res2 room2\n"));
  // The first task list is cleaned up before the next one is built.
  ASSERT_EQ(S_OK, config->Cleanup());
  ASSERT_EQ(S_OK, config->CreateTaskList(&error_text));
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ((IdMappingTable{{u"res2", u"room2@corp.example"}}), *config->GetIdMappings());
}

TEST_F(ConfigTest, BadIdMappingFileStopsTheTaskList) {
  RefPtr<ServerMigrationParams> params = Params(kSourceKindExchangeServer);
  const std::string file = WriteFile("ids.csv", "jdoe john\nDN:/o=Corp/cn=nocomma\n");
  params->id_mapping_file = WideText(file);
  params->user_names = u"jdoe";
  RefPtr<MivexConfig> config;
  // Creation succeeds despite the bad file, as the mapping is read only by CreateTaskList.
  ASSERT_EQ(S_OK, MivexConfig::CreateInstance(params.get(), config.Receive()));
  std::u16string error_text;
  EXPECT_EQ(E_FAIL, config->CreateTaskList(&error_text));
  EXPECT_NE(std::string::npos, Utf16ToUtf8(error_text).find(file + ", line 2: ")) << Utf16ToUtf8(error_text);
  EXPECT_EQ(1, MessageCount("Failure: Invalid migration user list " + file + ", line 2: "));
  // The good user "jdoe" gets no task either: a bad mapping stops the whole list.
  EXPECT_EQ(0u, config->task_list()->GetCount());
}

// Logs two configurations into one trace, so each count covers both runs. A count still at 1 after
// the second run means that the second run did not write that line.
TEST_F(ConfigTest, ConfigurationTraceNamesTheRunButNoPassword) {
  WriteOrganization();
  // The Outlook profile run further down refers to this profile by name, so it has to exist before
  // LogConfig looks for the server version.
  ASSERT_EQ(S_OK, Mivex::CreateExchangeProfile(u"Corp Admin", u"EX01", u"admin"));
  RefPtr<ServerMigrationParams> pst = Params(kSourceKindPstFolder);
  pst->destination_admin = u"boss@corp.example";
  pst->translate_conflicting_events = true;
  pst->service_account_key_password = u"key-pass-9931";
  pst->imap_admin_password = u"imap-pass-4410";
  RefPtr<MivexConfig> config;
  ASSERT_EQ(S_OK, MivexConfig::CreateInstance(pst.get(), config.Receive()));
  EXPECT_TRUE(config->TranslateConflictingEvents());
  ASSERT_EQ(S_OK, config->LogConfig());
  EXPECT_EQ(1u, TraceCount("\tPstBaseFolder: " + folder_.File("pst")));
  EXPECT_EQ(1u, TraceCount("\tVorlix Tessaly Super Admin (for impersonation): boss@corp.example"));
  EXPECT_EQ(1u, TraceCount("\tTranslate Event Attendees: Enabled"));
  EXPECT_EQ(1u, TraceCount("\tExchange Server version information: Unknown"));

  RefPtr<ServerMigrationParams> profile = Params(kSourceKindOutlookProfile);
  profile->service_account_key_password = u"key-pass-9931";
  ASSERT_EQ(S_OK, MivexConfig::CreateInstance(profile.get(), config.Receive()));
  ASSERT_EQ(S_OK, config->LogConfig());
  // The version is the one WriteOrganization puts in the organisation file. The PST run above had
  // no server to ask and reported "Unknown".
  EXPECT_EQ(1u, TraceCount("\tExchange Server version information: Full = 15.1.2242.4"));
  EXPECT_EQ(1u, TraceCount("PstBaseFolder:"));
  EXPECT_EQ(1u, TraceCount("Translate Event Attendees"));
  // The passwords are distinctive texts, so any line of either run that held one would be found.
  EXPECT_EQ(0u, TraceCount("key-pass-9931"));
  EXPECT_EQ(0u, TraceCount("imap-pass-4410"));
}

TEST_F(ConfigTest, PstEstimationOfAUserWithoutFolderFailsWithItsEstimation) {
  RefPtr<ServerMigrationParams> params = Params(kSourceKindPstFolder);
  // The user's login is made before the folder is read.
  JsonKeyFields key;
  // The login needs a key that can be parsed, so the key file is written here and replaces the
  // placeholder path set by RunParams. Otherwise the run could fail before it reached the missing
  // folder.
  key.private_key = KeyPem(AccountKey(), PemForm::kPkcs8);
  WriteTextFile(folder_.File("key.json"), JsonKeyText(key));
  params->service_account_json_path = WideText(folder_.File("key.json"));
  params->user_names = u"jdoe";
  RefPtr<MivexConfig> config;
  ASSERT_EQ(S_OK, MivexConfig::CreateInstance(params.get(), config.Receive()));
  std::u16string error_text;
  ASSERT_EQ(S_OK, config->CreateTaskList(&error_text));
  ASSERT_EQ(1u, config->task_list()->GetCount());
  UserEstimation* estimation = nullptr;
  // The "pst" folder exists but holds nothing for jdoe. The call fails and still hands out an
  // estimation, which the caller owns and must delete.
  EXPECT_EQ(HR_PATH_NOT_FOUND, config->ProcessEstimation((*config->task_list())[0], &estimation));
  ASSERT_NE(nullptr, estimation);
  delete estimation;
  estimation = nullptr;
  EXPECT_EQ(1, MessageCount("Failure: Folder does not exist in base location for user=jdoe"));
  EXPECT_EQ(E_INVALIDARG, config->ProcessEstimation(nullptr, &estimation));
  EXPECT_EQ(E_INVALIDARG, config->ProcessEstimation((*config->task_list())[0], nullptr));
}

}  // namespace
}  // namespace exchange_test
