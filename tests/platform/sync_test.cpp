#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(Sync, AutoResetEventReleasesOneWaiterPerSet) {
  Event event(false, false);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait(5000)) ++woken;
    });
  }
  // Each Set lets exactly one waiter through and resets the event.
  event.Set();
  while (woken.load() < 1) SleepMilliseconds(1);
  EXPECT_FALSE(event.IsSet());
  event.Set();
  while (woken.load() < 2) SleepMilliseconds(1);
  EXPECT_FALSE(event.IsSet());
  event.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
}

TEST(Sync, ManualResetEventStaysSetAndTimesOut) {
  Event event(true, false);
  EXPECT_FALSE(event.Wait(1));
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.Wait(0));
  event.Reset();
  EXPECT_FALSE(event.Wait(0));
}

// A zero timeout polls: an unset event answers at once, a set auto-reset
// event lets exactly one poll through.
TEST(Sync, AutoResetEventPolledWithZeroTimeout) {
  Event event(false, false);
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.Wait(0));
}

TEST(Sync, RecursiveLockReentersOnOneThread) {
  RecursiveLock lock{};
  lock.Initialize();
  lock.Enter();
  lock.Enter();
  bool other_got_it = true;
  std::thread([&] { other_got_it = lock.TryEnter(); }).join();
  EXPECT_FALSE(other_got_it);
  lock.Leave();
  lock.Leave();
  std::thread([&] {
    other_got_it = lock.TryEnter();
    if (other_got_it) lock.Leave();
  }).join();
  EXPECT_TRUE(other_got_it);
  lock.Destroy();
}

}  // namespace
