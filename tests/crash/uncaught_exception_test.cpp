// C++ exceptions that reach the catch-all of a worker are traced, not dumped.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "crash_test_support.h"
#include "support/trace_capture.h"
#include "utilities/core/crash_reporter.h"
#include "utilities/core/holders.h"
#include "utilities/threading/task_base.h"
#include "utilities/threading/task_runner.h"

namespace {

constexpr char kUncaughtLine[] = "> Uncaught C++ exception thrown.";

// Lines with the text in every trace file under the folder: a forked child
// names its trace file after its own process id.
std::vector<std::string> TracedLinesWith(const std::string& folder, const std::string& text) {
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // Searching backwards from position 0 can only match at the start of the name, so this is a
    // prefix test.
    if (entry.path().filename().string().rfind("Trace-", 0) != 0) continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(text) != std::string::npos) lines.push_back(line);
    }
  }
  return lines;
}

class ThrowingTask : public TaskBase {
 public:
  ThrowingTask() : TaskBase(kUserMigrationTaskType) {}
  HRESULT DoWork() override { throw std::runtime_error("escaped"); }
};

TEST(UncaughtException, IsTracedAtTheFatalLevelWithoutADump) {
  CrashTestFolder folder;
  TraceCapture trace;
  ASSERT_TRUE(trace.Start(folder.root()));
  CrashReporter reporter;
  PublishCrashReporter(&reporter);
  ASSERT_EQ(reporter.Install(), S_OK);
  SetUncaughtExceptionHook(OnUncaughtException);
  // The hook is reached without a throw, so the process survives and the traced line can be
  // checked in place.
  ReportUncaughtException("Entry::Run", "entry.cpp", 77);
  // The hook outlives this test unless it is cleared, while the reporter is a local that is about
  // to go.
  SetUncaughtExceptionHook(nullptr);

  const auto lines = trace.LinesWith(kUncaughtLine);
  ASSERT_EQ(lines.size(), 1u);
  // Entry::Run and 77 are the values passed in above, so the line names the reported place and not
  // the hook's own.
  EXPECT_NE(lines[0].find(" F:Generic crash_tests!Entry::Run @ 77 "), std::string::npos) << lines[0];
  EXPECT_TRUE(folder.DumpNames().empty());
}

TEST(UncaughtException, EscapingAWorkerIsTracedThenEndsTheProcess) {
  // The fast style forks at the death test itself. The threadsafe style would run the test again
  // from its start in a new process, which would set up a folder and a trace of its own.
  GTEST_FLAG_SET(death_test_style, "fast");
  CrashTestFolder folder;
  // The forked child traces with the settings this process set up.
  TraceCapture trace;
  ASSERT_TRUE(trace.Start(folder.root()));
  // The hooks, reporter and runner made in this block exist only in the child; its trace files are
  // what the parent can look at afterwards. The empty pattern accepts whatever the child prints.
  EXPECT_DEATH(
      {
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
  const auto lines = TracedLinesWith(folder.root(), kUncaughtLine);
  ASSERT_EQ(lines.size(), 1u);
  // The place is the worker's thread function and not DoWork, because the report is made where the
  // exception is caught.
  EXPECT_NE(lines[0].find("!ThreadPool<class TaskRunnerThread>::WorkerThreadStaticProc @ "), std::string::npos)
      << lines[0];
  EXPECT_TRUE(folder.DumpNames().empty());
}

}  // namespace
