// Guards of the concurrency tests: a watchdog that ends the test program with
// a failure when a test stays stuck (a deadlock would otherwise hang the run),
// and a check, from another thread, that a connection's lock is free.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "utilities/core/critical_section.h"
#include "utilities/core/holders.h"
#include "utilities/sqlite/sqlite_database.h"

class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::string what) : what_(std::move(what)) {
    thread_ = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!stopped_.wait_for(lock, limit, [this] { return stop_; })) {
        std::fprintf(stderr, "Watchdog: %s did not finish within %lld s (deadlock?)\n", what_.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;
};

// True when another thread takes and leaves the connection lock within the
// time; a lock still held (leaked) by anybody gives false.
inline bool ConnectionLockIsFree(SqliteDatabase* database,
                                 std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  RefPtr<SqliteDatabase> keep;
  keep.Assign(database);
  std::thread([done, keep = std::move(keep)]() mutable {
    {
      CriticalSectionLock lock;
      keep->LockConnection(&lock);
    }
    done->set_value();
  }).detach();
  return finished.wait_for(limit) == std::future_status::ready;
}
