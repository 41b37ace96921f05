// Runs of the run program against the fake cloud of the test: ended with
// SIGKILL after a random number of uploads three times and then run to its
// end, nothing is lost, only an item killed between its import and its
// record is sent twice, and every killed run is closed by the next with what
// it moved; and a user list that repeats a user is refused
// before anything is registered or uploaded.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "support/child_process.h"
#include "support/run_folder_files.h"
#include "engine/engine_fixture.h"

extern char** environ;

namespace {

constexpr int kUsers = 4;
constexpr int kFolders = 3;
constexpr int kItems = 50;

class KillTest : public EngineTest {
 protected:
  std::string ChildFolder() const { return folder_.path() + "/child"; }
  std::string ChildDbFolder() const { return ChildFolder() + "/logs/mivex/migration_db_v2"; }
  std::string ChildStatusFolder() const { return ChildFolder() + "/logs/engine_run/Status"; }

  // Starts the run program; its standard output and error go to out_file.
  pid_t Start(const std::vector<std::string>& extra, const std::string& out_file) {
    std::vector<std::string> args = {ENGINE_RUN_PATH, "--folder", ChildFolder(), "--api", cloud_.BaseUrl(),
                                     "--token-url", cloud_.TokenUrl(), "--key", key_path_, "--domain", kEngineDomain,
                                     "--folders", std::to_string(kFolders), "--items", std::to_string(kItems),
                                     "--threads", "4"};
    args.insert(args.end(), extra.begin(), extra.end());
    return test_child::Spawn(std::move(args), out_file);
  }
  static int Wait(pid_t child) { return test_child::Wait(child); }
  static std::string FileText(const std::string& path) { return ReadFileBytes(path); }
  size_t StoredTotal() const {
    size_t total = 0;
    for (int user = 1; user <= kUsers; ++user) total += Stored(user);
    return total;
  }
  std::string ChildMaster() const { return ChildDbFolder() + "/migration_db.db"; }
  int ChildMasterInt(const std::string& sql) const {
    RefPtr<SqliteDatabase> database = OpenTestDatabase(ChildMaster());
    return database ? QueryInt(database.get(), sql.c_str()) : -1;
  }
};

TEST_F(KillTest, KilledThreeTimesThenRunToTheEnd) {
  const std::u16string users = Users(kUsers);
  const unsigned seed = std::random_device()();
  std::printf("kill seed %u\n", seed);
  RecordProperty("kill_seed", static_cast<int>(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> uploads(10, 120);
  // A short pause per item keeps the kill inside the run.
  const std::vector<std::string> extra = {"--users", Utf16ToUtf8(users), "--delay-ms", "2"};
  int kills = 0;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round));
    const size_t target = StoredTotal() + static_cast<size_t>(uploads(random));
    const std::string out = folder_.File("run" + std::to_string(round) + ".txt");
    const pid_t child = Start(extra, out);
    ASSERT_GT(child, 0);
    bool exited = false;
    int status = 0;
    while (StoredTotal() < target) {
      if (waitpid(child, &status, WNOHANG) == child) {
        exited = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!exited) {
      ASSERT_EQ(kill(child, SIGKILL), 0);
      EXPECT_EQ(Wait(child), 128 + SIGKILL);
      ++kills;
    }
    EXPECT_NE(FileText(out).find("guard taken"), std::string::npos);
    if (!exited) {
      // The killed run's users that had started are left running.
      const std::string last = "(SELECT MAX(MigrationId) FROM Migrations)";
      EXPECT_GE(ChildMasterInt("SELECT COUNT(*) FROM MigrationUsers WHERE MigrationStatus = 4 AND MigrationId = " +
                               last),
                1);
      EXPECT_EQ(ChildMasterInt("SELECT COUNT(*) FROM MigrationUsers WHERE MigrationStatus = 6 AND MigrationId = " +
                               last),
                0);
      // Runs killed before this one were closed at its start: interrupted,
      // none of their users left running.
      EXPECT_EQ(ChildMasterInt("SELECT COUNT(*) FROM MigrationUsers WHERE MigrationStatus = 4 AND MigrationId < " +
                               last),
                0);
      EXPECT_EQ(ChildMasterInt("SELECT COUNT(*) FROM Migrations WHERE ErrorCode IS NULL AND MigrationId < " + last),
                0);
    }
  }
  const std::string out = folder_.File("final.txt");
  const pid_t child = Start(extra, out);
  ASSERT_GT(child, 0);
  EXPECT_EQ(Wait(child), 0) << FileText(out);
  EXPECT_NE(FileText(out).find("guard taken"), std::string::npos);
  EXPECT_EQ(ChildMasterInt("SELECT COUNT(*) FROM MigrationUsers WHERE MigrationStatus = 5 AND MigrationId = "
                           "(SELECT MAX(MigrationId) FROM Migrations)"),
            kUsers);
  // Every killed run is closed as interrupted, and the runs' rolled-up
  // counts together are every item once, as the reports' totals show them.
  EXPECT_EQ(ChildMasterInt("SELECT COUNT(*) FROM Migrations WHERE ErrorCode = '0x80040123'"), kills);
  EXPECT_EQ(ChildMasterInt("SELECT COUNT(*) FROM Migrations WHERE ErrorCode IS NULL"), 0);
  EXPECT_EQ(ChildMasterInt("SELECT SUM(IFNULL(EmailSuccessCount, 0)) FROM MigrationUsers"), kUsers * kFolders * kItems);

  for (int user = 1; user <= kUsers; ++user) {
    SCOPED_TRACE("user " + std::to_string(user));
    // The fake's copies of each item.
    std::map<std::string, int> copies;
    for (const fake_cloud::StoredMessage& message : cloud_.Messages(Address(user))) {
      const size_t at = message.bytes.find("Subject: Item ");
      ASSERT_NE(at, std::string::npos);
      ++copies[message.bytes.substr(at + 14, message.bytes.find(' ', at + 14) - at - 14)];
    }
    EXPECT_EQ(copies.size(), static_cast<size_t>(kFolders * kItems));
    int duplicates = 0;
    for (const auto& [key, count] : copies) duplicates += count - 1;
    EXPECT_LE(duplicates, kills);
    // Exactly one uploaded row per item over all runs.
    RefPtr<SqliteDatabase> database = OpenTestDatabase(ChildDbFolder() + "/" + Address(user));
    ASSERT_TRUE(database);
    EXPECT_EQ(QueryText(database.get(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(QueryInt(database.get(), "SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 2"), kFolders * kItems);
    EXPECT_EQ(QueryInt(database.get(),
                       "SELECT COUNT(*) FROM (SELECT FolderId, MessageKey FROM Messages WHERE MigrationStatus = 2 "
                       "GROUP BY FolderId, MessageKey HAVING COUNT(*) > 1)"),
              0);
  }
  RefPtr<SqliteDatabase> master = OpenTestDatabase(ChildMaster());
  ASSERT_TRUE(master);
  EXPECT_EQ(QueryText(master.get(), "PRAGMA integrity_check"), "ok");
  int status_files = 0;
  for (const std::string& path : FilesStartingWith(ChildStatusFolder(), "Status-")) {
    ++status_files;
    EXPECT_TRUE(ParsesAsXml(path)) << path;
  }
  EXPECT_GE(status_files, kUsers);
}

TEST_F(KillTest, RepeatedUserIsRefused) {
  Users(2);
  const std::string list = folder_.File("users.txt");
  WriteTextFile(list, "u1\nu2\nU1\n");
  const std::string out = folder_.File("refused.txt");
  const pid_t child = Start({"--user-file", list}, out);
  ASSERT_GT(child, 0);
  EXPECT_EQ(Wait(child), 1);
  const std::string output_log = TextOfFilesStartingWith(ChildStatusFolder(), "Output-");
  EXPECT_NE(output_log.find("Failure: Invalid migration user list " + list + ", line 3:"), std::string::npos)
      << output_log;
  // No run registered: the master database, when the run made it, is empty.
  if (std::filesystem::exists(ChildMaster())) {
    EXPECT_EQ(ChildMasterInt("SELECT COUNT(*) FROM Migrations"), 0);
  }
  EXPECT_EQ(StoredTotal(), 0u);
  for (const fake_cloud::Request& request : cloud_.Requests()) EXPECT_EQ(request.path, "/token");
}

}  // namespace
