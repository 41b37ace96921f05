/*
 * Checks the recorded size, alignment and null handling of task memory blocks.
 */
#include "platform/task_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(TaskMemory, SizeIsReadBackAndBlocksAreAligned) {
  void* block = CoTaskMemAlloc(37);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(CoTaskMemGetSize(block), 37u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
  std::memset(block, 0xAB, 37);
  CoTaskMemFree(block);
  CoTaskMemFree(nullptr);
  EXPECT_EQ(CoTaskMemGetSize(nullptr), 0u);
  // So near SIZE_MAX, adding over 4 bytes of bookkeeping would wrap to a tiny size.
  EXPECT_EQ(CoTaskMemAlloc(SIZE_MAX - 4), nullptr);
}

}  // namespace
