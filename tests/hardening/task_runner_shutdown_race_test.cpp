// Queuing on a runner while another thread shuts it down: every task is
// either accepted and then ended (run, or dropped as cancelled, done set) or
// refused untouched. A task must never be stranded in a stopped queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "task_watchdog.h"
#include "tasks/test_task.h"
#include "utilities/threading/task_runner.h"
#include "utilities/threading/thread_pool.h"

namespace {

constexpr int kRounds = 1000;
constexpr int kTasksPerRound = 4;

struct Queued {
  RefPtr<TestTask> task;
  HRESULT answer = E_FAIL;
};

// Spins for a while, so that successive rounds start Shutdown at different
// points of the other thread's queuing.
void Spin(int iterations) {
  std::atomic<int> counter{0};
  while (counter.fetch_add(1, std::memory_order_relaxed) < iterations) {
  }
}

TEST(TaskRunnerShutdownRace, EveryTaskIsEitherEndedOrRefusedUntouched) {
  TaskWatchdog watchdog(std::chrono::seconds(240));
  int accepted = 0;
  int refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    RefPtr<BaseTaskRunner> runner;
    ASSERT_EQ(SimpleTaskRunner::CreateInstance(2, runner.Receive()), S_OK);
    std::vector<Queued> queued(kTasksPerRound);
    for (Queued& entry : queued) entry.task = TestTask::Create();

    // Both threads start together; then one of them waits a little, more in
    // each round, so the shutdown falls at many points of the queuing. One
    // round in eight queues everything before the shutdown and one shuts down
    // before anything is queued, so both outcomes occur however the threads
    // are scheduled (on a busy machine the racing rounds may all go one way).
    const int delay = (round / 2 % 50) * 40;
    const bool queue_first = round % 8 == 6;
    const bool shut_first = round % 8 == 7;
    std::atomic<bool> ready{false};
    std::atomic<bool> go{false};
    std::atomic<bool> queuing_done{false};
    std::atomic<bool> shutdown_done{false};
    std::thread producer([&] {
      ready.store(true);
      while (!go.load()) {
      }
      if (shut_first) {
        while (!shutdown_done.load()) std::this_thread::yield();
      } else if (round % 2 == 1) {
        Spin(delay);
      }
      for (Queued& entry : queued) entry.answer = runner->TryRunTask(entry.task.get());
      queuing_done.store(true);
    });
    while (!ready.load()) {
    }
    go.store(true);
    if (queue_first) {
      while (!queuing_done.load()) std::this_thread::yield();
    } else if (round % 2 == 0) {
      Spin(delay);
    }
    // Every worker ends in time here (the tasks do not block), so the pool's
    // result is S_OK.
    EXPECT_EQ(runner->Shutdown(), S_OK) << "round " << round;
    shutdown_done.store(true);
    producer.join();

    // The runner is still alive: its queue has not been destroyed, so a task
    // left in it would still be waiting now.
    for (size_t i = 0; i < queued.size(); ++i) {
      TestTask* task = queued[i].task.get();
      SCOPED_TRACE(::testing::Message() << "round " << round << ", task " << i);
      if (queued[i].answer == S_OK) {
        ++accepted;
        ASSERT_TRUE(task->done_event()->Wait(10000));
        EXPECT_FALSE(task->IsRunning());
        if (task->started() == 0) {
          EXPECT_EQ(task->GetRunResult(), HR_CANCELLED);
        } else {
          EXPECT_EQ(task->finished(), 1);
          EXPECT_EQ(task->GetRunResult(), S_OK);
        }
      } else {
        ASSERT_EQ(queued[i].answer, S_FALSE);
        ++refused;
        EXPECT_EQ(task->started(), 0);
        EXPECT_FALSE(task->done_event()->IsSet());
        EXPECT_EQ(task->GetRunResult(), S_FALSE);
      }
    }
    if (HasFailure()) break;
    runner.Release();
    // Nothing holds a refused or ended task but the test.
    for (Queued& entry : queued) EXPECT_EQ(entry.task->GetRefCount(), 1);
  }
  // Both outcomes happened (the fixed rounds make sure of that).
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
  EXPECT_TRUE(Eventually([] { return ThreadPool<TaskRunnerThread>::RunningWorkers() == 0; }));
}

}  // namespace
