// The run configuration: parameter checks, the run's registration in the
// master database, the users' rows, the configuration trace, the cleanup of
// the status objects, the end of the run, the source registry and the
// per-user task's construction.
#include <filesystem>

#include "migration/engine/migration_event_notifier.h"
#include "migration/engine/migration_main.h"
#include "migration/engine/migration_main_flags.h"
#include "migration_db/migration_master_db_i.h"
#include "migration/engine/migration_source_registry.h"
#include "migration/engine/server_migration_task.h"
#include "runconfig/source_fixture.h"
#include "utilities/validation/base_connector.h"

namespace {

using RunConfigTest = SourceFixture;

// Follows a run configuration from its parameter checks to the end of its run, using a test source
// in place of a real one. Params builds the parameters, Config wraps them, and Prepare creates the
// tasks and registers the run and its users; the tests then read the outcome from the master
// database, the status files and the trace. Releasing the last reference to a configuration is
// itself a step, since that stamps the run's end. The flags, the output writer and the source
// registry are process-wide, so the tests that touch them depend on what is set at that moment.
// The struct here is one row of the parameter checks.
struct ServiceAccountCase {
  const char* name;
  const char16_t* domain;
  const char16_t* json;
  const char16_t* email;
  const char16_t* key;
  HRESULT result;
};

TEST_F(RunConfigTest, InitServerMigrationConfigArguments) {
  // A configuration needs a domain and exactly one whole service-account form. JSON together with
  // any part of the other form is refused, even where that part alone would be incomplete.
  const ServiceAccountCase cases[] = {
      {"JSON key alone", u"example.com", u"/k.json", u"", u"", S_OK},
      {"e-mail with key file", u"example.com", u"", u"sa@example.com", u"/k.p12", S_OK},
      {"no domain", u"", u"/k.json", u"", u"", E_INVALIDARG},
      {"no service account", u"example.com", u"", u"", u"", E_INVALIDARG},
      {"e-mail without key file", u"example.com", u"", u"sa@example.com", u"", E_INVALIDARG},
      {"key file without e-mail", u"example.com", u"", u"", u"/k.p12", E_INVALIDARG},
      {"JSON key and e-mail", u"example.com", u"/k.json", u"sa@example.com", u"", E_INVALIDARG},
      {"JSON key and key file", u"example.com", u"/k.json", u"", u"/k.p12", E_INVALIDARG},
      {"both forms whole", u"example.com", u"/k.json", u"sa@example.com", u"/k.p12", E_INVALIDARG},
  };
  for (const ServiceAccountCase& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<ServerMigrationParams> params = Params(u"alice");
    params->destination_domain = c.domain;
    params->service_account_json_path = c.json;
    params->service_account_email = c.email;
    params->service_account_key_path = c.key;
    // The key password is never part of the check.
    params->service_account_key_password.clear();
    RefPtr<TestSourceConfig> config;
    EXPECT_EQ(TestSourceConfig::CreateInstance(params.get(), config.Receive()), c.result);
    // An object is handed out exactly when the result is S_OK; a refused row leaves the pointer
    // empty.
    EXPECT_EQ(static_cast<bool>(config), c.result == S_OK);
    if (config) {
      // The configuration keeps the very object it was given, not a copy, so later changes to the
      // parameters reach it.
      EXPECT_EQ(config->params(), params.get());
    }
  }
  RefPtr<TestSourceConfig> config;
  EXPECT_EQ(TestSourceConfig::CreateInstance(nullptr, config.Receive()), E_INVALIDARG);
}

TEST_F(RunConfigTest, StartTimeAndNotifiers) {
  RefPtr<ServerMigrationParams> params = Params(u"alice");
  RefPtr<TestSourceConfig> config = Config(params.get());
  ASSERT_TRUE(config);
  const FILETIME* start = config->GetMigrationStartTime();
  // Exact equality works because the time comes from the test's clock, which does not move by
  // itself.
  EXPECT_EQ(FileTimeToTicks(*start), TestNowTicks());
  EXPECT_FALSE(config->IncludesDistributionLists());
  EXPECT_EQ(config->GetIdMappings(), nullptr);

  RefPtr<EventNotifier> got;
  // A notifier that was never set is no error: the call succeeds and gives null, so callers must
  // test the pointer as well as the result.
  EXPECT_EQ(config->GetMigrationEventNotifier(got.Receive()), S_OK);
  EXPECT_FALSE(got);
  // Null is refused on setting, so a notifier cannot be taken away again by this call.
  EXPECT_EQ(config->SetMigrationEventNotifier(nullptr), E_INVALIDARG);
  RefPtr<EventNotifier> notifier;
  ASSERT_EQ(EventNotifier::CreateInstance(notifier.Receive()), S_OK);
  EXPECT_EQ(config->SetEstimationEventNotifier(notifier.get()), S_OK);
  EXPECT_EQ(config->GetEstimationEventNotifier(got.Receive()), S_OK);
  EXPECT_EQ(got.get(), notifier.get());
  EXPECT_EQ(config->GetMigrationEventNotifier(nullptr), E_INVALIDARG);
}

TEST_F(RunConfigTest, InitiateMasterDbTwiceRegistersOneRun) {
  RefPtr<ServerMigrationParams> params = Params(u"alice,bob");
  RefPtr<TestSourceConfig> config = Config(params.get());
  ASSERT_TRUE(config);
  std::u16string error;
  ASSERT_EQ(Prepare(config.get(), &error), S_OK);
  const int32_t id = config->migration_id();
  EXPECT_GT(id, 0);
  // The run is already registered, as the positive id shows. A repeated call succeeds, keeps the
  // id and adds neither a run nor user rows.
  EXPECT_EQ(config->InitiateMasterDb(), S_OK);
  EXPECT_EQ(config->migration_id(), id);
  EXPECT_EQ(MasterInt("SELECT COUNT(*) FROM Migrations"), 1);
  EXPECT_EQ(MasterInt("SELECT COUNT(*) FROM MigrationUsers"), 2);
  // Unix seconds for 2024-05-01 09:30:05 UTC, the same moment that the display name below spells
  // out.
  EXPECT_EQ(MasterInt("SELECT StartTime FROM Migrations"), 1714555805);
  // The display name is the start time followed by "-p" and the process id.
  EXPECT_EQ(MasterInt("SELECT COUNT(*) FROM Migrations WHERE MigrationDisplayName = '2024-05-01-09-30-05-p" +
                      std::to_string(GetCurrentProcessId()) + "'"),
            1);
  // The second registration must not initialise the provider again either.
  EXPECT_EQ(config->test_provider()->init_count(), 1);
}

// The end of the run is stamped when the configuration goes, which needs the
// tasks not to keep their configuration alive.
TEST_F(RunConfigTest, ReleasingTheConfigurationStampsTheRunsEnd) {
  RefPtr<ServerMigrationParams> params = Params(u"alice,bob");
  RefPtr<TestSourceConfig> config = Config(params.get());
  ASSERT_TRUE(config);
  std::u16string error;
  ASSERT_EQ(Prepare(config.get(), &error), S_OK);
  // Two live tasks are the point here: if one of them held a counted reference, the Release below
  // would not destroy the configuration.
  ASSERT_EQ(config->task_list()->GetCount(), 2u);
  // While the run is alive its EndTime is NULL.
  EXPECT_EQ(MasterInt("SELECT COUNT(*) FROM Migrations WHERE EndTime IS NULL"), 1);
  // Moves the clock to 90 seconds after the start, so that the end differs from the start:
  // 1714555805 + 90.
  ClockAt(90);
  config.Release();
  EXPECT_EQ(MasterInt("SELECT EndTime FROM Migrations"), 1714555805 + 90);
}

TEST_F(RunConfigTest, ForceRestartLeavesOnlyTheNewRunsRows) {
  {
    // The block ends this run before the next one begins, because its configuration is released at
    // the closing brace.
    RefPtr<ServerMigrationParams> params = Params(u"alice,bob");
    RefPtr<TestSourceConfig> config = Config(params.get());
    std::u16string error;
    ASSERT_EQ(Prepare(config.get(), &error), S_OK);
    // Gives alice a finished row, so that the restart at the end has an earlier success to
    // discard.
    ASSERT_EQ(config->master_db()->UpdateMigrationUserStatus(config->migration_id(), u"alice@example.com",
                                                             kUserStatusMigrationSucceeded, nullptr),
              S_OK);
  }
  {
    // Without force restart the earlier rows stay.
    RefPtr<ServerMigrationParams> params = Params(u"alice,bob");
    RefPtr<TestSourceConfig> config = Config(params.get());
    std::u16string error;
    ASSERT_EQ(Prepare(config.get(), &error), S_OK);
  }
  // One row from either run, so a second run adds to the earlier users and does not replace them.
  EXPECT_EQ(MasterInt("SELECT COUNT(*) FROM MigrationUsers WHERE Username = 'alice@example.com'"), 2);
  RefPtr<ServerMigrationParams> params = Params(u"alice,bob");
  params->force_restart = true;
  RefPtr<TestSourceConfig> config = Config(params.get());
  std::u16string error;
  ASSERT_EQ(Prepare(config.get(), &error), S_OK);
  const std::string id = std::to_string(config->migration_id());
  // Force restart removes user rows but no runs: three runs are on record, while only two of the
  // six user rows remain.
  EXPECT_EQ(MasterInt("SELECT COUNT(*) FROM Migrations"), 3);
  EXPECT_EQ(MasterInt("SELECT COUNT(*) FROM MigrationUsers"), 2);
  // Both rows belong to the new run and have status 0, so alice's earlier success is not carried
  // over.
  EXPECT_EQ(MasterInt("SELECT COUNT(*) FROM MigrationUsers WHERE MigrationStatus = 0 AND MigrationId = " + id),
            2);
}

TEST_F(RunConfigTest, NoUsersFailsWithTheRunRegistered) {
  RefPtr<ServerMigrationParams> params = Params(u"");
  RefPtr<TestSourceConfig> config = Config(params.get());
  ASSERT_TRUE(config);
  std::u16string error;
  // S_FALSE passes the SUCCEEDED test, so a caller that checks only for failure would go on with
  // an empty task list.
  EXPECT_EQ(config->CreateTaskList(&error), S_FALSE);
  EXPECT_EQ(output_.shown(), std::vector<std::string>{MessageText(8)});
  // The run's row is written before the missing users stop the registration. That is why the call
  // fails and yet leaves one run without user rows.
  EXPECT_EQ(config->InitiateMasterDb(), E_FAIL);
  EXPECT_EQ(trace_.LinesWith("Migration task list has no users, exiting now!").size(), 1u);
  EXPECT_EQ(MasterInt("SELECT COUNT(*) FROM Migrations"), 1);
  EXPECT_EQ(MasterInt("SELECT COUNT(*) FROM MigrationUsers"), 0);
}

TEST_F(RunConfigTest, LogConfigWritesItsLinesWithoutAPassword) {
  RefPtr<ServerMigrationParams> params = Params(u"alice");
  params->service_account_json_path.clear();
  params->service_account_email = u"sa@example.com";
  params->service_account_key_path = u"/keys/sa.p12";
  // A value found nowhere else, so that the search at the end can only hit a traced password.
  params->service_account_key_password = u"pw-never-traced";
  params->outlook_profile = u"Admin Profile";
  params->force_restart = true;
  params->data_types = kDataTypeEmail | kDataTypeCalendar;
  // Of the four dates only this one is set; the other three must still be traced, with nothing
  // after their labels.
  ASSERT_EQ(params->email_start_date.SetRFC3339Internal(u"2024-01-02", true), S_OK);
  // The blank entry between the commas is dropped and the names are trimmed. The trace writes a
  // comma after each name, which gives "Junk,Archive," with one at the end.
  ASSERT_EQ(params->SetExcludeFolders(u" Junk , ,Archive"), S_OK);
  RefPtr<TestSourceConfig> config = Config(params.get());
  ASSERT_TRUE(config);
  ASSERT_EQ(config->LogConfig(), S_OK);
  const char* expected[] = {
      "\tExchangeProfileName: Admin Profile",
      "\tSourceServer: ",
      "\tSourceAdmin: ",
      "\tVorlixDomain: example.com",
      "\tService Account Email: sa@example.com",
      "\tService Account Key Path: /keys/sa.p12",
      "\tService Account Json Path: ",
      "\tForceRestart: 1",
      "\tIsMigrateEmail: 1",
      "\tIsMigrateContacts: 0",
      "\tIsMigrateCalendar: 1",
      "\tEmailMigrationStartDate: 2024-01-02",
      "\tEmailMigrationEndDate: ",
      "\tCalendarMigrationStartDate: ",
      "\tCalendarMigrationEndDate: ",
      "\tExcludeTopLevelFolders: Junk,Archive,",
  };
  EXPECT_EQ(trace_.LinesWith("Migration Configuration:").size(), 1u);
  for (const char* line : expected) {
    bool found = false;
    // LinesWith looks for the text anywhere in a line; the rfind at position 0 asks that a line
    // begin with it.
    for (const std::string& traced : trace_.LinesWith(line)) found = found || traced.rfind(line, 0) == 0;
    EXPECT_TRUE(found) << line;
  }
  EXPECT_TRUE(trace_.LinesWith("pw-never-traced").empty());
}

TEST_F(RunConfigTest, CleanupWritesEachStatusFileOnce) {
  RefPtr<ServerMigrationParams> params = Params(u"alice,bob,carol");
  RefPtr<TestSourceConfig> config = Config(params.get());
  ASSERT_TRUE(config);
  std::u16string error;
  ASSERT_EQ(Prepare(config.get(), &error), S_OK);
  // There is one status object per user, and none of them has written a file before Cleanup.
  EXPECT_EQ(config->user_status_count(), 3u);
  EXPECT_TRUE(StatusFiles().empty());
  // Writes the status files, then drops the status objects and empties the task list. The
  // configuration itself stays usable, as the calls below show.
  ASSERT_EQ(config->Cleanup(), S_OK);
  EXPECT_EQ(StatusFiles().size(), 3u);
  EXPECT_EQ(config->user_status_count(), 0u);
  EXPECT_EQ(config->task_list()->GetCount(), 0u);
  MigrationUserStatus* status = nullptr;
  // After Cleanup a known user is answered like an unknown one, so a status must be fetched before
  // it.
  EXPECT_EQ(config->GetMigrationUserStatus(u"alice", &status), E_FAIL);
  // Nothing is written again: not by a second Cleanup, not at the end.
  std::filesystem::remove_all(StatusFolder());
  // The files were deleted first, so one written again, by this call or by the release, would be
  // seen.
  EXPECT_EQ(config->Cleanup(), S_OK);
  config.Release();
  EXPECT_TRUE(StatusFiles().empty());
}

TEST_F(RunConfigTest, StatusObjectsAreFoundByTheExactSourceUser) {
  RefPtr<ServerMigrationParams> params = Params(u"Alice,bob");
  RefPtr<TestSourceConfig> config = Config(params.get());
  std::u16string error;
  // The status objects come with the task list; the run need not be registered in the master
  // database for this.
  ASSERT_EQ(config->CreateTaskList(&error), S_OK);
  MigrationUserStatus* status = nullptr;
  ASSERT_EQ(config->GetMigrationUserStatus(u"Alice", &status), S_OK);
  EXPECT_EQ(std::u16string(status->source_user()), u"Alice");
  // The lookup is case-sensitive: "alice" does not find "Alice". The pointer still held Alice's
  // status from the call above, and the failed lookup must clear it.
  EXPECT_EQ(config->GetMigrationUserStatus(u"alice", &status), E_FAIL);
  EXPECT_EQ(status, nullptr);
  // An empty name is a wrong argument, told apart from a name that is simply not in the list,
  // which gives E_FAIL.
  EXPECT_EQ(config->GetMigrationUserStatus(u"", &status), E_INVALIDARG);
  EXPECT_EQ(config->GetMigrationUserStatus(u"bob", nullptr), E_INVALIDARG);
}

// Gives the test the estimation pass's hold on the totals.
class CountingConfig : public TestSourceConfig {
 public:
  static RefPtr<CountingConfig> Create(ServerMigrationParams* params) {
    RefPtr<CountingConfig> config(new CountingConfig());
    // Releasing the pointer empties it, so a caller sees refused parameters as a null
    // configuration.
    if (FAILED(config->InitServerMigrationConfig(params))) config.Release();
    return config;
  }
  using ServerMigrationConfig::AddAggregatedCount;
  using ServerMigrationConfig::ClearAggregatedCounts;
  using ServerMigrationConfig::SetAggregatedCountsReady;
};

TEST_F(RunConfigTest, AggregatedCountsAnswerOnceReady) {
  RefPtr<ServerMigrationParams> params = Params(u"alice");
  RefPtr<CountingConfig> config = CountingConfig::Create(params.get());
  ASSERT_TRUE(config);
  // Starts at 7 so that the zero written by the failing call can be seen.
  uint32_t count = 7;
  EXPECT_EQ(config->GetAggregatedItemCount(kDataTypeEmail, &count), E_FAIL);
  EXPECT_EQ(count, 0u);
  config->AddAggregatedCount(kDataTypeEmail, 40);
  // Counts for one type add up, 40 + 2 = 42, but they are withheld until the totals are declared
  // ready.
  config->AddAggregatedCount(kDataTypeEmail, 2);
  EXPECT_EQ(config->GetAggregatedItemCount(kDataTypeEmail, &count), E_FAIL);
  config->SetAggregatedCountsReady();
  EXPECT_EQ(config->GetAggregatedItemCount(kDataTypeEmail, &count), S_OK);
  EXPECT_EQ(count, 42u);
  // Once ready, a type that nobody counted answers with zero and S_OK, not with an error.
  EXPECT_EQ(config->GetAggregatedItemCount(kDataTypeContacts, &count), S_OK);
  EXPECT_EQ(count, 0u);
  // Clearing sets the totals to zero but does not take back readiness, so the next question is
  // answered with 0 and not refused.
  config->ClearAggregatedCounts();
  EXPECT_EQ(config->GetAggregatedItemCount(kDataTypeEmail, &count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(config->GetAggregatedItemCount(kDataTypeEmail, nullptr), E_INVALIDARG);
}

TEST_F(RunConfigTest, EstimationReportIsReplaced) {
  RefPtr<ServerMigrationParams> params = Params(u"alice");
  RefPtr<TestSourceConfig> config = Config(params.get());
  CoTaskMemStringW name;
  // There is no name before InitEstimationReport has run, which is a matter of call order and not
  // of the argument.
  EXPECT_EQ(config->GetEstimationReportFileName(name.Receive()), HR_INVALID_STATE);
  ASSERT_EQ(config->InitEstimationReport(), S_OK);
  ASSERT_EQ(config->GetEstimationReportFileName(name.Receive()), S_OK);
  EXPECT_NE(Utf16ToUtf8(name.get()).find("/Status/Status-EstimationReport-"), std::string::npos);
  // A second call while a report exists succeeds and leaves a report in place, so an estimation
  // can be repeated.
  ASSERT_EQ(config->InitEstimationReport(), S_OK);
  EXPECT_NE(config->estimation_report(), nullptr);
}

// A run given both passwords on the command line: the flags' trace, the
// configuration's trace and the preparation leave neither in any file.
TEST_F(RunConfigTest, PasswordsReachNoTraceOrOutputLog) {
  // Puts the output into a file too, so that the search below covers the output log as well as the
  // trace.
  ASSERT_EQ(output_.InitFileWriter(), S_OK);
  FLAGS_source_server = u"mail.example.com";
  FLAGS_exchange_admin_login = u"admin";
  FLAGS_vorlix_admin = u"admin@example.com";
  FLAGS_vorlix_domain = u"example.com";
  FLAGS_service_account_email = u"sa@example.com";
  FLAGS_service_account_key_path = u"/keys/sa.p12";
  FLAGS_service_account_key_password = u"p12-pass-5531";
  // Marked as given on the command line, the case in which the flag trace adds its note.
  FindFlag(u"service_account_key_password")->given = true;
  FLAGS_enable_imap = true;
  FLAGS_imap_admin_id = u"cyrus";
  FLAGS_imap_admin_password = u"imap-pass-7719";
  FindFlag(u"imap_admin_password")->given = true;
  // With calendars off no id mapping file is asked for, and this test sets none.
  FLAGS_enable_calendar_migration = false;
  FLAGS_migration_usernames = u"alice,bob";
  MigrationMain::TraceAllFlags();
  RefPtr<ServerMigrationParams> params;
  ASSERT_TRUE(MigrationMain::ParamsFromFlags(params.Receive()));
  // Both passwords must really be in the parameters; otherwise their absence from the files would
  // prove nothing.
  EXPECT_EQ(params->imap_admin_password, u"imap-pass-7719");
  EXPECT_EQ(params->service_account_key_password, u"p12-pass-5531");
  RefPtr<TestSourceConfig> config = Config(params.get());
  ASSERT_TRUE(config);
  ASSERT_EQ(config->LogConfig(), S_OK);
  std::u16string error;
  ASSERT_EQ(Prepare(config.get(), &error), S_OK);
  // The release comes first so that whatever the run's end writes is in the files. Then the writer
  // is detached and the trace stopped, and only after that are the files read.
  config.Release();
  SetGlobalOutputWriter(nullptr);
  trace_.Stop();
  const std::string everything = AllFileText();
  // These two finds show that the files searched hold this run's text, so the absences checked
  // next do not come from reading nothing.
  EXPECT_NE(everything.find("Service Account Key Path: /keys/sa.p12"), std::string::npos);
  EXPECT_NE(everything.find("Info: Migrating users from the specified user list."), std::string::npos);
  EXPECT_EQ(everything.find("p12-pass-5531"), std::string::npos);
  EXPECT_EQ(everything.find("imap-pass-7719"), std::string::npos);
}

TEST_F(RunConfigTest, SourceRegistrySlots) {
  RefPtr<ServerMigrationParams> params = Params(u"alice");
  RefPtr<ServerMigrationConfig> config;
  // An empty slot is a valid question with no source behind it, hence E_NOTIMPL and a trace line;
  // a slot number outside the table gives E_INVALIDARG.
  EXPECT_EQ(MigrationSourceRegistry::CreateConfig(kMigrationSourceImap, params.get(), config.Receive()), E_NOTIMPL);
  EXPECT_EQ(trace_.LinesWith("No IMAP source is built into this program").size(), 1u);
  RefPtr<IValidationConnector> connector;
  EXPECT_EQ(MigrationSourceRegistry::CreateUserFileConnector(kMigrationSourceExchangePst, nullptr,
                                                             connector.Receive()),
            E_NOTIMPL);
  EXPECT_EQ(MigrationSourceRegistry::CreateConfig(static_cast<MigrationSourceSlot>(2), params.get(), config.Receive()),
            E_INVALIDARG);
  {
    // Fills the slot for this block only; the check after the block finds its factory empty again.
    ScopedTestSourceRegistration test_source;
    ASSERT_EQ(MigrationSourceRegistry::CreateConfig(kMigrationSourceExchangePst, params.get(), config.Receive()),
              S_OK);
    // The cast proves that the registered factory made the object, not merely that some
    // configuration came back.
    ASSERT_NE(dynamic_cast<TestSourceConfig*>(config.get()), nullptr);
    // The factory checks the parameters like every source configuration.
    params->destination_domain.clear();
    EXPECT_EQ(MigrationSourceRegistry::CreateConfig(kMigrationSourceExchangePst, params.get(), config.Receive()),
              E_INVALIDARG);
    // The pointer still held the configuration made above, so a failed creation must also clear
    // what it is given.
    EXPECT_FALSE(config);
  }
  MigrationSourceFactories left;
  ASSERT_EQ(MigrationSourceRegistry::Get(kMigrationSourceExchangePst, &left), S_OK);
  EXPECT_EQ(left.create_config, nullptr);
}

// One row of task creation; the address is null where creation must fail, and the loop moves on
// before comparing it.
struct TaskCase {
  const char* name;
  const char16_t* source;
  const char16_t* destination;
  HRESULT result;
  const char16_t* address;
};

TEST_F(RunConfigTest, TaskCreationAndDestinationAddress) {
  RefPtr<ServerMigrationParams> params = Params(u"alice");
  RefPtr<TestSourceConfig> config = Config(params.get());
  const TaskCase cases[] = {
      {"bare name completed with the domain", u"alice", u"alice", S_OK, u"alice@example.com"},
      {"address kept", u"DN:/o=Org/cn=Bob", u"Bob@Other.example", S_OK, u"Bob@Other.example"},
      {"empty source", u"", u"alice", E_INVALIDARG, nullptr},
      {"empty destination", u"alice", u"", E_INVALIDARG, nullptr},
  };
  for (const TaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<ServerMigrationTask> task;
    EXPECT_EQ(ServerMigrationTask::CreateInstance(c.source, c.destination, config.get(), task.Receive()), c.result);
    if (c.result != S_OK) {
      EXPECT_FALSE(task);
      continue;
    }
    ASSERT_TRUE(task);
    EXPECT_EQ(std::u16string(task->GetDestinationAddress()), c.address);
    // The names stay as passed in, so the completed address exists beside the destination user and
    // does not replace it.
    EXPECT_EQ(std::u16string(task->source_user()), c.source);
    EXPECT_EQ(std::u16string(task->destination_user()), c.destination);
    EXPECT_EQ(task->type(), kUserMigrationTaskType);
    // S_FALSE stands for an estimation that has not run, so it must not be read as a result.
    EXPECT_EQ(task->estimation_result(), S_FALSE);
    EXPECT_FALSE(task->is_estimation_task());
    ASSERT_NE(task->done_event(), nullptr);
    EXPECT_FALSE(task->done_event()->IsSet());
    EXPECT_FALSE(task->TaskStopped());
    RefPtr<MigrationConfig> held;
    // The task can hand out its configuration, yet must not keep it alive, or the run's end would
    // not be stamped on release. Whoever uses a task therefore has to hold the configuration
    // meanwhile.
    ASSERT_EQ(task->GetMigrationConfig(held.Receive()), S_OK);
    EXPECT_EQ(held.get(), config.get());
  }
  RefPtr<ServerMigrationTask> task;
  // A task cannot exist without a configuration, and the out pointer is required too.
  EXPECT_EQ(ServerMigrationTask::CreateInstance(u"a", u"a", nullptr, task.Receive()), E_INVALIDARG);
  EXPECT_EQ(ServerMigrationTask::CreateInstance(u"a", u"a", config.get(), nullptr), E_INVALIDARG);
}

TEST_F(RunConfigTest, TaskDataTypesStopAndEntity) {
  RefPtr<ServerMigrationParams> params = Params(u"alice");
  RefPtr<TestSourceConfig> config = Config(params.get());
  RefPtr<ServerMigrationTask> task;
  ASSERT_EQ(ServerMigrationTask::CreateInstance(u"alice", u"alice", config.get(), task.Receive()), S_OK);
  // The three migrated types are supported one by one; kDataTypeOther and an empty value are not.
  const std::pair<int32_t, bool> types[] = {{kDataTypeCalendar, true}, {kDataTypeContacts, true},
                                            {kDataTypeEmail, true}, {kDataTypeOther, false}, {0, false}};
  for (const auto& [type, supported] : types) EXPECT_EQ(task->IsDataTypeSupported(type), supported) << type;

  // The provider gets the task's names and the configuration.
  std::u16string seen;
  // The factory records what it is given and then refuses. It holds seen by reference, so it must
  // not be called after this test.
  config->test_provider()->entity_factory = [&seen](const char16_t* source, const char16_t* destination,
                                                    MigrationConfig*, IMigrationEntity**) {
    seen = std::u16string(source) + u"|" + destination;
    return E_ACCESSDENIED;
  };
  RefPtr<IMigrationEntity> entity;
  // The provider's own error comes back unchanged; E_ACCESSDENIED makes it easy to tell from a
  // failure of the task itself.
  EXPECT_EQ(task->CreateMigrationEntity(entity.Receive()), E_ACCESSDENIED);
  // The provider gets the plain destination name, not the address completed with the domain.
  EXPECT_EQ(seen, u"alice|alice");

  // A stop asked before the run ends it at once.
  ASSERT_EQ(task->SetStopTask(true), S_OK);
  EXPECT_EQ(task->DoWork(), HR_RUN_HALTED);
  EXPECT_EQ(trace_.LinesWith("Halting email upload by request.").size(), 1u);
  EXPECT_EQ(task->MakeEstimationTask(nullptr), E_INVALIDARG);
}

}  // namespace
