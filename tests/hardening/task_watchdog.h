// Ends the test program when a test overruns its time, so that a deadlock
// fails the run (with the test's name on stderr) instead of hanging it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

class TaskWatchdog {
 public:
  explicit TaskWatchdog(std::chrono::seconds limit) {
    thread_ = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (changed_.wait_for(lock, limit, [this] { return finished_; })) return;
      const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
      std::fprintf(stderr, "watchdog: %s.%s still running after %lld s; ending the program\n",
                   test != nullptr ? test->test_suite_name() : "?", test != nullptr ? test->name() : "?",
                   static_cast<long long>(limit.count()));
      std::fflush(stderr);
      _exit(124);
    });
  }
  ~TaskWatchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  TaskWatchdog(const TaskWatchdog&) = delete;
  TaskWatchdog& operator=(const TaskWatchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
  std::thread thread_;
};
