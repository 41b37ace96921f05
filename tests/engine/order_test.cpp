// The order of a user's data types and the retry rule, through a real run of
// one user with the test source's scripted contacts and calendar steps and
// its e-mail upload into the fake cloud.
#include <algorithm>

#include "engine/engine_fixture.h"
#include "migration/engine/migration_params.h"

namespace {

using OrderTest = EngineTest;

constexpr HRESULT kNetworkError = HR_WINHTTP_CANNOT_CONNECT;

struct OrderCase {
  const char* name;
  int32_t data_types;
  std::vector<HRESULT> contacts;
  std::vector<HRESULT> calendar;
  int32_t retry_count;
  HRESULT result;
  size_t contact_traces;
  size_t calendar_traces;
  size_t uploads;
};

TEST_F(OrderTest, StepsAndRetries) {
  const int32_t all = kDataTypeContacts | kDataTypeCalendar | kDataTypeEmail;
  const OrderCase cases[] = {
      {"only calendar gives the calendar result", kDataTypeCalendar, {E_ACCESSDENIED}, {E_POINTER}, 3, E_POINTER, 0, 1,
       0},
      {"contacts failing for good, the rest fine", all, {E_ACCESSDENIED}, {S_OK}, 3, E_ACCESSDENIED, 1, 1, 4},
      {"a network error on every attempt", kDataTypeCalendar, {}, {kNetworkError}, 3, kNetworkError, 0, 3, 0},
      {"lost source connection twice, then success", kDataTypeCalendar | kDataTypeEmail, {},
       {HR_SOURCE_CONNECTION_LOST, HR_SOURCE_CONNECTION_LOST, S_OK}, 3, S_OK, 0, 3, 4},
      {"S_FALSE is not retried", kDataTypeContacts, {S_FALSE}, {}, 3, S_FALSE, 1, 0, 0},
      {"retry count 0 makes one attempt", all, {S_OK}, {S_OK}, 0, S_OK, 1, 1, 4},
      {"a negative retry count makes one attempt", kDataTypeCalendar, {}, {kNetworkError}, -2, kNetworkError, 0, 1,
       0},
  };
  int user = 0;
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ++user;
    const std::u16string name = u"u" + Utf8ToUtf16(std::to_string(user));
    cloud_.AddUser(Address(user));
    RefPtr<ServerMigrationParams> params = EngineParams(name);
    params->data_types = c.data_types;
    params->retry_count = c.retry_count;
    TestMailboxSpec spec = Mailbox(2, 2);
    spec.contacts_results = c.contacts;
    spec.calendar_results = c.calendar;
    const size_t contacts_before = trace_.LinesWith("Re-trying Contacts Migration").size();
    const size_t calendar_before = trace_.LinesWith("Re-trying Calendar Migration").size();
    RefPtr<TestSourceConfig> config = Prepared(params.get(), spec);
    ASSERT_TRUE(config);
    ASSERT_EQ(MigrationMain::RunMigration(config.get(), false, true, 2), S_OK);
    EXPECT_EQ(trace_.LinesWith("Re-trying Contacts Migration").size() - contacts_before, c.contact_traces);
    EXPECT_EQ(trace_.LinesWith("Re-trying Calendar Migration").size() - calendar_before, c.calendar_traces);
    EXPECT_EQ(Stored(user), c.uploads);
    const std::string row = "FROM MigrationUsers WHERE Username = '" + Address(user) + "' AND MigrationId = " +
                            std::to_string(config->migration_id());
    EXPECT_EQ(MasterInt("SELECT MigrationStatus " + row),
              c.result == S_OK ? kUserStatusMigrationSucceeded : kUserStatusMigrationFailed);
    if (c.result != S_OK) {
      EXPECT_EQ(MasterText("SELECT ErrorCode " + row), ErrorCodeText(c.result));
    }
  }
  // The attempts of the network case are numbered 1 to 3.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_FALSE(trace_.LinesWith("Re-trying Calendar Migration " + std::to_string(attempt) + " times").empty());
  }
  // One warning per step that ran: three for retry count 0, one for -2.
  EXPECT_EQ(trace_.LinesWith("is below 1; the step is attempted once").size(), 4u);
}

