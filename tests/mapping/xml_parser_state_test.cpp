// The bounded path and node set of the XML walks.

#include "utilities/xml_parser_state.h"

#include <gtest/gtest.h>

#include "utilities/xml_parser.h"

namespace {

// Fills each container to its limit, checks that one more entry is refused with E_FAIL, then reads
// everything back to see that order and contents survived. The stack returns frames last in first
// out, while the map is walked in insertion order through a position that the caller holds.
TEST(ParserStateStack, HoldsAtMost256FramesLastInFirstOut) {
  ParserStateStack stack;
  XmlParsingNode nodes[ParserStateStack::kMaxFrames] = {};
  int object = 0;
  for (uint32_t i = 0; i < ParserStateStack::kMaxFrames; ++i) {
    ASSERT_EQ(S_OK, stack.Push(ParserStateFrame{&nodes[i], &object, i, i + 1, i % 2 == 0}));
  }
  EXPECT_EQ(E_FAIL, stack.Push(ParserStateFrame{&nodes[0], &object, 0, 0, false}));
  for (uint32_t i = ParserStateStack::kMaxFrames; i-- > 0;) {
    ParserStateFrame frame{};
    ASSERT_EQ(S_OK, stack.Pop(&frame));
    EXPECT_EQ(&nodes[i], frame.node);
    EXPECT_EQ(i, frame.child_index);
    EXPECT_EQ(i + 1, frame.array_index);
    EXPECT_EQ(i % 2 == 0, frame.has_text);
  }
  EXPECT_TRUE(stack.IsEmpty());
  // The frame starts with non-null values, so the null node afterwards shows that a failed Pop
  // clears its output.
  ParserStateFrame frame{&nodes[0], &object, 7, 7, true};
  EXPECT_EQ(E_FAIL, stack.Pop(&frame));
  EXPECT_EQ(nullptr, frame.node);
  EXPECT_EQ(E_INVALIDARG, stack.Pop(nullptr));
}

TEST(ParserNodeMap, KeepsEachNodeOnceInInsertionOrder) {
  ParserNodeMap map;
  static XmlParsingNode nodes[ParserNodeMap::kMaxEntries + 1] = {};
  // Insert in an order that is neither ascending nor descending by address.
  for (uint32_t i = 0; i < ParserNodeMap::kMaxEntries; ++i) {
    // The multiplier must share no factor with kMaxEntries, or an index would come up twice and
    // the S_OK below would fail.
    const uint32_t index = (i * 97) % ParserNodeMap::kMaxEntries;
    ASSERT_EQ(S_OK, map.AddIfNew(&nodes[index])) << i;
    ASSERT_EQ(S_FALSE, map.AddIfNew(&nodes[index])) << i;
  }
  EXPECT_EQ(E_FAIL, map.AddIfNew(&nodes[ParserNodeMap::kMaxEntries]));
  // A known node still answers S_FALSE when the map is full, so the duplicate check has to win
  // over the capacity check.
  EXPECT_EQ(S_FALSE, map.AddIfNew(&nodes[5]));
  EXPECT_EQ(E_INVALIDARG, map.AddIfNew(nullptr));

  uint32_t position = 0;
  const XmlParsingNode* node = nullptr;
  for (uint32_t i = 0; i < ParserNodeMap::kMaxEntries; ++i) {
    ASSERT_EQ(S_OK, map.TryGetNextNode(&position, &node));
    EXPECT_EQ(&nodes[(i * 97) % ParserNodeMap::kMaxEntries], node);
  }
  EXPECT_EQ(S_FALSE, map.TryGetNextNode(&position, &node));
  EXPECT_EQ(nullptr, node);
  EXPECT_EQ(E_INVALIDARG, map.TryGetNextNode(nullptr, &node));
}

}  // namespace
