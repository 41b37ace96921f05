#include "utilities/core/crash_reporter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "crash_test_support.h"
#include "hardening/task_watchdog.h"
#include "platform/sync.h"
#include "utilities/core/faultpost.h"

namespace {

// A reporter installed and published the way the program entry does it.
class InstalledReporter {
 public:
  InstalledReporter() {
    PublishCrashReporter(&reporter_);
    SetStructuredExceptionHook(OnStructuredException);
    SetUncaughtExceptionHook(OnUncaughtException);
    EXPECT_EQ(reporter_.Install(), S_OK);
  }
  ~InstalledReporter() {
    SetStructuredExceptionHook(nullptr);
    SetUncaughtExceptionHook(nullptr);
  }
  CrashReporter& reporter() { return reporter_; }

 private:
  CrashReporter reporter_;
};

TEST(CrashReporter, InstallTwiceMakesOneHandlerForTheTemporaryFolder) {
  CrashTestFolder folder;
  CrashReporter reporter;
  EXPECT_EQ(reporter.handler(), nullptr);
  ASSERT_EQ(reporter.Install(), S_OK);
  CrashDumpHandler* handler = reporter.handler();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(reporter.Install(), S_OK);
  EXPECT_EQ(reporter.handler(), handler);
  EXPECT_EQ(std::string(handler->dump_folder()), folder.dump_folder());
}

TEST(CrashReporter, DumpIsHandedToTheSenderAsThreeArguments) {
  CrashTestFolder folder;
  InstalledReporter installed;
  const std::string id = installed.reporter().handler()->next_dump_id();
  ExceptionPointers pointers;
  pointers.exception_code = kExceptionAccessViolation;
  ReportStructuredException(&pointers);

  ASSERT_EQ(folder.DumpNames(), std::vector<std::string>{id + ".dmp"});
  const auto calls = folder.WaitForSenderCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{folder.dump_folder() + "/" + id + ".dmp", "Mivex", "1.0.0.0"}));
}

class NotReported : public ::testing::TestWithParam<uint32_t> {};

TEST_P(NotReported, BreakpointsAndSingleStepsWriteNoDump) {
  CrashTestFolder folder;
  InstalledReporter installed;
  ExceptionPointers pointers;
  pointers.exception_code = GetParam();
  ReportStructuredException(&pointers);
  EXPECT_TRUE(folder.DumpNames().empty());
}

INSTANTIATE_TEST_SUITE_P(Codes, NotReported, ::testing::Values(kExceptionBreakpoint, kExceptionSingleStep));

TEST(CrashReporter, UncaughtExceptionIsOnlyTraced) {
  CrashTestFolder folder;
  InstalledReporter installed;
  ReportUncaughtException("Worker::Run", __FILE__, __LINE__);
  EXPECT_TRUE(folder.DumpNames().empty());
}

TEST(CrashReporter, WithoutAPublishedReporterNothingIsWritten) {
  CrashTestFolder folder;
  CrashReporter reporter;
  ASSERT_EQ(reporter.Install(), S_OK);
  SetStructuredExceptionHook(OnStructuredException);
  ExceptionPointers pointers;
  ReportStructuredException(&pointers);
  SetStructuredExceptionHook(nullptr);
  EXPECT_TRUE(folder.DumpNames().empty());
  // The handler's own filter refuses a request without a reporter.
  CrashDumpHandler orphan(folder.dump_folder().c_str(), CrashDumpFilter, OnCrashDumpWritten, nullptr);
  EXPECT_FALSE(orphan.WriteDumpForException(&pointers));
  EXPECT_TRUE(folder.DumpNames().empty());
}

TEST(CrashReporter, SenderStartsOnlyAfterADumpWasWritten) {
  CrashTestFolder folder;
  CrashReporter reporter;
  EXPECT_FALSE(OnCrashDumpWritten(folder.dump_folder().c_str(), "not-written", &reporter, nullptr, false));
  EXPECT_FALSE(OnCrashDumpWritten(folder.dump_folder().c_str(), "", &reporter, nullptr, true));
  EXPECT_FALSE(OnCrashDumpWritten(folder.dump_folder().c_str(), "no-context", nullptr, nullptr, true));
  EXPECT_TRUE(OnCrashDumpWritten(folder.dump_folder().c_str(), "written", &reporter, nullptr, true));
  // Only the last call started the sender.
  const auto calls = folder.WaitForSenderCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][0], folder.dump_folder() + "/written.dmp");
}

