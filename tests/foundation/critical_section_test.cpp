/*
 * Checks mutual exclusion and reentrancy of the section. One test lets eight threads race for a
 * section made of zero bytes, then reads its state once all are joined. The other uses a single
 * thread and two guards to follow the depth through nested locks and refused calls.
 */
#include "utilities/core/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace {

// A section in zero-filled storage whose constructor never ran, as a static
// section taken before its own initialiser.
alignas(CriticalSection) unsigned char g_zeroed_storage[sizeof(CriticalSection)];

TEST(CriticalSection, ZeroFilledSectionRaceInitialisesOnceAndExcludes) {
  std::memset(g_zeroed_storage, 0, sizeof(g_zeroed_storage));
  auto* section = reinterpret_cast<CriticalSection*>(g_zeroed_storage);
  ASSERT_EQ(section->state(), CriticalSection::kNotInitialized);

  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<bool> go{false};
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  // Not atomic: only the section guards it, so a lost update would leave it below 8 * 2000 =
  // 16000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) {
      }
      for (int i = 0; i < kRounds; ++i) {
        CriticalSectionLock lock(section);
        // fetch_add returns the earlier value, so nonzero means another thread is still inside.
        if (inside.fetch_add(1) != 0) ++overlaps;
        ++counter;
        inside.fetch_sub(1);
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, kThreads * kRounds);
  EXPECT_EQ(section->state(), CriticalSection::kReady);
  EXPECT_EQ(section->depth(), 0);
  // The raw storage runs no destructor by itself.
  section->~CriticalSection();
}

TEST(CriticalSection, GuardIsReentrantAndRefusesMisuse) {
  CriticalSection section;
  CriticalSectionLock outer;
  EXPECT_EQ(outer.Lock(nullptr), E_INVALIDARG);
  ASSERT_EQ(outer.Lock(&section), S_OK);
  // Refused because the guard already holds a section; the depth stays 1.
  EXPECT_EQ(outer.Lock(&section), E_FAIL);
  {
    CriticalSectionLock inner(section);  // the same thread enters again
    EXPECT_EQ(section.depth(), 2);
  }
  EXPECT_EQ(section.depth(), 1);
  outer.Unlock();
  EXPECT_EQ(section.depth(), 0);
  // After Unlock the guard may lock again.
  EXPECT_EQ(outer.Lock(&section), S_OK);
}

}  // namespace
