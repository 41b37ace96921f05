/*
 * Tests the worker pool without a task runner around it. The test makes the queue itself, hands it
 * to the pool, and follows AddTask with Notify, since adding a task to the queue is separate from
 * waking a worker.
 */
#include "utilities/threading/thread_pool.h"

#include <gtest/gtest.h>

#include "test_task.h"
#include "utilities/core/holders.h"
#include "utilities/threading/task_manager.h"

namespace {

using Pool = ThreadPool<TaskRunnerThread>;

TEST(ThreadPool, RejectsBadArguments) {
  RefPtr<TaskManager> queue;
  ASSERT_EQ(TaskManager::CreateInstance(queue.Receive()), S_OK);
  // A junk start value shows that a refused call resets the out pointer to null; it is never
  // dereferenced.
  Pool* pool = reinterpret_cast<Pool*>(0x1);
  EXPECT_EQ(Pool::CreateInstance(queue.get(), 0, &pool), E_INVALIDARG);
  EXPECT_EQ(pool, nullptr);
  EXPECT_EQ(Pool::CreateInstance(queue.get(), 201, &pool), E_INVALIDARG);
  EXPECT_EQ(Pool::CreateInstance(nullptr, 1, &pool), E_INVALIDARG);
  EXPECT_EQ(Pool::CreateInstance(queue.get(), 1, nullptr), E_INVALIDARG);
}

TEST(ThreadPool, ShutdownStopsEveryWorkerOnceAndRefusesLaterWakeUps) {
  RefPtr<TaskManager> queue;
  ASSERT_EQ(TaskManager::CreateInstance(queue.Receive()), S_OK);
  ScopedPtr<Pool> pool;
  ASSERT_EQ(Pool::CreateInstance(queue.get(), 3, pool.Receive()), S_OK);
  EXPECT_EQ(pool->thread_count(), 3u);
  // At least three, not exactly three, because the count covers the whole process and workers of
  // earlier tests may still be ending.
  EXPECT_GE(Pool::RunningWorkers(), 3u);

  // A task queued on the pool's queue runs after one wake-up.
  RefPtr<TestTask> task = TestTask::Create();
  bool merged = true;
  ASSERT_EQ(queue->AddTask(task.get(), &merged), S_OK);
  ASSERT_EQ(pool->Notify(), S_OK);
  ASSERT_TRUE(task->done_event()->Wait(INFINITE));

  EXPECT_EQ(pool->Shutdown(), S_OK);
  EXPECT_TRUE(Eventually([] { return Pool::RunningWorkers() == 0; }));
  EXPECT_EQ(pool->Notify(), E_UNEXPECTED);
  EXPECT_EQ(pool->NotifyAlways(), S_OK);  // posts, but nobody listens
  EXPECT_EQ(pool->Shutdown(), S_OK);
}

}  // namespace

