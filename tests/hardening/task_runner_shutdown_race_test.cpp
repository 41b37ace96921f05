// Queuing on a runner while another thread shuts it down: every task is
// either accepted and then ended (run, or dropped as cancelled, done set) or
// refused untouched. A task must never be stranded in a stopped queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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

// The round's shape: the spin of the side that waits (more in each round),
// and the two fixed orders, one round in eight each.
int RoundDelay(int round) { return (round / 2 % 50) * 40; }
bool QueueFirst(int round) { return round % 8 == 6; }
bool ShutFirst(int round) { return round % 8 == 7; }

// The thread that queues the tasks of every round: started once, it sleeps
// between rounds until the next is armed. Each round it then meets the
// shutting thread in a spin (ready, go), as a thread started for the round
// would, without the cost of starting one a thousand times.
class Producer {
 public:
  Producer() : thread_([this] { Run(); }) {}
  ~Producer() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      finish_ = true;
    }
    armed_changed_.notify_one();
    thread_.join();
  }

  // Starts the round: returns once both sides are released together.
  void Start(int round, BaseTaskRunner* runner, std::vector<Queued>* queued) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      runner_ = runner;
      queued_ = queued;
      armed_ = round;
    }
    armed_changed_.notify_one();
    while (ready_.load() < round) {
    }
    go_.store(round);
  }
  bool QueuingDone(int round) const { return queuing_done_.load() >= round; }
  void ShutdownDone(int round) { shutdown_done_.store(round); }

 private:
  void Run() {
    for (int last = -1;;) {
      int round = 0;
      BaseTaskRunner* runner = nullptr;
      std::vector<Queued>* queued = nullptr;
      {
        std::unique_lock<std::mutex> hold(mutex_);
        armed_changed_.wait(hold, [&] { return finish_ || armed_ > last; });
        if (finish_) return;
        round = last = armed_;
        runner = runner_;
        queued = queued_;
      }
      ready_.store(round);
      while (go_.load() < round) {
      }
      if (ShutFirst(round)) {
        while (shutdown_done_.load() < round) std::this_thread::yield();
      } else if (round % 2 == 1) {
        Spin(RoundDelay(round));
      }
      for (Queued& entry : *queued) entry.answer = runner->TryRunTask(entry.task.get());
      queuing_done_.store(round);
    }
  }

  std::mutex mutex_;
  std::condition_variable armed_changed_;
  int armed_ = -1;
  bool finish_ = false;
  BaseTaskRunner* runner_ = nullptr;
  std::vector<Queued>* queued_ = nullptr;
  std::atomic<int> ready_{-1};
  std::atomic<int> go_{-1};
  std::atomic<int> queuing_done_{-1};
  std::atomic<int> shutdown_done_{-1};
  std::thread thread_;
};

TEST(TaskRunnerShutdownRace, EveryTaskIsEitherEndedOrRefusedUntouched) {
  TaskWatchdog watchdog(std::chrono::seconds(240));
  int accepted = 0;
  int refused = 0;
  Producer producer;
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
    producer.Start(round, runner.get(), &queued);
    if (QueueFirst(round)) {
      while (!producer.QueuingDone(round)) std::this_thread::yield();
    } else if (round % 2 == 0) {
      Spin(RoundDelay(round));
    }
    // Every worker ends in time here (the tasks do not block), so the pool's
    // result is S_OK.
    EXPECT_EQ(runner->Shutdown(), S_OK) << "round " << round;
    producer.ShutdownDone(round);
    while (!producer.QueuingDone(round)) std::this_thread::yield();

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
