// Two threads bump one plain counter without a lock. The assertions hold
// whatever the interleaving, so only ThreadSanitizer's report of the race
// can make this test fail.
#include <gtest/gtest.h>

#include <thread>

namespace {

int g_counter = 0;

void Bump() {
  for (int i = 0; i < 1000; ++i) g_counter = g_counter + 1;
}

TEST(TsanCanary, UnsynchronisedCounterIsReported) {
  std::thread first(Bump);
  std::thread second(Bump);
  first.join();
  second.join();
  EXPECT_GT(g_counter, 0);
  EXPECT_LE(g_counter, 2000);
}

}  // namespace
