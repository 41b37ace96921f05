/*
 * Checks how the arrays grow, remove, search and own. The value array is driven through appends
 * past its first capacity, a removal and a Free. The pointer array is watched through a count of
 * live objects, which shows who deletes what when an owner and a shallow view meet.
 */
#include "utilities/core/dynamic_array.h"

#include <gtest/gtest.h>

namespace {

TEST(DynamicArray, GrowsBy32AndZeroesNewSlots) {
  DynamicArray<uint32_t> array;
  for (uint32_t i = 1; i <= 32; ++i) ASSERT_EQ(array.Append(i), S_OK);
  EXPECT_EQ(array.GetCapacity(), 32u);
  ASSERT_EQ(array.Append(33), S_OK);
  EXPECT_EQ(array.GetCapacity(), 64u);
  EXPECT_EQ(array.GetCount(), 33u);
  // Slots 33 to 63 lie past the count but inside the capacity.
  for (unsigned i = 33; i < 64; ++i) EXPECT_EQ(array.GetData()[i], 0u) << i;
  for (unsigned i = 0; i < 33; ++i) EXPECT_EQ(array[i], i + 1);
}

TEST(DynamicArray, RemoveAtMovesLastIntoPlaceAndFindReports) {
  DynamicArray<uint32_t> array;
  // Starts nonzero, so the 0 after a miss must come from Find.
  unsigned index = 7;
  EXPECT_EQ(array.Find(5, &index), S_FALSE);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(array.Find(5, nullptr), E_INVALIDARG);
  array.Append(10);
  array.Append(20);
  array.Append(30);
  uint32_t removed = 0;
  // 10, 20, 30 becomes 30, 20, so the order is not kept.
  ASSERT_EQ(array.RemoveAt(0, &removed), S_OK);
  EXPECT_EQ(removed, 10u);
  EXPECT_EQ(array.GetCount(), 2u);
  EXPECT_EQ(array[0], 30u);
  EXPECT_EQ(array[1], 20u);
  removed = 99;
  // Index 2 equals the count and is out of range; the output is still cleared.
  EXPECT_EQ(array.RemoveAt(2, &removed), E_INVALIDARG);
  EXPECT_EQ(removed, 0u);
  ASSERT_EQ(array.Find(20, &index), S_OK);
  EXPECT_EQ(index, 1u);
  array.Free();
  EXPECT_EQ(array.GetCount(), 0u);
  EXPECT_EQ(array.GetCapacity(), 0u);
  EXPECT_EQ(array.GetData(), nullptr);
}

struct Counted {
  static int live;
  Counted() { ++live; }
  ~Counted() { --live; }
};
int Counted::live = 0;

TEST(OwnedPtrArray, OwnsElementsUnlessShallow) {
  {
    OwnedPtrArray<Counted> owner;
    OwnedPtr<Counted> first(new Counted);
    EXPECT_EQ(owner.Append(first), S_OK);
    EXPECT_FALSE(first);
    OwnedPtr<Counted> empty;
    EXPECT_EQ(owner.Append(empty), E_INVALIDARG);

    OwnedPtrArray<Counted> view;
    ASSERT_EQ(view.CopyShallow(owner), S_OK);
    OwnedPtr<Counted> second(new Counted);
    EXPECT_EQ(view.Append(second), E_FAIL);
    EXPECT_TRUE(second);  // the holder still owns it
    // One object belongs to owner, the other to second.
    EXPECT_EQ(Counted::live, 2);
    view.DeleteAll();  // a view deletes nothing
    EXPECT_EQ(Counted::live, 2);
  }
  EXPECT_EQ(Counted::live, 0);
}

}  // namespace
