// The single-instance guard across processes: a second start is refused, a
// start after the first ended runs, a killed holder blocks nobody, nor does a
// child its holder left behind; the two programs' guards are independent; and
// the lock file is never a link and is shared whatever the umask.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "migration/single_instance/single_instance_limit.h"
#include "platform/named_mutex.h"
#include "support/file_probe.h"
#include "support/temp_folder.h"
#include "hardening/task_watchdog.h"

extern char** environ;

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// One started probe: its standard input (closing it ends a holder) and output.
class Probe {
 public:
  Probe(const char* program_name, int wait_ms, const char* mode) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string wait = std::to_string(wait_ms);
    char* argv[] = {const_cast<char*>(INSTANCE_PROBE_PATH), const_cast<char*>(program_name),
                    const_cast<char*>(wait.c_str()), const_cast<char*>(mode), nullptr};
    if (posix_spawn(&pid_, INSTANCE_PROBE_PATH, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Probe() {
    CloseInput();
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) close(stdout_);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next output line, or "(timeout)" / "(end)".
  std::string ReadLine(milliseconds limit = milliseconds(20000)) {
    const auto deadline = steady_clock::now() + limit;
    for (;;) {
      const size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        const std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
      if (left <= 0) return "(timeout)";
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[256];
      const ssize_t n = read(stdout_, chunk, sizeof(chunk));
      if (n <= 0) return "(end)";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  void CloseInput() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }

  // The exit code, or -1 when the probe did not end in time (it is killed).
  int Wait(milliseconds limit = milliseconds(20000)) {
    const auto deadline = steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (steady_clock::now() > deadline) return -1;
      usleep(5000);
    }
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void Kill() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    ended_ = true;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool ended_ = false;
  std::string buffer_;
};

// "running <ms>" gives the milliseconds waited, anything else -1.
long Waited(const std::string& line) {
  return line.compare(0, 8, "running ") == 0 ? std::stol(line.substr(8)) : -1;
}

// The probes keep their lock files in the test's own folder (named to them in
// MIVEX_PROBE_LOCK_FOLDER), so that a real run elsewhere on the machine never
// holds the guard these tests take; the machine folder itself is checked by
// LocalGuardTest.
class InstanceGuardTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    setenv("MIVEX_PROBE_LOCK_FOLDER", folder_.path().c_str(), 1);
  }
  void TearDown() override { unsetenv("MIVEX_PROBE_LOCK_FOLDER"); }

  // A start now acquires the guard on its first try, without waiting.
  static void ExpectNextStartRunsAtOnce() {
    Probe next("mivex", 300, "exit");
    const long waited = Waited(next.ReadLine());
    EXPECT_GE(waited, 0);
    EXPECT_LT(waited, 200);
    EXPECT_EQ(next.Wait(), 0);
  }

  TempFolder folder_;
  TaskWatchdog watchdog_{std::chrono::seconds(120)};
};

TEST_F(InstanceGuardTest, ASecondStartIsToldAnotherInstanceRuns) {
  Probe first("mivex", 300, "hold");
  ASSERT_TRUE(first.started());
  ASSERT_GE(Waited(first.ReadLine()), 0);
  Probe second("mivex", 300, "exit");
  EXPECT_EQ(second.ReadLine(), "busy");
  EXPECT_EQ(second.Wait(), 3);
  first.CloseInput();
  EXPECT_EQ(first.Wait(), 0);
}

TEST_F(InstanceGuardTest, AStartAfterTheFirstEndsRuns) {
  {
    Probe first("mivex", 300, "hold");
    ASSERT_GE(Waited(first.ReadLine()), 0);
    // A start while the first shuts down waits for it and runs.
    Probe waiting("mivex", 10000, "wait");
    ASSERT_EQ(waiting.ReadLine(), "waiting");
    first.CloseInput();
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_GE(Waited(waiting.ReadLine()), 0);
    EXPECT_EQ(waiting.Wait(), 0);
  }
  ExpectNextStartRunsAtOnce();
}

TEST_F(InstanceGuardTest, AKilledHolderBlocksNobody) {
  Probe holder("mivex", 300, "hold");
  ASSERT_GE(Waited(holder.ReadLine()), 0);
  holder.Kill();
  ExpectNextStartRunsAtOnce();
}

TEST_F(InstanceGuardTest, AChildOfAnEndedHolderDoesNotKeepTheGuard) {
  Probe holder("mivex", 300, "spawn");
  ASSERT_GE(Waited(holder.ReadLine()), 0);
  const std::string child_line = holder.ReadLine();
  ASSERT_EQ(child_line.compare(0, 6, "child "), 0) << child_line;
  const pid_t child = std::stoi(child_line.substr(6));
  ASSERT_GT(child, 0);
  EXPECT_EQ(holder.Wait(), 0);
  ASSERT_EQ(kill(child, 0), 0) << "the child should still run";

  ExpectNextStartRunsAtOnce();
  kill(child, SIGKILL);
}

TEST_F(InstanceGuardTest, TheTwoProgramsNeverBlockEachOther) {
  Probe mivex("mivex", 300, "hold");
  ASSERT_GE(Waited(mivex.ReadLine()), 0);
  Probe dashery("dashery", 300, "hold");
  ASSERT_GE(Waited(dashery.ReadLine()), 0);
  Probe second_dashery("dashery", 300, "exit");
  EXPECT_EQ(second_dashery.ReadLine(), "busy");
  EXPECT_EQ(second_dashery.Wait(), 3);
  mivex.CloseInput();
  dashery.CloseInput();
  EXPECT_EQ(mivex.Wait(), 0);
  EXPECT_EQ(dashery.Wait(), 0);
}

// In-process cases with the lock files in the test's own folder.
class LocalGuardTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    SetNamedMutexFoldersForTesting(folder_.File("global"), folder_.File("local"));
    std::filesystem::create_directories(folder_.File("global"));
    std::filesystem::create_directories(folder_.File("local"));
  }
  void TearDown() override {
    SetNamedMutexFoldersForTesting("", "");
    SetNamedMutexClockForTesting(nullptr);
  }
  std::string MivexLockFile() const { return folder_.File("global/0FA27D13-DA7D-4D59-ACE3-8780515217AB.lock"); }

  TempFolder folder_;
  TaskWatchdog watchdog_{std::chrono::seconds(60)};
};

