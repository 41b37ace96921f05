/*
 * Checks that a completion port counts its packets: a post made with nobody waiting is kept, and
 * one packet lets one wait succeed.
 */
#include "platform/completion_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "test_task.h"

namespace {

TEST(CompletionPort, PacketsWaitInThePortUntilTaken) {
  CompletionPort port;
  EXPECT_EQ(port.Wait(0), HR_WAIT_TIMEOUT);
  ASSERT_EQ(port.Post(), S_OK);
  ASSERT_EQ(port.Post(), S_OK);
  EXPECT_EQ(port.PendingPackets(), 2u);
  EXPECT_EQ(port.Wait(0), S_OK);
  // The second packet is already queued, so even an unlimited wait returns at once.
  EXPECT_EQ(port.Wait(INFINITE), S_OK);
  EXPECT_EQ(port.PendingPackets(), 0u);
  EXPECT_EQ(port.Wait(1), HR_WAIT_TIMEOUT);
}

TEST(CompletionPort, EachPacketReleasesOneWaiter) {
  CompletionPort port;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (port.Wait(INFINITE) == S_OK) ++woken;
    });
  }
  port.Post();
  ASSERT_TRUE(Eventually([&] { return woken.load() == 1; }));
  EXPECT_EQ(port.PendingPackets(), 0u);
  // Two more packets match the two threads still waiting; with fewer, a join would never return.
  port.Post();
  port.Post();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_EQ(port.PendingPackets(), 0u);
}

}  // namespace
