/*
 * Exercises Arena with blocks on both sides of the 4096 bytes given to its constructor. Each block
 * is checked for zeros and then filled with a non-zero pattern, so that leftovers showing up in a
 * later block would be noticed. What Free does is judged from the addresses handed out afterwards
 * and from the reserved byte count.
 */
#include "platform/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

bool IsZero(const void* block, size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i < bytes; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

TEST(ArenaTest, BlocksAreZeroedAlignedAndDistinct) {
  Arena arena(4096);
  unsigned char* previous = nullptr;
  for (size_t bytes : {1, 7, 40, 100, 1000, 3000, 20000}) {
    auto* block = static_cast<unsigned char*>(arena.Allocate(bytes));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
    EXPECT_TRUE(IsZero(block, bytes));
    std::memset(block, 0xAB, bytes);  // AddressSanitizer checks the bounds
    EXPECT_NE(block, previous);
    previous = block;
  }
}

TEST(ArenaTest, FreeGivesBackLargeBlocksAndTheLastSmallOne) {
  Arena arena(4096);
  void* small = arena.Allocate(64);
  ASSERT_NE(small, nullptr);
  std::memset(small, 0xFF, 64);
  arena.Free(small);
  void* again = arena.Allocate(64);
  EXPECT_EQ(again, small);  // the space is reused, zeroed again
  EXPECT_TRUE(IsZero(again, 64));

  // Taken while the 64-byte block is still live, so the equality after Free shows that the
  // reservation made for the 65536-byte block, and nothing else, was given back.
  const size_t before = arena.GetReservedBytes();
  void* large = arena.Allocate(1 << 16);
  ASSERT_NE(large, nullptr);
  EXPECT_GE(arena.GetReservedBytes(), before + (1 << 16));
  arena.Free(large);
  EXPECT_EQ(arena.GetReservedBytes(), before);

  void* first = arena.Allocate(32);
  void* second = arena.Allocate(32);
  arena.Free(first);  // not the last one: stays until the arena goes
  EXPECT_NE(arena.Allocate(32), first);
  EXPECT_NE(second, nullptr);
}

}  // namespace