TEST_F(LocalGuardTest, ALinkInPlaceOfTheLockFileIsRefused) {
  const std::string target = folder_.File("target");
  std::ofstream(target, std::ios::binary) << "keep";
  chmod(target.c_str(), 0600);
  ASSERT_EQ(symlink(target.c_str(), MivexLockFile().c_str()), 0);
  SingleInstanceLimit* guard = reinterpret_cast<SingleInstanceLimit*>(1);
  EXPECT_EQ(SingleInstanceLimit::CreateInstance(kMivexInstanceMutexName, &guard), static_cast<HRESULT>(0x80070006));
  EXPECT_EQ(guard, nullptr);
  EXPECT_EQ(ReadFileBytes(target), "keep");
  EXPECT_EQ(FileModeBits(target), 0600u);

  // A dangling link is not followed to create its target either.
  std::filesystem::remove(target);
  EXPECT_EQ(SingleInstanceLimit::CreateInstance(kMivexInstanceMutexName, &guard), static_cast<HRESULT>(0x80070006));
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(LocalGuardTest, AFifoInPlaceOfTheLockFileNeitherBlocksNorPasses) {
  ASSERT_EQ(mkfifo(MivexLockFile().c_str(), 0644), 0);
  SingleInstanceLimit* guard = nullptr;
  EXPECT_EQ(SingleInstanceLimit::CreateInstance(kMivexInstanceMutexName, &guard), static_cast<HRESULT>(0x80070006));
}

TEST_F(LocalGuardTest, TheSharedLockFileIsReadableByAllAndOutlivesItsHolder) {
  const mode_t old_mask = umask(077);
  SingleInstanceLimit* guard = nullptr;
  ASSERT_EQ(SingleInstanceLimit::CreateInstance(kMivexInstanceMutexName, &guard), S_OK);
  umask(old_mask);
  EXPECT_EQ(FileModeBits(MivexLockFile()), 0644u);
  EXPECT_FALSE(guard->IsAnotherInstanceRunning(0));
  delete guard;
  EXPECT_TRUE(std::filesystem::exists(MivexLockFile()));
  // A file that is already there is opened as it is.
  ASSERT_EQ(SingleInstanceLimit::CreateInstance(kMivexInstanceMutexName, &guard), S_OK);
  EXPECT_FALSE(guard->IsAnotherInstanceRunning(0));
  delete guard;
}

// A clock that moves only when the waiter sleeps.
class SteppedClock : public NamedMutexClock {
 public:
  uint64_t NowMilliseconds() override { return now_; }
  void Sleep(uint32_t milliseconds) override {
    now_ += milliseconds;
    ++sleeps_;
  }
  uint64_t now_ = 1000;
  int sleeps_ = 0;
};

TEST_F(LocalGuardTest, TheWaitPollsOnTheInjectedClockUntilItsLimit) {
  SteppedClock clock;
  SetNamedMutexClockForTesting(&clock);
  SingleInstanceLimit* first = nullptr;
  ASSERT_EQ(SingleInstanceLimit::CreateInstance(kMivexInstanceMutexName, &first), S_OK);
  SingleInstanceLimit* second = nullptr;
  ASSERT_EQ(SingleInstanceLimit::CreateInstance(kMivexInstanceMutexName, &second), S_OK);
  const auto start = steady_clock::now();
  EXPECT_TRUE(second->IsAnotherInstanceRunning(kMivexInstanceWaitMilliseconds));
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(clock.now_, 1000u + kMivexInstanceWaitMilliseconds);
  EXPECT_EQ(clock.sleeps_, static_cast<int>(kMivexInstanceWaitMilliseconds / NamedMutex::kPollMilliseconds));
  // The owner asks again and keeps its ownership.
  EXPECT_FALSE(first->IsAnotherInstanceRunning(0));
  delete first;
  EXPECT_FALSE(second->IsAnotherInstanceRunning(kMivexInstanceWaitMilliseconds));
  delete second;
}

TEST_F(LocalGuardTest, NamesAreChecked) {
  SingleInstanceLimit* guard = nullptr;
  EXPECT_EQ(SingleInstanceLimit::CreateInstance(nullptr, &guard), E_INVALIDARG);
  EXPECT_EQ(SingleInstanceLimit::CreateInstance(kMivexInstanceMutexName, nullptr), E_INVALIDARG);
  for (const char16_t* name : {u"Global\\..", u"Global\\a/b", u"Global\\", u"{}", u"Local\\.x", u"a b"}) {
    EXPECT_EQ(SingleInstanceLimit::CreateInstance(name, &guard), E_INVALIDARG);
  }
  std::string path;
  ASSERT_EQ(NamedMutex::GetLockFilePath(u"Local\\{ABC}", &path), S_OK);
  EXPECT_EQ(path, folder_.File("local/ABC.lock"));
  SetNamedMutexFoldersForTesting("", "");
  ASSERT_EQ(NamedMutex::GetLockFilePath(kDasheryInstanceMutexName, &path), S_OK);
  const char* tmp = getenv("TMPDIR");
  const std::string machine_folder = std::filesystem::is_directory("/run/lock") ? "/run/lock"
                                     : tmp != nullptr && tmp[0] != '\0'       ? tmp
                                                                               : "/tmp";
  EXPECT_EQ(path, machine_folder + "/2BCAAA7A-B463-4D53-A44E-33CFD7FDCE46.lock");
}

}  // namespace
