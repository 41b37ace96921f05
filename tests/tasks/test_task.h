// A task whose work the tests control: it can block on a gate, fail its
// owner lookup or its work, and it counts its runs and how many of them
// overlapped.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "utilities/core/holders.h"
#include "utilities/threading/task_base.h"

class TestTask : public TaskBase {
 public:
  struct Options {
    int32_t type = kUserMigrationTaskType;
    bool unsignalled = true;
    Event* gate = nullptr;  // DoWork waits until it is set
    HRESULT work_result = S_OK;
    HRESULT owner_result = S_OK;
    bool override_merge = false;  // answer merge_result to every merge test
    HRESULT merge_result = S_FALSE;
    std::function<void()> on_work;
  };

  static RefPtr<TestTask> Create(Options options) {
    RefPtr<TestTask> task(new TestTask(std::move(options)));
    const HRESULT hr = task->options_.unsignalled ? task->InitializeUnsignalled() : task->Initialize();
    EXPECT_EQ(hr, S_OK);
    return task;
  }
  static RefPtr<TestTask> Create() { return Create(Options{}); }

  HRESULT DoWork() override {
    const int active = ++active_;
    int seen = max_active_.load();
    while (active > seen && !max_active_.compare_exchange_weak(seen, active)) {
    }
    Bump(&started_);
    if (options_.gate != nullptr) options_.gate->Wait(INFINITE);
    if (options_.on_work) options_.on_work();
    --active_;
    Bump(&finished_);
    return options_.work_result;
  }

  HRESULT TaskOwner(char16_t** owner) override {
    if (FAILED(options_.owner_result)) {
      if (owner != nullptr) *owner = nullptr;
      return options_.owner_result;
    }
    return TaskBase::TaskOwner(owner);
  }

  HRESULT TryMergeWith(TaskBase* other) override {
    ++merge_calls_;
    return options_.override_merge ? options_.merge_result : TaskBase::TryMergeWith(other);
  }
  int merge_calls() const { return merge_calls_.load(); }

  void WaitUntilStarted(int runs) { WaitFor(&started_, runs); }
  void WaitUntilFinished(int runs) { WaitFor(&finished_, runs); }
  int started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }
  int finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }
  int max_active() const { return max_active_.load(); }

 private:
  explicit TestTask(Options options) : TaskBase(options.type), options_(std::move(options)) {}

  void Bump(int* counter) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++*counter;
    changed_.notify_all();
  }
  void WaitFor(int* counter, int value) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return *counter >= value; });
  }

  Options options_;
  std::atomic<int> active_{0};
  std::atomic<int> max_active_{0};
  std::atomic<int> merge_calls_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  int finished_ = 0;
};

// Polls a condition that other threads make true; gives up after a minute so
// a broken build fails instead of hanging.
inline bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 60000; ++i) {
    if (condition()) return true;
    SleepMilliseconds(1);
  }
  return condition();
}
