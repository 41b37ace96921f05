// The request watcher: one replaced while a request is still being handled
// with it is waited for, since what it captured may end once WatchRequests
// returns (a test's locals, when it removes its watcher and returns).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "fakecloud/fake_cloud_world_fixture.h"

namespace {

TEST_F(FakeWorldTest, ReplacingTheWatcherWaitsForTheRequestsHandledWithIt) {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  std::atomic<int> order{0};
  int watcher_ended = 0;
  int replace_returned = 0;
  world_.cloud().WatchRequests([&](const fake_cloud::Request&, bool handled) {
    if (handled) return false;
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    watcher_ended = ++order;
    return false;
  });
  std::thread request([&] { EXPECT_EQ(204, fake_cloud_test::Send("GET", Url("/probe_204"), "").status); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return entered; });
  }
  std::future<void> replacing = std::async(std::launch::async, [&] {
    world_.cloud().WatchRequests(nullptr);
    replace_returned = ++order;
  });
  // The watcher still runs: removing it does not return meanwhile.
  EXPECT_EQ(std::future_status::timeout, replacing.wait_for(std::chrono::milliseconds(200)));
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  changed.notify_all();
  replacing.get();
  request.join();
  EXPECT_EQ(1, watcher_ended);
  EXPECT_EQ(2, replace_returned);
}

}  // namespace
