/*
 * Drives the task runner through its public calls and watches the effects on test tasks: their
 * start and finish counts, done events, run results and reference counts. A test typically queues
 * a task that blocks on an Event gate inside DoWork, waits until it has started, queues more work
 * or shuts down while the worker is held, then opens the gate and checks. The gate makes the
 * interleaving certain instead of a matter of timing. Gates are locals that workers wait on, so a
 * test has to open its gate before it returns.
 */
#include "utilities/threading/task_runner.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_task.h"
#include "utilities/threading/thread_pool.h"

namespace {

// Checks with EXPECT because ASSERT returns without a value and so cannot be used in a function
// that returns one. After a failed creation the caller gets whatever the runner holds.
RefPtr<BaseTaskRunner> MakeRunner(uint32_t threads) {
  RefPtr<BaseTaskRunner> runner;
  EXPECT_EQ(SimpleTaskRunner::CreateInstance(threads, runner.Receive()), S_OK);
  return runner;
}

// Every worker of the process has finished (workers let go by a destroyed
// pool end on their own).
bool AllWorkersEnded() {
  // The count is static and covers every pool of this thread type, so workers still ending from an
  // earlier test are waited for too.
  return Eventually([] { return ThreadPool<TaskRunnerThread>::RunningWorkers() == 0; });
}

struct ThreadCountCase {
  uint32_t threads;
  HRESULT expected;
};

class RunnerThreadCount : public ::testing::TestWithParam<ThreadCountCase> {};

TEST_P(RunnerThreadCount, AcceptsOneToTwoHundredWorkers) {
  RefPtr<BaseTaskRunner> runner;
  EXPECT_EQ(SimpleTaskRunner::CreateInstance(GetParam().threads, runner.Receive()), GetParam().expected);
  EXPECT_EQ(static_cast<bool>(runner), GetParam().expected == S_OK);
  if (runner) {
    // Every worker is up and waiting: one task per worker keeps all busy.
    Event gate(true, false);
    std::vector<RefPtr<TestTask>> tasks;
    TestTask::Options options;
    options.gate = &gate;
    // All tasks block on one gate, so the waits below return only when as many workers as tasks
    // are inside DoWork together. With 200 tasks and 199 workers the last task would never start.
    // One Set has to let all of them go, so the event must stay set.
    for (uint32_t i = 0; i < GetParam().threads; ++i) {
      tasks.push_back(TestTask::Create(options));
      ASSERT_EQ(runner->TryRunTask(tasks.back().get()), S_OK);
    }
    for (auto& task : tasks) task->WaitUntilStarted(1);
    gate.Set();
    for (auto& task : tasks) EXPECT_TRUE(task->done_event()->Wait(INFINITE));
    EXPECT_EQ(runner->Shutdown(), S_OK);
  }
  // The rejected counts come here too with an empty runner, which shows that a refused creation
  // leaves no worker behind.
  runner.Release();
  EXPECT_TRUE(AllWorkersEnded());
}

INSTANTIATE_TEST_SUITE_P(Counts, RunnerThreadCount,
                         ::testing::Values(ThreadCountCase{0, E_INVALIDARG}, ThreadCountCase{201, E_INVALIDARG},
                                           ThreadCountCase{1, S_OK}, ThreadCountCase{200, S_OK}),
                         [](const auto& info) { return "Threads" + std::to_string(info.param.threads); });

TEST(TaskRunner, RejectsNullArguments) {
  EXPECT_EQ(SimpleTaskRunner::CreateInstance(1, nullptr), E_INVALIDARG);
  RefPtr<BaseTaskRunner> runner = MakeRunner(1);
  EXPECT_EQ(runner->TryRunTask(nullptr), E_INVALIDARG);
  // The count is checked even on a runner that CreateInstance has already set up.
  EXPECT_EQ(runner->Init(0), E_INVALIDARG);
}

TEST(TaskRunner, OneWorkerRunsTasksInQueueOrder) {
  RefPtr<BaseTaskRunner> runner = MakeRunner(1);
  Event gate(true, false);
  std::mutex mutex;
  std::vector<int> order;
  std::vector<RefPtr<TestTask>> tasks;
  for (int i = 0; i < 5; ++i) {
    TestTask::Options options;
    if (i == 0) options.gate = &gate;  // holds the worker until all are queued
    // Takes i by value, because the loop has moved on by the time a worker calls this. The mutex
    // and the list are shared by reference and outlive the waits below.
    options.on_work = [&, i] {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(i);
    };
    tasks.push_back(TestTask::Create(options));
    ASSERT_EQ(runner->TryRunTask(tasks.back().get()), S_OK);
  }
  gate.Set();
  // Waits for each task instead of shutting down, since Shutdown drops tasks that have not
  // started. Once all are done nobody writes to the list, so it is read without the lock.
  for (auto& task : tasks) ASSERT_TRUE(task->done_event()->Wait(INFINITE));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(TaskRunner, TaskQueuedAgainWhileWaitingIsMergedWithoutAWakeUp) {
  RefPtr<BaseTaskRunner> runner = MakeRunner(1);
  Event gate(true, false);
  TestTask::Options blocking;
  blocking.gate = &gate;
  RefPtr<TestTask> blocker = TestTask::Create(blocking);
  RefPtr<TestTask> task = TestTask::Create();

  ASSERT_EQ(runner->TryRunTask(blocker.get()), S_OK);
  // A started blocker has used up its own wake-up, so the counts below belong to the second task
  // alone: 1 after it is queued, still 1 after it is queued again.
  blocker->WaitUntilStarted(1);
  ASSERT_EQ(runner->TryRunTask(task.get()), S_OK);
  EXPECT_EQ(runner->PendingWakeUps(), 1u);
  ASSERT_EQ(runner->TryRunTask(task.get()), S_OK);
  EXPECT_EQ(runner->PendingWakeUps(), 1u);
  // One reference is the local pointer's and one the queue's; the merged request must not keep a
  // third.
  EXPECT_EQ(task->GetRefCount(), 2);

  gate.Set();
  ASSERT_TRUE(task->done_event()->Wait(INFINITE));
  ASSERT_EQ(runner->Shutdown(), S_OK);
  EXPECT_EQ(task->started(), 1);
  EXPECT_EQ(task->GetRunResult(), S_OK);
}

TEST(TaskRunner, TaskQueuedAgainWhileRunningRunsAgainAfterwardsOnOneWorkerAtATime) {
  // Three workers, so that one is free to take the second wake-up while the first is held in
  // DoWork.
  RefPtr<BaseTaskRunner> runner = MakeRunner(3);
  Event gate(true, false);
  TestTask::Options options;
  options.gate = &gate;
  RefPtr<TestTask> task = TestTask::Create(options);

  ASSERT_EQ(runner->TryRunTask(task.get()), S_OK);
  task->WaitUntilStarted(1);
  ASSERT_EQ(runner->TryRunTask(task.get()), S_OK);
  // Another worker takes the wake-up, finds the task running and leaves it.
  ASSERT_TRUE(Eventually([&] { return runner->PendingWakeUps() == 0; }));
  EXPECT_EQ(task->started(), 1);

  gate.Set();
  // Both runs must be through before Shutdown, which would otherwise drop the second if it had not
  // started. The gate is still set, so the second run does not block.
  task->WaitUntilFinished(2);
  ASSERT_EQ(runner->Shutdown(), S_OK);
  EXPECT_EQ(task->started(), 2);
  EXPECT_EQ(task->max_active(), 1);
  // The finish count rises inside DoWork, before the run is over. Shutdown has waited for the
  // worker, so the event can be checked here without a wait.
  EXPECT_TRUE(task->done_event()->IsSet());
}

TEST(TaskRunner, WorkersRunDifferentTasksAtOnce) {
  RefPtr<BaseTaskRunner> runner = MakeRunner(4);
  Event gate(true, false);
  std::vector<RefPtr<TestTask>> tasks;
  for (int i = 0; i < 4; ++i) {
    TestTask::Options options;
    options.gate = &gate;
    tasks.push_back(TestTask::Create(options));
    ASSERT_EQ(runner->TryRunTask(tasks.back().get()), S_OK);
  }
  // Returns for all four only if four workers hold a task at the same moment. As every task has
  // started, Shutdown lets them finish and drops none.
  for (auto& task : tasks) task->WaitUntilStarted(1);
  gate.Set();
  EXPECT_EQ(runner->Shutdown(), S_OK);
  for (auto& task : tasks) EXPECT_EQ(task->finished(), 1);
}

TEST(TaskRunner, ShutdownDropsTasksThatNeverStartedAndReleasesTheirWaiters) {
  RefPtr<BaseTaskRunner> runner = MakeRunner(1);
  Event gate(true, false);
  TestTask::Options blocking;
  blocking.gate = &gate;
  RefPtr<TestTask> blocker = TestTask::Create(blocking);
  RefPtr<TestTask> dropped[2] = {TestTask::Create(), TestTask::Create()};
  ASSERT_EQ(runner->TryRunTask(blocker.get()), S_OK);
  blocker->WaitUntilStarted(1);
  for (auto& task : dropped) ASSERT_EQ(runner->TryRunTask(task.get()), S_OK);

  HRESULT shutdown = E_FAIL;
  // Shutdown waits for the held worker, so it gets its own thread and this one stays free to open
  // the gate. The result starts as E_FAIL and is read only after the join.
  std::thread owner([&] { shutdown = runner->Shutdown(); });
  // The owner's waits on the dropped tasks return although the pool is still
  // waiting for the running task.
  for (auto& task : dropped) {
    EXPECT_TRUE(task->done_event()->Wait(INFINITE));
    EXPECT_EQ(task->GetRunResult(), HR_CANCELLED);
  }
  gate.Set();
  owner.join();
  EXPECT_EQ(shutdown, S_OK);
  EXPECT_EQ(blocker->finished(), 1);
  EXPECT_EQ(blocker->GetRunResult(), S_OK);
  for (auto& task : dropped) {
    EXPECT_EQ(task->started(), 0);
    // Only the local reference is left, so the queue has let go of the tasks it dropped.
    EXPECT_EQ(task->GetRefCount(), 1);
  }

  // Shut down for good: nothing more is queued, a second shutdown is a no-op.
  EXPECT_EQ(runner->TryRunTask(dropped[0].get()), S_FALSE);
  EXPECT_EQ(dropped[0]->GetRefCount(), 1);
  EXPECT_EQ(runner->Shutdown(), S_OK);
}

TEST(TaskRunner, ShutdownPassesOnAPoolThatDidNotStopAndTheWorkerOutlivesIt) {
  RefPtr<BaseTaskRunner> runner = MakeRunner(1);
  // One millisecond is enough for the pool to give up on the worker, which cannot end while the
  // gate is closed.
  runner->SetShutdownWaitMilliseconds(1);
  Event gate(true, false);
  TestTask::Options blocking;
  blocking.gate = &gate;
  RefPtr<TestTask> blocker = TestTask::Create(blocking);
  ASSERT_EQ(runner->TryRunTask(blocker.get()), S_OK);
  blocker->WaitUntilStarted(1);

  EXPECT_EQ(runner->Shutdown(), E_UNEXPECTED);
  // The runner and its pool go away while the worker is still busy; the
  // worker must finish its task and end without touching freed memory.
  runner.Release();
  gate.Set();
  EXPECT_TRUE(blocker->done_event()->Wait(INFINITE));
  EXPECT_EQ(blocker->finished(), 1);
  EXPECT_TRUE(AllWorkersEnded());
}

TEST(TaskRunner, FailingOwnerSkipsTheWorkButEndsTheRun) {
  RefPtr<BaseTaskRunner> runner = MakeRunner(1);
  TestTask::Options options;
  // The owner lookup fails before DoWork is reached, so the start count stays 0. The error becomes
  // the run result and the done event is still set, so waiters do not hang.
  options.owner_result = E_ACCESSDENIED;
  RefPtr<TestTask> task = TestTask::Create(options);
  ASSERT_EQ(runner->TryRunTask(task.get()), S_OK);
  ASSERT_TRUE(task->done_event()->Wait(INFINITE));
  EXPECT_EQ(task->started(), 0);
  EXPECT_FALSE(task->IsRunning());
  EXPECT_EQ(task->GetRunResult(), E_ACCESSDENIED);
}

TEST(TaskRunner, FailingWorkDoesNotStopTheWorker) {
  RefPtr<BaseTaskRunner> runner = MakeRunner(1);
  TestTask::Options failing;
  failing.work_result = E_FAIL;
  RefPtr<TestTask> first = TestTask::Create(failing);
  RefPtr<TestTask> second = TestTask::Create();
  ASSERT_EQ(runner->TryRunTask(first.get()), S_OK);
  ASSERT_EQ(runner->TryRunTask(second.get()), S_OK);
  // With one worker the first task has ended before the second begins, so this single wait also
  // makes the first result final.
  ASSERT_TRUE(second->done_event()->Wait(INFINITE));
  EXPECT_EQ(first->GetRunResult(), E_FAIL);
  EXPECT_EQ(second->GetRunResult(), S_OK);
  EXPECT_EQ(second->finished(), 1);
}

TEST(TaskRunner, ResetTaskCanBeQueuedAndWaitedForAgain) {
  RefPtr<BaseTaskRunner> runner = MakeRunner(2);
  RefPtr<TestTask> task = TestTask::Create();
  for (int run = 1; run <= 3; ++run) {
    ASSERT_EQ(runner->TryRunTask(task.get()), S_OK);
    ASSERT_TRUE(task->done_event()->Wait(INFINITE));
    EXPECT_EQ(task->finished(), run);
    // Clears the done event. Otherwise the next Wait would return at once on the previous run's
    // signal and the finish count could be read too early.
    ASSERT_EQ(task->ResetUnsignalled(), S_OK);
  }
}

}  // namespace
