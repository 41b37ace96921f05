// The per-user task's estimation and the estimation pass: totals and report,
// a user whose count fails, stops before and during a user's walk, force
// restart purging once, and a pass whose queueing fails part-way.
#include <atomic>
#include <fstream>
#include <string_view>
#include <thread>

#include "engine/engine_fixture.h"
#include "migration/engine/migration_estimation_report.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/migration_status_common.h"
#include "migration/engine/task_list_run.h"
#include "fakes/source/test_source_entity.h"
#include "utilities/threading/task_runner.h"

namespace {

class EstimationTest : public EngineTest {
 protected:
  std::string ReportText(ServerMigrationConfig* config) {
    CoTaskMemStringW name;
    if (FAILED(config->GetEstimationReportFileName(name.Receive()))) return std::string();
    std::ifstream in(Utf16ToUtf8(name.get()));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  int UserStatus(const std::string& address) {
    return MasterInt("SELECT MigrationStatus FROM MigrationUsers WHERE Username = '" + address + "'");
  }
};

TEST_F(EstimationTest, TotalsReportAndAFailedCount) {
  RefPtr<ServerMigrationParams> params = EngineParams(Users(3));
  params->data_types = kDataTypeContacts | kDataTypeCalendar | kDataTypeEmail;
  TestMailboxSpec spec = Mailbox(2, 7);
  spec.contacts_count = 5;
  spec.calendar_count = 3;
  RefPtr<TestSourceConfig> config = Prepared(params.get(), spec);
  ASSERT_TRUE(config);
  // u2: e-mail is counted first, then contacts fail.
  TestMailboxSpec failing = spec;
  failing.contacts_count_result = E_ACCESSDENIED;
  config->test_provider()->user_mailboxes[u"u2"] = failing;
  ASSERT_EQ(MigrationMain::RunMigration(config.get(), true, true, 2), S_OK);
  uint32_t count = 0;
  ASSERT_EQ(config->GetAggregatedItemCount(kDataTypeEmail, &count), S_OK);
  EXPECT_EQ(count, 28u);
  ASSERT_EQ(config->GetAggregatedItemCount(kDataTypeContacts, &count), S_OK);
  EXPECT_EQ(count, 10u);
  ASSERT_EQ(config->GetAggregatedItemCount(kDataTypeCalendar, &count), S_OK);
  EXPECT_EQ(count, 6u);
  EXPECT_TRUE(output_.Shows("Estimated contacts = 10, calendar items = 6, emails = 28."));
  EXPECT_EQ(trace_.LinesWith("Aggregated Counts [Item_Type:Count]: [Calendar:6] [Contact:10] [Email:28]").size(), 1u);
  // u2's failed count kept it in the run: its migration, which the failed
  // count does not touch, moved its mail; its e-mail count stays in the
  // report.
  EXPECT_EQ(config->task_list()->GetCount(), 3u);
  EXPECT_EQ(UserStatus(Address(2)), kUserStatusMigrationSucceeded);
  EXPECT_EQ(UserStatus(Address(1)), kUserStatusMigrationSucceeded);
  EXPECT_EQ(Stored(2), 14u);
  EXPECT_EQ(Stored(1), 14u);
  EXPECT_EQ(config->run_outcome()->users_succeeded(), 3);
  const std::string report = ReportText(config.get());
  for (const char* user : {"u1", "u2", "u3"}) {
    EXPECT_NE(report.find(std::string("<EntityName>") + user + "</EntityName>"), std::string::npos) << user;
  }
  EXPECT_NE(report.find("<TotalCount value=\"14\"/>"), std::string::npos);
  // The pass freed its estimations and the report forgot them.
  EXPECT_EQ(config->estimation_report()->user_estimation_count(), 0u);
  EXPECT_EQ(config->estimation_report()->DumpEstimationReport(), S_OK);
}

// A user whose source cannot be opened fails its estimation and is not
// dropped from the run: with the migration it fails there with the same
// cause, otherwise its failed estimation fails it; the run's outcome and the
// reports' run view count it either way.
TEST_F(EstimationTest, AUserWhoseEstimationFailsStaysCounted) {
  const HRESULT kNotInSource = MakeHresult(0x8004106D);
  const std::u16string users = Users(3);
  // The second run forgets the first (force restart): each is counted alone.
  for (const bool migrate : {false, true}) {
    SCOPED_TRACE(migrate ? "estimation and migration" : "estimation only");
    RefPtr<ServerMigrationParams> params = EngineParams(users);
    params->force_restart = true;
    const TestMailboxSpec spec = Mailbox(1, 2);
    RefPtr<TestSourceConfig> config = Prepared(params.get(), spec);
    ASSERT_TRUE(config);
    std::atomic<int> u2_entities{0};
    config->test_provider()->entity_factory = [&](const char16_t* source, const char16_t* destination,
                                                  MigrationConfig* run, IMigrationEntity** entity) {
      if (std::u16string_view(source) == u"u2") {
        ++u2_entities;
        return kNotInSource;
      }
      TestSourceEntity* created = nullptr;
      const HRESULT hr = TestSourceEntity::CreateInstance(source, destination, run, spec, &created);
      *entity = created;
      return hr;
    };
    ASSERT_EQ(MigrationMain::RunMigration(config.get(), true, migrate, 2), S_OK);
    EXPECT_EQ(config->task_list()->GetCount(), 3u);
    // Estimated, then (with the migration) opened again for the migration.
    EXPECT_EQ(u2_entities.load(), migrate ? 2 : 1);
    EXPECT_EQ(config->run_outcome()->users_failed(), 1);
    EXPECT_EQ(config->run_outcome()->users_succeeded(), 2);
    EXPECT_EQ(UserStatus(Address(2)), migrate ? kUserStatusMigrationFailed : kUserStatusEstimationFailed);
    EXPECT_EQ(MasterText("SELECT ErrorCode FROM MigrationUsers WHERE MigrationId = " +
                         std::to_string(config->migration_id()) + " AND Username = '" + Address(2) + "'"),
              ErrorCodeText(kNotInSource));
    const std::string run = " FROM ViewRunDetails WHERE MigrationId = " + std::to_string(config->migration_id());
    EXPECT_EQ(MasterInt("SELECT FailedUsers" + run), 1);
    EXPECT_EQ(MasterInt("SELECT TotalUsers" + run), 3);
    EXPECT_EQ(MasterInt("SELECT FailedUsers FROM ViewRunAggregate"), 1);
    EXPECT_EQ(Stored(1), migrate ? 2u : 0u);
  }
}

// A stop during a user's walk fails the user (status 3 with 0x80040113), so
// it is not migrated on partial counts; a stop before the walk records
// nothing and keeps the user.
TEST_F(EstimationTest, StopsDuringAndBeforeTheWalk) {
  RefPtr<ServerMigrationParams> params = EngineParams(Users(1));
  params->data_types = kDataTypeContacts | kDataTypeEmail;
  TestMailboxSpec spec = Mailbox(1, 2);
  RefPtr<TestSourceConfig> config = Prepared(params.get(), spec);
  ASSERT_TRUE(config);
  ServerMigrationTask* task = (*config->task_list())[0];
  // The e-mail count runs first; the stop comes from its entity factory
  // wrapper after the entity was made and before the walk's next check.
  config->test_provider()->entity_factory = [&](const char16_t* source, const char16_t* destination,
                                                MigrationConfig* run, IMigrationEntity** entity) {
    TestSourceEntity* created = nullptr;
    const HRESULT hr = TestSourceEntity::CreateInstance(source, destination, run, spec, &created);
    *entity = created;
    task->SetStopTask(true);
    return hr;
  };
  UserEstimation* estimation = nullptr;
  EXPECT_EQ(config->ProcessEstimation(task, &estimation), HR_RUN_HALTED);
  ASSERT_NE(estimation, nullptr);
  OwnedPtr<UserEstimation> held(estimation);
  EXPECT_EQ(estimation->stores[0]->state, kMigrationStateFail);
  EXPECT_EQ(UserStatus(Address(1)), kUserStatusEstimationFailed);
  EXPECT_EQ(MasterText("SELECT ErrorCode FROM MigrationUsers"), ErrorCodeText(HR_RUN_HALTED));
  uint32_t count = 0;
  EXPECT_EQ(config->GetAggregatedItemCount(kDataTypeEmail, &count), E_FAIL);

  // Stopped before the walk: nothing recorded, nothing handed out.
  ASSERT_EQ(config->master_db()->UpdateMigrationUserStatus(config->migration_id(), u"u1@tessaly.test",
                                                           kUserStatusAdded, nullptr),
            S_OK);
  held.Reset();
  EXPECT_EQ(config->ProcessEstimation(task, &estimation), S_OK);
  EXPECT_EQ(estimation, nullptr);
  EXPECT_EQ(UserStatus(Address(1)), kUserStatusAdded);
  EXPECT_EQ(trace_.LinesWith("Halting estimation by request.").size(), 2u);
}

// A stop before the run: 0x80040113 and the master database untouched.
TEST_F(EstimationTest, StopBeforeTheRun) {
  RefPtr<ServerMigrationParams> params = EngineParams(Users(1));
  RefPtr<TestSourceConfig> config = Prepared(params.get(), TestMailboxSpec());
  ASSERT_TRUE(config);
  ServerMigrationTask* task = (*config->task_list())[0];
  ASSERT_EQ(task->SetStopTask(true), S_OK);
  EXPECT_EQ(task->DoWork(), HR_RUN_HALTED);
  ASSERT_EQ(task->MakeEstimationTask(notifier_.get()), S_OK);
  EXPECT_EQ(task->DoWork(), HR_RUN_HALTED);
  EXPECT_EQ(UserStatus(Address(1)), kUserStatusAdded);
  EXPECT_EQ(MasterText("SELECT IFNULL(ErrorCode, 'none') FROM MigrationUsers"), "none");
  EXPECT_EQ(Stored(1), 0u);
}

// Force restart with estimation and migration purges the user's database
// once, before the estimation: the rows the estimation wrote stay.
TEST_F(EstimationTest, ForceRestartPurgesOnce) {
  {
    RefPtr<ServerMigrationParams> params = EngineParams(Users(1));
    TestMailboxSpec spec = Mailbox(1, 3);
    RefPtr<TestSourceConfig> config = Prepared(params.get(), spec);
    ASSERT_EQ(MigrationMain::RunMigration(config.get(), false, true, 1), S_OK);
  }
  ASSERT_EQ(UserDbInt(1, "SELECT COUNT(*) FROM Messages"), 3);
  RefPtr<ServerMigrationParams> params = EngineParams(u"u1");
  params->force_restart = true;
  TestMailboxSpec spec = Mailbox(1, 3);
  RefPtr<TestSourceConfig> config = Prepared(params.get(), spec);
  ASSERT_EQ(MigrationMain::RunMigration(config.get(), true, true, 1), S_OK);
  const std::string id = std::to_string(config->migration_id());
  // The rows the estimation listed were taken up by the upload; the earlier
  // run's rows went with the one purge.
  EXPECT_EQ(UserDbInt(1, "SELECT COUNT(*) FROM Messages WHERE MigrationId = " + id + " AND MigrationStatus = 2"), 3);
  EXPECT_EQ(UserDbInt(1, "SELECT COUNT(*) FROM Messages WHERE MigrationId <> " + id), 0);
  EXPECT_EQ(Stored(1), 6u);
  EXPECT_EQ(trace_.LinesWith("MigrationDb::PurgeDb @").size(), 2u);  // entered and succeeded once
}

// Tasks that block until asked to stop.
class BlockingTask : public TaskBase {
 public:
  BlockingTask() : TaskBase(kUserMigrationTaskType) { InitializeUnsignalled(); }
  HRESULT DoWork() override {
    started = true;
    bool stopped = false;
    while (!stopped) SleepTaskMillisecondsOrUntilStopped(1000, &stopped);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ended = true;
    return HR_RUN_HALTED;
  }
  HRESULT TryMergeWith(TaskBase*) override { return S_FALSE; }
  std::atomic<bool> started{false};
  std::atomic<bool> ended{false};
};

// Queueing that fails part-way stops the queued tasks and waits for them
// before the pass ends.
TEST_F(EstimationTest, FailedQueueingWaitsForTheQueuedTasks) {
  RefPtr<BaseTaskRunner> runner;
  ASSERT_EQ(SimpleTaskRunner::CreateInstance(3, runner.Receive()), S_OK);
  RefPtr<BlockingTask> tasks[3] = {RefPtr<BlockingTask>(new BlockingTask()), RefPtr<BlockingTask>(new BlockingTask()),
                                   RefPtr<BlockingTask>(new BlockingTask())};
  std::vector<TaskBase*> order = {tasks[0].get(), tasks[1].get(), tasks[2].get()};
  int queued = 0;
  const HRESULT hr = QueueTasksAndWait(order, [&](TaskBase* task) {
    if (++queued == 3) {
      while (!tasks[0]->started || !tasks[1]->started) std::this_thread::yield();
      return E_OUTOFMEMORY;
    }
    return runner->TryRunTask(task);
  });
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  EXPECT_TRUE(tasks[0]->ended);
  EXPECT_TRUE(tasks[1]->ended);
  EXPECT_FALSE(tasks[2]->started);
  runner->Shutdown();
}

}  // namespace
