/*
 * Checks a linked list whose nodes are the test's own variables: linking at the head, unlinking,
 * and the cleanup function run on values when the list is emptied.
 */
#include <gtest/gtest.h>

#include <vector>

#include "utilities/core/linked_list.h"

namespace {

// Global because the cleanup is a plain function given as a template argument; a test clears it
// before use.
std::vector<int> g_cleaned;
void Clean(int value) { g_cleaned.push_back(value); }

template <typename List>
std::vector<int> Values(List& list) {
  std::vector<int> values;
  // Held for the whole walk, which follows the next pointers.
  CriticalSectionLock guard(list.lock());
  for (auto* node = list.GetHead(); node != nullptr; node = node->next) values.push_back(node->value);
  return values;
}

TEST(LinkedListTest, NewNodesGoToTheHead) {
  LinkedList<int> list;
  LinkListNode<int> a, b, c;
  a.value = 1;
  b.value = 2;
  c.value = 3;
  ASSERT_EQ(S_OK, list.AddHead(&a));
  ASSERT_EQ(S_OK, list.AddHead(&b));
  ASSERT_EQ(S_OK, list.AddHead(&c));
  EXPECT_EQ((std::vector<int>{3, 2, 1}), Values(list));
  // b is still linked between c and a, so a second link is refused.
  EXPECT_EQ(HR_INVALID_STATE, list.AddHead(&b));

  ASSERT_EQ(S_OK, list.RemoveNode(&b));
  EXPECT_EQ((std::vector<int>{3, 1}), Values(list));
  EXPECT_FALSE(list.IsLinked(&b));
  EXPECT_EQ(HR_INVALID_STATE, list.RemoveNode(&b));
  ASSERT_EQ(S_OK, list.RemoveNode(&c));
  ASSERT_EQ(S_OK, list.RemoveNode(&a));
  EXPECT_TRUE(Values(list).empty());
  EXPECT_EQ(E_INVALIDARG, list.AddHead(nullptr));
}

TEST(LinkedListTest, DeleteListUnlinksEveryNodeAndCleansItsValue) {
  g_cleaned.clear();
  LinkListNode<int> a, b;
  a.value = 1;
  b.value = 2;
  {
    LinkedList<int, Clean> list;
    ASSERT_EQ(S_OK, list.AddHead(&a));
    ASSERT_EQ(S_OK, list.AddHead(&b));
    list.DeleteList();
    EXPECT_TRUE(Values(list).empty());
    EXPECT_FALSE(list.IsLinked(&a));
    EXPECT_EQ(nullptr, a.next);
    EXPECT_EQ(nullptr, b.next);
    // The nodes can be linked again; the destructor empties the list too.
    ASSERT_EQ(S_OK, list.AddHead(&a));
  }
  // DeleteList cleans from the head, 2 then 1; the last 1 comes from the destructor.
  EXPECT_EQ((std::vector<int>{2, 1, 1}), g_cleaned);
}

}  // namespace
