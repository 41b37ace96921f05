// The driver's runs with the test source against the fake cloud: a parallel
// run of several users, items that fail alone, a user the token endpoint
// refuses, the runner's thread count, and a stop with the next run resuming.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "engine/engine_fixture.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/task_list_run.h"
#include "utilities/threading/thread_pool.h"

namespace {

// Both helpers read state the fixture shares with the run, the shown output and the fake cloud's
// store, so a test calls them once RunMigration has returned.
class RunTest : public EngineTest {
 protected:
  // The shown messages that start with the text of message `id` up to its
  // first argument.
  int Shown(unsigned id) {
    // The prefix ends at the first percent sign, where the arguments begin. A text without one is
    // used whole, because find then gives npos and substr takes everything.
    const std::string text = Utf16ToUtf8(GetOutputMessageText(id));
    return output_.CountStartingWith(text.substr(0, text.find('%')));
  }
  // Every item of the users' mailboxes is held once by the fake, under the
  // label of its folder.
  void ExpectEachItemOnce(int users, int folders, int items) {
    for (int user = 1; user <= users; ++user) {
      SCOPED_TRACE("user " + std::to_string(user));
      std::map<std::string, std::string> label_names;
      // Messages carry label ids while the fake lists labels by name, so the map is turned round
      // to look up a name from an id.
      for (const auto& [name, id] : cloud_.Labels(Address(user))) label_names[id] = name;
      std::map<std::string, int> seen;
      for (const fake_cloud::StoredMessage& message : cloud_.Messages(Address(user))) {
        // The next line reads index 0, so a message with no label must end the check here. A
        // failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_EQ(message.label_ids.size(), 1u);
        const std::string label = label_names[message.label_ids[0]];
        const size_t at = message.bytes.find("Subject: Item ");
        ASSERT_NE(at, std::string::npos);
        // The marker is 14 characters long, so the key starts at at + 14 and runs to the next
        // space. A subject starting "Item 2/7 " gives the key "2/7", whose part before the slash
        // must match the label "Folder 2".
        const std::string key = message.bytes.substr(at + 14, message.bytes.find(' ', at + 14) - at - 14);
        EXPECT_EQ("Folder " + key.substr(0, key.find('/')), label) << key;
        ++seen[key];
      }
      // The number of distinct keys shows that no item is missing; the loop after it shows that
      // none was stored twice.
      EXPECT_EQ(seen.size(), static_cast<size_t>(folders * items));
      for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key;
    }
  }
};

TEST_F(RunTest, ParallelRunOfFiveUsers) {
  RefPtr<ServerMigrationParams> params = EngineParams(Users(5));
  TestMailboxSpec spec = Mailbox(3, 40);
  RefPtr<TestSourceConfig> config = Prepared(params.get(), spec);
  ASSERT_TRUE(config);
  ClockAt(30);
  // Five users share three threads, so some users have to wait for a thread to come free.
  ASSERT_EQ(MigrationMain::RunMigration(config.get(), false, true, 3), S_OK);
  ExpectEachItemOnce(5, 3, 40);
  const std::string id = std::to_string(config->migration_id());
  EXPECT_EQ(MasterText("SELECT ErrorCode FROM Migrations WHERE MigrationId = " + id), "0x00000000");
  // Each user has 3 folders of 40 items, hence 120 for both the total and the success count.
  EXPECT_EQ(MasterInt("SELECT COUNT(*) FROM MigrationUsers WHERE MigrationStatus = 5 AND EmailTotalCount = 120 AND "
                      "EmailSuccessCount = 120 AND MigrationId = " + id),
            5);
  for (int user = 1; user <= 5; ++user) {
    EXPECT_EQ(UserDbInt(user, "SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 2"), 120);
    EXPECT_EQ(UserDbInt(user, "SELECT COUNT(*) FROM Messages WHERE MigrationStatus <> 2"), 0);
  }
  // The end time is queried only after the test has given up its reference to the config, so keep
  // this order; nothing further down uses config.
  config.Release();
  EXPECT_EQ(MasterInt("SELECT COUNT(*) FROM Migrations WHERE EndTime IS NOT NULL"), 1);
  // Status files: one per user, each a success.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(EngineStatusFolder())) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 matches only at the start of the name, so other files in the folder
    // are passed over and not counted.
    if (name.rfind("Status-u", 0) != 0) continue;
    ++files;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The match spans two lines, so the success value counts only where it stands directly before
    // the store list, not elsewhere in the file.
    EXPECT_NE(text.find("<MigrationStatus value=\"Success\"/>\n  <StoreList>"), std::string::npos) << name;
  }
  EXPECT_EQ(files, 5);
  // Messages 17 and 18 of each user between the start and the end lines.
  const std::vector<std::string> shown = output_.shown();
  const auto first = std::find_if(shown.begin(), shown.end(),
                                  [](const std::string& line) { return line.find("Migration start local") != std::string::npos; });
  const auto last = std::find_if(shown.begin(), shown.end(),
                                 [](const std::string& line) { return line.find("Migration end local") != std::string::npos; });
  ASSERT_NE(first, shown.end());
  ASSERT_NE(last, shown.end());
  for (int user = 1; user <= 5; ++user) {
    const std::string name = "u" + std::to_string(user);
    // Counting between the two iterators, not over all shown lines, is what proves that the user's
    // messages fall inside the run.
    EXPECT_EQ(std::count(first, last, MessageText(17, Utf8ToUtf16(name).c_str())), 1) << name;
    EXPECT_EQ(std::count_if(first, last,
                            [&](const std::string& line) {
                              // Only the start of the line is compared, since the target user
                              // follows it. The text after the name keeps one user's name from
                              // matching a longer one.
                              return line.rfind("Success: Migrated user=" + name + " to Vorlix user=", 0) == 0;
                            }),
              1)
        << name;
  }
  EXPECT_EQ(Shown(22), 0);
}

