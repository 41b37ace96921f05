/*
 * Checks the state a task carries: its done event, its stop event, its running flag and its run
 * result. The tests drive these directly from the test thread, without a queue, and cover a task
 * with no events as well as initialised ones. They also pin down the defaults for owner, merging
 * and scheduling notices.
 */
#include "utilities/threading/task_base.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/task_memory.h"
#include "platform/wide_text.h"
#include "test_task.h"

namespace {

// One way to initialise a task, with the done event's expected state afterwards; name becomes the
// last part of the test's name.
struct InitCase {
  const char* name;
  bool unsignalled;
  bool done_set;
};

class TaskBaseInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(TaskBaseInit, CreatesEventsOnceInTheirStartingState) {
  const InitCase& c = GetParam();
  TestTask::Options options;
  options.unsignalled = c.unsignalled;
  RefPtr<TestTask> task = TestTask::Create(options);
  ASSERT_NE(task->done_event(), nullptr);
  ASSERT_NE(task->stop_event(), nullptr);
  EXPECT_EQ(task->done_event()->IsSet(), c.done_set);
  EXPECT_FALSE(task->stop_event()->IsSet());
  EXPECT_FALSE(task->IsRunning());

  // A second initialisation of either kind must be refused and leave the same event object in the
  // same state, so pointers already taken from the task stay usable.
  Event* done = task->done_event();
  EXPECT_EQ(task->Initialize(), HR_INVALID_STATE);
  EXPECT_EQ(task->InitializeUnsignalled(), HR_INVALID_STATE);
  EXPECT_EQ(task->done_event(), done);
  EXPECT_EQ(task->done_event()->IsSet(), c.done_set);
}

INSTANTIATE_TEST_SUITE_P(Initializers, TaskBaseInit,
                         ::testing::Values(InitCase{"Signalled", false, true}, InitCase{"Unsignalled", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A task that was never initialised has no events.
class BareTask : public TaskBase {
 public:
  BareTask() : TaskBase(kCalendarSyncTaskType) {}
  HRESULT DoWork() override { return S_OK; }
};

TEST(TaskBase, OperationsOnMissingEventsFail) {
  RefPtr<BareTask> task(new BareTask());
  EXPECT_EQ(task->ResetUnsignalled(), HR_INVALID_STATE);
  EXPECT_EQ(task->SetStopTask(true), E_HANDLE);
  // Starts as true so that the check below proves the failing call still wrote false.
  bool stopped = true;
  EXPECT_EQ(task->SleepTaskMillisecondsOrUntilStopped(0, &stopped), E_HANDLE);
  EXPECT_FALSE(stopped);
  EXPECT_FALSE(task->TaskStopped());
  // The running flag changes even though the event cannot be touched.
  EXPECT_EQ(task->StartRunning(), E_HANDLE);
  EXPECT_TRUE(task->IsRunning());
  EXPECT_EQ(task->EndRunning(), E_HANDLE);
  EXPECT_FALSE(task->IsRunning());
}

TEST(TaskBase, RunningTogglesTheDoneEvent) {
  TestTask::Options options;
  options.unsignalled = false;
  RefPtr<TestTask> task = TestTask::Create(options);
  ASSERT_EQ(task->StartRunning(), S_OK);
  EXPECT_TRUE(task->IsRunning());
  EXPECT_FALSE(task->done_event()->IsSet());
  ASSERT_EQ(task->EndRunning(), S_OK);
  EXPECT_FALSE(task->IsRunning());
  EXPECT_TRUE(task->done_event()->IsSet());

  // Both events are set at this point, done by EndRunning and stop by this call, so the reset is
  // seen to clear the two of them.
  task->SetStopTask(true);
  ASSERT_EQ(task->ResetUnsignalled(), S_OK);
  EXPECT_FALSE(task->done_event()->IsSet());
  EXPECT_FALSE(task->stop_event()->IsSet());
}

TEST(TaskBase, StopEventIsPolledAndEndsASleep) {
  RefPtr<TestTask> task = TestTask::Create();
  bool stopped = true;
  EXPECT_EQ(task->SleepTaskMillisecondsOrUntilStopped(0, &stopped), S_OK);
  EXPECT_FALSE(stopped);
  EXPECT_EQ(task->SleepTaskMillisecondsOrUntilStopped(1, &stopped), S_OK);
  EXPECT_FALSE(stopped);
  EXPECT_FALSE(task->TaskStopped());

  ASSERT_EQ(task->SetStopTask(true), S_OK);
  EXPECT_TRUE(task->TaskStopped());
  // The stop request is not used up by reading it: TaskStopped has just seen it, and the sleep
  // sees it again. It lasts until SetStopTask(false).
  EXPECT_EQ(task->SleepTaskMillisecondsOrUntilStopped(0, &stopped), S_OK);
  EXPECT_TRUE(stopped);
  ASSERT_EQ(task->SetStopTask(false), S_OK);
  EXPECT_FALSE(task->TaskStopped());

  // A long sleep ends as soon as another thread asks the task to stop.
  std::thread stopper([&] {
    SleepMilliseconds(5);
    task->SetStopTask(true);
  });
  stopped = false;
  // The limit is ten minutes, while the stop comes after about 5 ms. Should the stop arrive before
  // the sleep begins, the result is the same, because the event stays set.
  EXPECT_EQ(task->SleepTaskMillisecondsOrUntilStopped(600000, &stopped), S_OK);
  EXPECT_TRUE(stopped);
  stopper.join();
  // A null out-parameter is allowed.
  EXPECT_EQ(task->SleepTaskMillisecondsOrUntilStopped(0, nullptr), S_OK);
}

TEST(TaskBase, OwnerAndMergeDefaults) {
  RefPtr<TestTask> task = TestTask::Create();
  RefPtr<TestTask> other = TestTask::Create();
  // A non-null starting value shows that the call replaces the pointer; the string it returns is
  // the caller's to free with CoTaskMemFree.
  char16_t* owner = reinterpret_cast<char16_t*>(0x1);
  ASSERT_EQ(task->TaskOwner(&owner), S_OK);
  EXPECT_EQ(WideCompare(owner, u"Unknown User"), 0);
  CoTaskMemFree(owner);
  // The qualified name calls the base class's version even if TestTask overrides it.
  EXPECT_EQ(task->TaskBase::TaskOwner(nullptr), E_INVALIDARG);

  // By default a task merges only with itself: S_OK means absorbed, S_FALSE means the two stay
  // separate.
  EXPECT_EQ(task->TryMergeWith(task.get()), S_OK);
  EXPECT_EQ(task->TryMergeWith(other.get()), S_FALSE);
  EXPECT_EQ(task->OnAddNewScheduledTask(1, 2), S_OK);
  EXPECT_EQ(task->OnUpdateExistingScheduledTask(3, 4), S_OK);
  EXPECT_EQ(task->OnScheduledTaskCancelled(), S_OK);
}

// S_FALSE is the run result of a task that has not finished. Cancelling a waiting task sets
// HR_CANCELLED and the done event, so anyone waiting on it is released; a running task is refused
// with S_FALSE and keeps both unchanged.
TEST(TaskBase, CancelUnstartedEndsOnlyATaskThatIsNotRunning) {
  RefPtr<TestTask> waiting = TestTask::Create();
  EXPECT_EQ(waiting->GetRunResult(), S_FALSE);
  EXPECT_EQ(waiting->CancelUnstarted(), S_OK);
  EXPECT_TRUE(waiting->done_event()->IsSet());
  EXPECT_EQ(waiting->GetRunResult(), HR_CANCELLED);

  RefPtr<TestTask> running = TestTask::Create();
  running->StartRunning();
  EXPECT_EQ(running->CancelUnstarted(), S_FALSE);
  EXPECT_FALSE(running->done_event()->IsSet());
  EXPECT_EQ(running->GetRunResult(), S_FALSE);
}

}  // namespace
