// C++ exceptions that reach the catch-all of a worker are traced, not dumped.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "../tracing/trace_fixture.h"
#include "crash_test_support.h"
#include "utilities/core/crash_reporter.h"
#include "utilities/core/holders.h"
#include "utilities/threading/task_base.h"
#include "utilities/threading/task_runner.h"

namespace {

class ThrowingTask : public TaskBase {
 public:
  ThrowingTask() : TaskBase(kUserMigrationTaskType) {}
  HRESULT DoWork() override { throw std::runtime_error("escaped"); }
};

class UncaughtException : public TraceTest {
 protected:
  void SetUp() override {
    TraceTest::SetUp();
    GTEST_FLAG_SET(death_test_style, "fast");
  }

  size_t LinesWith(const std::string& text) const {
    size_t count = 0;
    for (const std::string& line : AllLines()) {
      if (line.find(text) != std::string::npos) ++count;
    }
    return count;
  }
};

TEST_F(UncaughtException, IsTracedAtTheFatalLevelWithoutADump) {
  CrashTestFolder folder;
  StartTracer();
  CrashReporter reporter;
  PublishCrashReporter(&reporter);
  ASSERT_EQ(reporter.Install(), S_OK);
  SetUncaughtExceptionHook(OnUncaughtException);
  ReportUncaughtException("Entry::Run", "entry.cpp", 77);
  SetUncaughtExceptionHook(nullptr);
  StopTracer();
  EXPECT_EQ(LinesWith(" F:Generic crash_tests!Entry::Run @ 77 ()> Uncaught C++ exception thrown."), 1u);
  EXPECT_TRUE(folder.DumpNames().empty());
}

TEST_F(UncaughtException, EscapingAWorkerIsTracedThenEndsTheProcess) {
  CrashTestFolder folder;
  EXPECT_DEATH(
      {
        StartTracer();
        auto* reporter = new CrashReporter();
        PublishCrashReporter(reporter);
        SetStructuredExceptionHook(OnStructuredException);
        SetUncaughtExceptionHook(OnUncaughtException);
        reporter->Install();
        BaseTaskRunner* runner = nullptr;
        SimpleTaskRunner::CreateInstance(1, &runner);
        RefPtr<ThrowingTask> task(new ThrowingTask());
        task->InitializeUnsignalled();
        runner->TryRunTask(task.get());
        task->done_event()->Wait(INFINITE);  // never set: the process ends first
      },
      "");
  EXPECT_EQ(LinesWith("ThreadPool<class TaskRunnerThread>::WorkerThreadStaticProc @ "), 1u);
  EXPECT_EQ(LinesWith("> Uncaught C++ exception thrown."), 1u);
  EXPECT_TRUE(folder.DumpNames().empty());
}

}  // namespace