// Holds a thread inside a signal handler until released, so that a test can
// keep the dump handler's own thread busy at a chosen moment.
class HeldThread {
 public:
  HeldThread() {
    struct sigaction action {};
    action.sa_handler = [](int) {
      held_.store(true);
      const timespec pause{0, 1000000};
      while (!release_.load()) nanosleep(&pause, nullptr);
      held_.store(false);
    };
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR2, &action, &previous_);
  }
  ~HeldThread() {
    Release();
    while (held_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sigaction(SIGUSR2, &previous_, nullptr);
  }
  HeldThread(const HeldThread&) = delete;
  HeldThread& operator=(const HeldThread&) = delete;

  bool Hold(uint32_t thread_id) {
    release_.store(false);
    if (syscall(SYS_tgkill, getpid(), thread_id, SIGUSR2) != 0) return false;
    // Ten seconds at most: a thread that never takes the signal fails the
    // test instead of hanging it.
    for (int wait = 0; wait < 10000 && !held_.load(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return held_.load();
  }
  void Release() { release_.store(true); }

 private:
  static inline std::atomic<bool> held_{false};
  static inline std::atomic<bool> release_{false};
  struct sigaction previous_ {};
};

// True once the thread has been asleep in the kernel for several checks in
// a row (a report waiting for its dump); false after ten seconds.
bool WaitUntilAsleep(pid_t thread_id) {
  const std::string stat_path = "/proc/self/task/" + std::to_string(thread_id) + "/stat";
  int asleep = 0;
  for (int check = 0; check < 1000 && asleep < 5; ++check) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(stat_path);
    std::string line;
    std::getline(in, line);
    const size_t state = line.rfind(')');
    asleep = state != std::string::npos && line.compare(state, 3, ") S") == 0 ? asleep + 1 : 0;
  }
  return asleep >= 5;
}

// The entry's reporter goes away at the very end of the run; a worker that
// faults at that moment may already be inside the reporter's handler. The
// handler must stay whole until that report is done, and the report must
// still get its dump.
TEST(CrashReporter, DestroyingItWaitsForAReportInProgress) {
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer holds a signal back until its thread next calls
  // into an intercepted function, so the dump thread cannot be held at a
  // chosen moment; the address sanitizer's tree runs this test.
  GTEST_SKIP() << "the dump thread cannot be held by a signal under the thread sanitizer";
#endif
  TaskWatchdog watchdog(std::chrono::seconds(120));
  CrashTestFolder folder;
  HeldThread held;
  auto* reporter = new CrashReporter();
  ASSERT_EQ(reporter->Install(), S_OK);
  PublishCrashReporter(reporter);
  SetStructuredExceptionHook(OnStructuredException);
  CrashDumpHandler* handler = reporter->handler();
  ASSERT_NE(handler, nullptr);
  // Long enough that nothing below times out when the teardown waits.
  handler->SetRequestWaitMilliseconds(30000);
  const std::string id = handler->next_dump_id();
  // The dump thread is kept busy, so the worker's report stays in flight.
  ASSERT_TRUE(held.Hold(handler->handler_thread_id()));

  std::atomic<pid_t> worker_id{0};
  std::thread worker([&worker_id] {
    worker_id.store(static_cast<pid_t>(syscall(SYS_gettid)));
    ExceptionPointers pointers;
    pointers.exception_code = kExceptionAccessViolation;
    ReportStructuredException(&pointers);
  });
  while (worker_id.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(WaitUntilAsleep(worker_id.load()));

  std::atomic<bool> destroyed{false};
  std::thread teardown([reporter, &destroyed] {
    delete reporter;
    destroyed.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(destroyed.load());
  EXPECT_EQ(GetPublishedCrashReporter(), nullptr);
  held.Release();
  worker.join();
  teardown.join();
  SetStructuredExceptionHook(nullptr);
  EXPECT_TRUE(destroyed.load());
  // The report in flight was served in full: its dump and its sender.
  EXPECT_EQ(folder.DumpNames(), std::vector<std::string>{id + ".dmp"});
  EXPECT_EQ(folder.WaitForSenderCalls(1).size(), 1u);
}

TEST(Faultpost, PathSettingAndLaunchArguments) {
  EXPECT_STREQ(GetFaultpostPath(), "/opt/Vorlix/Vorlix Calvane Migration/Faultpost.exe");
  EXPECT_EQ(SetFaultpostPath(""), E_INVALIDARG);
  EXPECT_EQ(SetFaultpostPath(nullptr), E_INVALIDARG);
  EXPECT_EQ(SetFaultpostPath(std::string(5000, 'x').c_str()), HR_INSUFFICIENT_BUFFER);

  CrashTestFolder folder;
  EXPECT_EQ(LaunchFaultpost("", "id"), E_INVALIDARG);
  EXPECT_EQ(LaunchFaultpost(folder.dump_folder().c_str(), nullptr), E_INVALIDARG);
  EXPECT_EQ(LaunchFaultpost(std::string(5000, 'd').c_str(), "id"), HR_INSUFFICIENT_BUFFER);
  // A sender that is not installed is not an error.
  ASSERT_EQ(SetFaultpostPath((folder.dump_folder() + "/absent").c_str()), S_OK);
  EXPECT_EQ(LaunchFaultpost(folder.dump_folder().c_str(), "id"), S_OK);
}

TEST(FatalSignals, SignalsMapToExceptionCodes) {
  struct Case {
    int signal_number;
    int signal_code;
    uint32_t expected;
  };
  const Case cases[] = {
      {SIGSEGV, SEGV_MAPERR, kExceptionAccessViolation}, {SIGBUS, BUS_ADRERR, kExceptionInPageError},
      {SIGILL, ILL_ILLOPC, kExceptionIllegalInstruction}, {SIGFPE, FPE_INTDIV, kExceptionIntDivideByZero},
      {SIGFPE, FPE_INTOVF, kExceptionIntOverflow},       {SIGFPE, FPE_FLTINV, kExceptionFloatInvalidOperation},
      {SIGTRAP, TRAP_BRKPT, kExceptionBreakpoint},       {SIGTRAP, TRAP_TRACE, kExceptionSingleStep},
      {SIGSYS, 1, kExceptionInvalidSystemService},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExceptionCodeFromSignal(c.signal_number, c.signal_code), c.expected) << c.signal_number;
  }
}

}  // namespace
