// The tracer under many threads: every line of every thread arrives whole
// and in its thread's order, and the process tracer can be destroyed and
// created again while other threads keep tracing, as detached pool workers
// may at shut-down, without touching freed memory or racing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/task_memory.h"
#include "hardening/task_watchdog.h"
#include "trace_fixture.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// A clock other threads may read while the test moves it on a second. Its
// date lies ahead of the real one: a new tracer stamps lines with the real
// time until the test hands it this clock, and the old-file clean-up of such
// a tracer must not remove the files of this clock.
class SteppingClock : public TraceClock {
 public:
  void Step() { seconds_.fetch_add(1); }
  TraceTime Now() override {
    const int s = seconds_.load();
    return TraceTime{2099, 3, 4, 5 + s / 3600, s / 60 % 60, s % 60, 0, 0};
  }

 private:
  std::atomic<int> seconds_{0};
};

HRESULT FailingOperation() {
  FRAME_BEGIN("Worker::Fail", TRACE_CAT_GENERIC);
  FRAME_CHECK_HR(E_FAIL);
  FRAME_RETURN();
}

// One round of every kind of trace call, each with the pointer loaded anew.
void TraceOnce(int round) {
  FailingOperation();
  TRACE_LINE("Worker::Line", TRACE_LEVEL_ERROR, TRACE_CAT_GENERIC, u"round %d", round);
  Tracer::TraceRaw(GetGlobalTracer(), TRACE_LEVEL_WARNING, TRACE_CAT_GENERIC, u"raw round %d", round);
  Tracer::WriteLine(GetGlobalTracer(), "written whole\r\n");
  char16_t* path = nullptr;
  if (SUCCEEDED(GetTraceFilePath(&path))) CoTaskMemFree(path);
}

TEST_F(TraceTest, TracerIsReplacedWhileWorkersTrace) {
  constexpr int kCycles = 150;
  constexpr int kWorkers = 3;
  TaskWatchdog watchdog(std::chrono::seconds(120));
  SteppingClock clock;
  StartTracer();
  GetGlobalTracer()->SetClock(&clock);

  std::atomic<bool> stop{false};
  std::atomic<long> rounds{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&stop, &rounds] {
      for (int round = 0; !stop.load(); ++round) {
        TraceOnce(round);
        rounds.fetch_add(1);
      }
    });
  }
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    // Let the workers run a few rounds against this tracer first.
    const long seen = rounds.load();
    while (rounds.load() < seen + 2 * kWorkers) std::this_thread::yield();
    clock.Step();
    DestroyGlobalTracer();
    ASSERT_EQ(CreateGlobalTracer(), S_OK);
    GetGlobalTracer()->SetClock(&clock);
  }
  stop.store(true);
  for (auto& worker : workers) worker.join();
  StopTracer();

  const std::regex traced(
      R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}[+-]\d{2}:\d{2} +[0-9a-f]+ E:Generic [^!]+!Worker::(Fail @ \d+ \(\)> Failed with 0x80004005, last successful line = \d+\.|Line @ \d+ \(\)> round \d+))");
  const std::regex raw(R"(raw round \d+|written whole)");
  const auto files = TraceFiles();
  EXPECT_GT(files.size(), static_cast<size_t>(kCycles / 2));
  size_t lines = 0;
  for (const auto& file : files) {
    for (const auto& line : Lines(TraceFolder() + "/" + file)) {
      ++lines;
      EXPECT_TRUE(std::regex_match(line, traced) || std::regex_match(line, raw)) << line;
    }
  }
  EXPECT_GT(lines, static_cast<size_t>(kCycles));
}

// Threads that trace at once hand their lines to whichever thread is
// writing; none may be lost, split, merged with another or reordered.
TEST_F(TraceTest, LinesOfManyThreadsArriveWholeAndInOrder) {
  constexpr int kThreads = 8;
  constexpr int kLines = 3000;
  TaskWatchdog watchdog(std::chrono::seconds(120));
  StartTracer();
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ready] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int n = 0; n < kLines; ++n) {
        TRACE_LINE("Worker::Line", TRACE_LEVEL_ERROR, TRACE_CAT_GENERIC, u"thread %d line %d", t, n);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  const auto lines = AllLines();
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  const std::regex shape(R"(.*!Worker::Line @ \d+ \(\)> thread (\d+) line (\d+))");
  std::map<int, int> next;  // thread -> the line expected next
  for (const auto& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
    const int thread = std::stoi(match[1]);
    const int number = std::stoi(match[2]);
    ASSERT_EQ(number, next[thread]) << "thread " << thread;
    next[thread] = number + 1;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << "thread " << t;
}

}  // namespace
