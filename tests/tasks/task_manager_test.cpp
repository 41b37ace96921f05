/*
 * Checks the task queue's order, merging, cancelling and reference counts. Tasks go in through
 * AddTask, which either queues them or reports them merged, and come out through
 * TryGetNextTaskToRun, already marked as running. The tests hold their own references, so a count
 * of 2 means the queue holds the task too and 1 means it has let go.
 */
#include "utilities/threading/task_manager.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_task.h"

namespace {

class TaskManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TaskManager::CreateInstance(queue_.Receive()), S_OK); }

  void Add(TaskBase* task, bool expect_merged = false) {
    // Starts as the opposite of what is expected, so a call that never writes the flag fails the
    // check.
    bool merged = !expect_merged;
    ASSERT_EQ(queue_->AddTask(task, &merged), S_OK);
    EXPECT_EQ(merged, expect_merged);
  }
  // Returns null when no task is ready. The reference received is dropped on return, so the
  // pointer is good only while the test holds the task itself.
  TaskBase* Next() {
    RefPtr<TaskBase> task;
    const HRESULT hr = queue_->TryGetNextTaskToRun(task.Receive());
    EXPECT_TRUE(hr == S_OK || hr == S_FALSE);
    TaskBase* raw = task.get();
    // The tests keep their own references; drop the queue's.
    return raw;
  }

  RefPtr<TaskManager> queue_;
};

TEST_F(TaskManagerTest, HandsOutTasksFirstInFirstOutAndMarksThemRunning) {
  std::vector<RefPtr<TestTask>> tasks;
  for (int i = 0; i < 3; ++i) {
    tasks.push_back(TestTask::Create());
    Add(tasks.back().get());
    EXPECT_EQ(tasks.back()->GetRefCount(), 2);
  }
  for (auto& task : tasks) {
    EXPECT_EQ(Next(), task.get());
    EXPECT_TRUE(task->IsRunning());
    EXPECT_EQ(task->GetRefCount(), 1);
  }
  EXPECT_EQ(Next(), nullptr);
}

TEST_F(TaskManagerTest, AbsorbsATaskThatStillWaits) {
  RefPtr<TestTask> task = TestTask::Create();
  RefPtr<TestTask> twin = TestTask::Create();
  Add(task.get());
  Add(task.get(), true);
  Add(twin.get());  // another object of the same type is queued
  // The absorbed second add took no further reference: one for the test, one for the queue.
  EXPECT_EQ(task->GetRefCount(), 2);
  EXPECT_EQ(Next(), task.get());
  EXPECT_EQ(Next(), twin.get());
  EXPECT_EQ(Next(), nullptr);
}

TEST_F(TaskManagerTest, AsksOnlyTasksOfTheSameTypeAndSkipsFailingMergeTests) {
  TestTask::Options calendar;
  calendar.type = kCalendarSyncTaskType;
  calendar.override_merge = true;
  calendar.merge_result = E_FAIL;
  RefPtr<TestTask> queued = TestTask::Create(calendar);
  Add(queued.get());

  TestTask::Options contacts;
  contacts.type = kContactsSyncTaskType;
  RefPtr<TestTask> other_type = TestTask::Create(contacts);
  Add(other_type.get());
  // Adding a contacts task must not put the merge question to the queued calendar task.
  EXPECT_EQ(queued->merge_calls(), 0);

  // The failing test is passed over; the new task is appended.
  RefPtr<TestTask> same_type = TestTask::Create(calendar);
  Add(same_type.get());
  // Only the second calendar task led to a question, and its E_FAIL answer neither failed AddTask
  // nor dropped the new task.
  EXPECT_EQ(queued->merge_calls(), 1);
  EXPECT_EQ(Next(), queued.get());
  EXPECT_EQ(Next(), other_type.get());
  EXPECT_EQ(Next(), same_type.get());
}

TEST_F(TaskManagerTest, RunningTaskQueuedAgainWaitsWithoutHoldingUpOthers) {
  RefPtr<TestTask> task = TestTask::Create();
  RefPtr<TestTask> behind = TestTask::Create();
  Add(task.get());
  ASSERT_EQ(Next(), task.get());
  Add(task.get());  // not waiting any more, so not absorbed
  Add(behind.get());
  // The task queued again is first in line but still running, so it is passed over and keeps its
  // place until EndRunning.
  EXPECT_EQ(Next(), behind.get());
  EXPECT_EQ(Next(), nullptr);
  task->EndRunning();
  EXPECT_EQ(Next(), task.get());
}

TEST_F(TaskManagerTest, EmptyingEndsWaitingTasksAsCancelledButLeavesRunningOnes) {
  RefPtr<TestTask> waiting = TestTask::Create();
  RefPtr<TestTask> running = TestTask::Create();
  Add(running.get());
  ASSERT_EQ(Next(), running.get());
  // The running task is queued a second time, so emptying has to drop that entry without
  // cancelling the run in progress.
  Add(running.get());
  Add(waiting.get());
  ASSERT_EQ(queue_->EmptyTaskQueue(), S_OK);

  EXPECT_EQ(waiting->GetRefCount(), 1);
  EXPECT_EQ(running->GetRefCount(), 1);
  EXPECT_TRUE(waiting->done_event()->IsSet());
  EXPECT_EQ(waiting->GetRunResult(), HR_CANCELLED);
  EXPECT_FALSE(running->done_event()->IsSet());
  EXPECT_TRUE(running->IsRunning());
  EXPECT_EQ(Next(), nullptr);
}

TEST_F(TaskManagerTest, RejectsNullArguments) {
  RefPtr<TestTask> task = TestTask::Create();
  bool merged = true;
  EXPECT_EQ(queue_->AddTask(nullptr, &merged), E_INVALIDARG);
  // The flag is cleared even though the call is rejected.
  EXPECT_FALSE(merged);
  EXPECT_EQ(queue_->AddTask(task.get(), nullptr), E_INVALIDARG);
  EXPECT_EQ(queue_->TryGetNextTaskToRun(nullptr), E_INVALIDARG);
  EXPECT_EQ(TaskManager::CreateInstance(nullptr), E_INVALIDARG);
  // None of the rejected calls kept a reference to the task.
  EXPECT_EQ(task->GetRefCount(), 1);
}

TEST_F(TaskManagerTest, ReleasingTheQueueReleasesItsTasks) {
  RefPtr<TestTask> task = TestTask::Create();
  Add(task.get());
  // Dropping the last reference to the queue cancels what still waits, just as emptying it does,
  // so the task does not stay unfinished.
  queue_.Release();
  EXPECT_EQ(task->GetRefCount(), 1);
  EXPECT_EQ(task->GetRunResult(), HR_CANCELLED);
}

}  // namespace