// Two items answered 400 cost one item each and fail their user (an item of
// a selected data type failed); the other user ends migrated.
TEST_F(RunTest, ItemsAnsweredBadRequestFailAlone) {
  RefPtr<ServerMigrationParams> params = EngineParams(Users(2));
  TestMailboxSpec spec = Mailbox(2, 5);
  RefPtr<TestSourceConfig> config = Prepared(params.get(), spec);
  ASSERT_TRUE(config);
  const std::string import = "/upload/letro/v1/users/u1%40tessaly.test/messages/import";
  cloud_.Script("POST", import, fake_cloud::Response::Status(400, "{\"error\":{\"message\":\"Bad item\"}}"), 2);
  // The run itself still returns S_OK when a user fails; the failure is visible in the user's row
  // and in message 22.
  ASSERT_EQ(MigrationMain::RunMigration(config.get(), false, true, 2), S_OK);
  // Two folders of five items make 10, less the two refused imports.
  EXPECT_EQ(Stored(1), 8u);
  EXPECT_EQ(Stored(2), 10u);
  EXPECT_EQ(UserDbInt(1, "SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 4"), 2);
  EXPECT_EQ(UserDbInt(1, "SELECT COUNT(*) FROM FailedMessages"), 2);
  EXPECT_EQ(UserDbInt(1, "SELECT COUNT(*) FROM FailedEmailMessages"), 2);
  EXPECT_EQ(Shown(22), 1);
  EXPECT_EQ(MasterInt("SELECT COUNT(*) FROM MigrationUsers WHERE MigrationStatus = 5"), 1);
  EXPECT_EQ(MasterInt("SELECT COUNT(*) FROM MigrationUsers WHERE MigrationStatus = 6 AND ErrorCode = '0x80040120' "
                      "AND Username LIKE 'u1@%'"),
            1);
}

// A user the token endpoint refuses fails alone.
TEST_F(RunTest, RefusedUserFailsAlone) {
  // The third name is appended by hand instead of coming from Users, and its mailbox at the fake
  // must stay empty.
  RefPtr<ServerMigrationParams> params = EngineParams(Users(2) + u",stranger");
  TestMailboxSpec spec = Mailbox(1, 4);
  RefPtr<TestSourceConfig> config = Prepared(params.get(), spec);
  ASSERT_TRUE(config);
  ASSERT_EQ(MigrationMain::RunMigration(config.get(), false, true, 3), S_OK);
  EXPECT_EQ(Stored(1), 4u);
  EXPECT_EQ(Stored(2), 4u);
  EXPECT_TRUE(cloud_.Messages("stranger@tessaly.test").empty());
  EXPECT_EQ(MasterInt("SELECT MigrationStatus FROM MigrationUsers WHERE Username = 'stranger@tessaly.test'"),
            kUserStatusMigrationFailed);
  EXPECT_EQ(MasterInt("SELECT COUNT(*) FROM MigrationUsers WHERE MigrationStatus = 5"), 2);
}