// A stop asked while the calendar step runs reaches the calendar worker
// through the task, and e-mail is skipped.
TEST_F(OrderTest, StopDuringCalendarSkipsEmail) {
  RefPtr<ServerMigrationParams> params = EngineParams(Users(1));
  params->data_types = kDataTypeContacts | kDataTypeCalendar | kDataTypeEmail;
  TestMailboxSpec spec = Mailbox(1, 3);
  ServerMigrationConfig* seen_config = nullptr;
  bool worker_stopped = false;
  spec.on_calendar_attempt = [&](int) {
    ServerMigrationTask* task = (*seen_config->task_list())[0];
    RefPtr<TaskBase> worker = task->GetCalSyncTask();
    ASSERT_TRUE(worker);
    EXPECT_FALSE(task->GetContactSyncTask());
    ASSERT_EQ(task->StopSyncTasks(), S_OK);
    worker_stopped = worker->TaskStopped();
  };
  RefPtr<TestSourceConfig> config = Prepared(params.get(), spec);
  ASSERT_TRUE(config);
  seen_config = config.get();
  ASSERT_EQ(MigrationMain::RunMigration(config.get(), false, true, 1), S_OK);
  EXPECT_TRUE(worker_stopped);
  EXPECT_FALSE((*config->task_list())[0]->GetCalSyncTask());
  EXPECT_EQ(Stored(1), 0u);
  EXPECT_EQ(MasterText("SELECT ErrorCode FROM MigrationUsers WHERE Username = '" + Address(1) + "'"),
            ErrorCodeText(HR_RUN_HALTED));
  EXPECT_EQ(trace_.LinesWith("Stopping calendar upload task for user: u1.").size(), 1u);
}

// A contacts or calendar service that cannot be reached: each attempt of
// the step takes four minutes on the process clock (its requests' own
// time), and the step is tried no longer than the user's bound on waiting
// for the service (15 minutes in all, the requests included; before, all
// ten attempts ran, 40 minutes): the fifth attempt ends at minute 20, 16
// minutes after the streak began, and the user fails, told with the
// README's sentence once.
TEST_F(OrderTest, AnUnreachableContactsOrCalendarServiceFailsTheUserWithinTheBound) {
  int user = 0;
  for (const int32_t data_type : {kDataTypeContacts, kDataTypeCalendar}) {
    SCOPED_TRACE(data_type);
    ++user;
    cloud_.AddUser(Address(user));
    RefPtr<ServerMigrationParams> params = EngineParams(u"u" + Utf8ToUtf16(std::to_string(user)));
    params->data_types = data_type;
    params->retry_count = 10;
    TestMailboxSpec spec = Mailbox(1, 1);
    int attempts = 0;
    const auto slow_attempt = [&](int) {
      ++attempts;
      ClockAt(static_cast<int64_t>(attempts) * 4 * 60);
    };
    if (data_type == kDataTypeContacts) {
      spec.contacts_results = {kNetworkError};
      spec.on_contacts_attempt = slow_attempt;
    } else {
      spec.calendar_results = {kNetworkError};
      spec.on_calendar_attempt = slow_attempt;
    }
    ClockAt(0);
    RefPtr<TestSourceConfig> config = Prepared(params.get(), spec);
    ASSERT_TRUE(config);
    ASSERT_EQ(MigrationMain::RunMigration(config.get(), false, true, 1), S_OK);
    EXPECT_EQ(attempts, 5);
    const std::string row = "FROM MigrationUsers WHERE Username = '" + Address(user) + "' AND MigrationId = " +
                            std::to_string(config->migration_id());
    EXPECT_EQ(MasterInt("SELECT MigrationStatus " + row), kUserStatusMigrationFailed);
    EXPECT_EQ(MasterText("SELECT ErrorCode " + row), ErrorCodeText(kNetworkError));
    const std::vector<std::string> shown = output_.shown();
    EXPECT_EQ(std::count(shown.begin(), shown.end(),
                         "Failure: The service could not be reached for id " + Address(user) +
                             " (Error: 80072efd).\r\n"),
              1)
        << ::testing::PrintToString(shown);
  }
}

}  // namespace
