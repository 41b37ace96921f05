// A crash report must not keep a crashing process alive: a faulting thread
// waits a limited time for the dump thread and for the reports of other
// faulting threads, then the signal takes the process. Faults happen in
// forked children, each with an alarm as its own watchdog (an alarm kills
// the child with SIGALRM, which fails the test instead of hanging it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/crash_dump_handler.h"
#include "platform/fatal_signals.h"
#include "platform/safe_memory_reader.h"
#include "platform/sync.h"
#include "support/temp_folder.h"
#include "task_watchdog.h"

namespace {

constexpr uint32_t kShortWaitMilliseconds = 300;
constexpr unsigned kChildAlarmSeconds = 20;

// A filter that holds the dump thread until the gate opens (never, when
// there is no gate), after telling the test that it was reached.
struct HungDump {
  Event entered{true, false};
  Event* gate = nullptr;
  std::string marker;  // a file made when the dump thread is reached
  std::atomic<int> calls{0};
};

bool HangingFilter(void* context, ExceptionPointers*) {
  auto* hung = static_cast<HungDump*>(context);
  ++hung->calls;
  if (!hung->marker.empty()) close(open(hung->marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  hung->entered.Set();
  if (hung->gate != nullptr) {
    hung->gate->Wait(INFINITE);
  } else {
    for (;;) pause();
  }
  return false;
}

int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// In a child: default actions for the fatal signals (so the child dies of
// the signal itself, not in a sanitizer's handler) and an alarm.
void PrepareChild() {
  for (int signal_number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP}) signal(signal_number, SIG_DFL);
  alarm(kChildAlarmSeconds);
}

// A page that faults on any access, mapped before the fork.
struct FaultPage {
  FaultPage() : base(static_cast<unsigned char*>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {}
  ~FaultPage() { munmap(base, 4096); }
  unsigned char* base;
};

class CrashDumpWait : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    ASSERT_TRUE(folder_.ok());
  }
  TempFolder folder_;
};

TEST_F(CrashDumpWait, RequestToAHungDumpThreadEndsAfterTheWaitAndLaterOnesAtOnce) {
  TaskWatchdog watchdog(std::chrono::seconds(60));
  Event gate(true, false);
  HungDump hung;
  hung.gate = &gate;
  {
    CrashDumpHandler handler(folder_.path().c_str(), HangingFilter, nullptr, &hung);
    ASSERT_TRUE(handler.HasHandlerThread());
    handler.SetRequestWaitMilliseconds(kShortWaitMilliseconds);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(handler.WriteDumpForException(nullptr));
    const int64_t waited = MillisecondsSince(start);
    EXPECT_TRUE(hung.entered.IsSet());
    EXPECT_GE(waited, static_cast<int64_t>(kShortWaitMilliseconds) - 10);
    EXPECT_LT(waited, 10000);

    // The dump thread is taken as hung: nobody queues behind it again.
    EXPECT_FALSE(handler.WriteDumpForException(nullptr));
    EXPECT_EQ(hung.calls.load(), 1);
    // Released, the thread ends and the handler is destroyed normally.
    gate.Set();
  }
  EXPECT_EQ(hung.calls.load(), 1);
}

TEST_F(CrashDumpWait, DestroyingAHandlerWhoseDumpThreadNeverReturnsDoesNotHang) {
  EXPECT_EXIT(
      {
        PrepareChild();
        HungDump hung;
        auto* handler = new CrashDumpHandler(folder_.path().c_str(), HangingFilter, nullptr, &hung);
        handler->SetRequestWaitMilliseconds(kShortWaitMilliseconds);
        if (handler->WriteDumpForException(nullptr)) _exit(2);
        if (!hung.entered.IsSet()) _exit(3);
        delete handler;  // lets the hung thread go instead of joining it
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(CrashDumpWait, FaultWithAHungDumpThreadStillEndsTheProcessByItsSignal) {
  FaultPage page;
  ASSERT_NE(page.base, MAP_FAILED);
  volatile unsigned char* target = page.base + 16;
  const std::string marker = folder_.File("dump-thread-reached");
  static CrashDumpHandler* s_handler = nullptr;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        PrepareChild();
        auto* hung = new HungDump();
        hung->marker = marker;
        s_handler = new CrashDumpHandler(folder_.path().c_str(), HangingFilter, nullptr, hung);
        s_handler->SetRequestWaitMilliseconds(kShortWaitMilliseconds);
        SetFatalSignalWaitMilliseconds(kShortWaitMilliseconds);
        if (FAILED(InstallFatalSignalHandlers())) _exit(3);
        SetSeTranslator([](uint32_t, ExceptionPointers* pointers) { s_handler->WriteDumpForException(pointers); });
        AlternateSignalStack stack;
        *target = 1;
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_LT(MillisecondsSince(start), 10000);
  // The dump thread was reached, so the fault did wait for it.
  EXPECT_EQ(access(marker.c_str(), F_OK), 0);
}

TEST_F(CrashDumpWait, ThreadWhoseReportIsDoneDoesNotWaitForeverForAnotherThread) {
  FaultPage page;
  ASSERT_NE(page.base, MAP_FAILED);
  volatile unsigned char* targets[2] = {page.base + 8, page.base + 64};
  static std::atomic<bool> s_other_reporting{false};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        PrepareChild();
        SetFatalSignalWaitMilliseconds(kShortWaitMilliseconds);
        if (FAILED(InstallFatalSignalHandlers())) _exit(3);
        // This thread's report never ends.
        std::thread([&] {
          AlternateSignalStack stack;
          SetSeTranslator([](uint32_t, ExceptionPointers*) {
            s_other_reporting.store(true);
            for (;;) pause();
          });
          *targets[1] = 1;
        }).detach();
        while (!s_other_reporting.load()) SleepMilliseconds(1);
        // This one's ends at once; it then waits for the other, but not
        // beyond the wait.
        SetSeTranslator([](uint32_t, ExceptionPointers*) {});
        AlternateSignalStack stack;
        *targets[0] = 1;
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_LT(MillisecondsSince(start), 10000);
}

TEST(FatalSignalMemoryReader, OutlivesTheRemovalOfTheHandlers) {
  ASSERT_EQ(InstallFatalSignalHandlers(), S_OK);
  const SafeMemoryReader* reader = FatalSignalMemoryReader();
  ASSERT_NE(reader, nullptr);
  RemoveFatalSignalHandlers();
  // A thread that was inside the handler at the removal still holds the
  // reader and asks it about an address.
  const int local = 7;
  EXPECT_TRUE(reader->IsReadable(reinterpret_cast<uint64_t>(&local)));
  ASSERT_EQ(InstallFatalSignalHandlers(), S_OK);
  EXPECT_EQ(FatalSignalMemoryReader(), reader);
  RemoveFatalSignalHandlers();
}

}  // namespace