TEST_F(RunTest, ThreadCounts) {
  // The result is the smallest of the user count, the asked count and 200. An asked count of -1
  // sets no limit of its own, so 7 users give 7 and 300 give 200, while 0 stays 0.
  EXPECT_EQ(RunnerThreadCount(5, 0), 0u);
  EXPECT_EQ(RunnerThreadCount(5, 3), 3u);
  EXPECT_EQ(RunnerThreadCount(5, 500), 5u);
  EXPECT_EQ(RunnerThreadCount(300, 500), 200u);
  EXPECT_EQ(RunnerThreadCount(7, -1), 7u);
  EXPECT_EQ(RunnerThreadCount(300, -1), 200u);

  RefPtr<ServerMigrationParams> params = EngineParams(Users(3));
  TestMailboxSpec spec = Mailbox(1, 1);
  RefPtr<TestSourceConfig> config = Prepared(params.get(), spec);
  ASSERT_TRUE(config);
  // A thread count of 0 is refused before any upload, yet the run is already registered, so its
  // row carries the error.
  EXPECT_EQ(MigrationMain::RunMigration(config.get(), false, true, 0), E_INVALIDARG);
  EXPECT_EQ(Stored(1), 0u);
  EXPECT_EQ(MasterText("SELECT ErrorCode FROM Migrations"), ErrorCodeText(E_INVALIDARG));
  // 500 asked: as many workers as users, every user migrated.
  std::atomic<uint32_t> most{0};
  config->test_provider()->entity_factory = nullptr;
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling.load()) {
      // Only this thread writes the maximum, so a separate load and store lose no update. Sampling
      // can miss a short peak, which is why the result is used only as an upper bound.
      most = std::max(most.load(), ThreadPool<TaskRunnerThread>::RunningWorkers());
      std::this_thread::yield();
    }
  });
  EXPECT_EQ(MigrationMain::RunMigration(config.get(), false, true, 500), S_OK);
  // The flag has to be cleared before the join, or the sampler would loop on and the join would
  // never return.
  sampling = false;
  sampler.join();
  EXPECT_LE(most.load(), 3u);
  for (int user = 1; user <= 3; ++user) EXPECT_EQ(Stored(user), 1u);
}

// A stop of every task after 30 uploads ends each user with 0x80040113; the
// next run uploads exactly the items not recorded.
TEST_F(RunTest, StopThenResume) {
  RefPtr<ServerMigrationParams> params = EngineParams(Users(3));
  TestMailboxSpec spec = Mailbox(2, 30);
  // Slow enough that the stop comes while every user uploads.
  for (int folder = 1; folder <= 2; ++folder) {
    for (int item = 1; item <= 30; ++item) spec.items.push_back({folder, item, S_OK, 3});
  }
  RefPtr<TestSourceConfig> config = Prepared(params.get(), spec);
  ASSERT_TRUE(config);
  std::atomic<bool> stopped{false};
  // RunMigration blocks until the run ends, so the stop has to come from a thread started before
  // it. The lambda holds config by reference, so config may be released only after the join.
  std::thread stopper([&] {
    while (cloud_.MessageCount(Address(1)) + cloud_.MessageCount(Address(2)) + cloud_.MessageCount(Address(3)) < 30) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (ServerMigrationTask* task : *config->task_list()) task->StopSyncTasks();
    stopped = true;
  });
  ASSERT_EQ(MigrationMain::RunMigration(config.get(), false, true, 3), S_OK);
  stopper.join();
  ASSERT_TRUE(stopped.load());
  const std::string id = std::to_string(config->migration_id());
  EXPECT_EQ(MasterInt("SELECT COUNT(*) FROM MigrationUsers WHERE MigrationStatus = 6 AND ErrorCode = '0x80040113' "
                      "AND MigrationId = " + id),
            3);
  size_t first_run = 0;
  // Four slots let the user numbers 1 to 3 serve as indexes; slot 0 stays unused.
  std::vector<int> recorded(4, 0);
  for (int user = 1; user <= 3; ++user) {
    first_run += Stored(user);
    recorded[user] = UserDbInt(user, "SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 2");
    // Stored and recorded counts must agree after a stop. An upload without its record would be
    // sent again by the next run and break the exact count below.
    EXPECT_EQ(static_cast<size_t>(recorded[user]), Stored(user));
    // A full mailbox is 2 x 30 = 60 items, so fewer shows that the stop really cut this user
    // short.
    EXPECT_LT(Stored(user), 60u);
  }
  EXPECT_GE(first_run, 30u);
  config.Release();

  RefPtr<ServerMigrationParams> again = EngineParams(u"u1,u2,u3");
  RefPtr<TestSourceConfig> next = Prepared(again.get(), spec);
  ASSERT_TRUE(next);
  // Without this the first run's imports would be counted as well.
  cloud_.ClearRequests();
  ASSERT_EQ(MigrationMain::RunMigration(next.get(), false, true, 3), S_OK);
  size_t imports = 0;
  for (const fake_cloud::Request& request : cloud_.Requests()) {
    imports += request.path.find("/messages/import") != std::string::npos ? 1 : 0;
  }
  // Three users of 60 items make 180. Had the first run stored 36, this one would have to send
  // exactly 144.
  EXPECT_EQ(imports, 180u - first_run);
  ExpectEachItemOnce(3, 2, 30);
}

}  // namespace
