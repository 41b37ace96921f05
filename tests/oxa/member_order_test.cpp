// The member-order rule of the generated classes on small hand-made field
// lists, against orders worked out by hand.
#include <gtest/gtest.h>

#include "member_order.h"

namespace {

using protobuf_gen::OrderMembers;

TEST(OxaMemberOrder, MatchesHandWrittenOrders) {
  struct Case {
    const char* label;
    std::vector<int> alignment;  // 1, 4 or 8 per field, in table order
    std::vector<int> expected;   // field positions (from 0) in member order
  };
  const Case cases[] = {
      {"no fields", {}, {}},
      {"8-byte fields keep table order", {8, 8, 8}, {0, 1, 2}},
      // Units: int@1 (pref 1), int@2 (pref 2) -> pair pref 1.5; string@3.
      {"two 4-byte fields pair before a later 8-byte field", {4, 4, 8}, {0, 1, 2}},
      // string@1, int@2 alone: a lone unit goes last.
      {"a lone 4-byte unit goes last", {8, 4, 8}, {0, 2, 1}},
      // bools @1,@2 form one unit (pref 1.5); int@3; pair pref 2; string@4.
      {"a bool unit pairs with a 4-byte field", {1, 1, 4, 8}, {0, 1, 2, 3}},
      // Five bools: units {1,2,3,4} (pref 2.5) and {5} (pref 5); ints @6,@7.
      // Sorted: {1-4} 2.5, {5} 5, @6, @7 -> pairs ({1-4},{5}) pref 3,
      // (@6,@7) pref 6.5; string @8 -> 3, 6.5, 8.
      {"bools pack four to a unit", {1, 1, 1, 1, 1, 4, 4, 8}, {0, 1, 2, 3, 4, 5, 6, 7}},
      // bools @1 and @3 share one unit (pref 2), tying int@2: the bools go
      // first; pair pref 2; string @4.
      {"bools pack across other fields", {1, 4, 1, 8}, {0, 2, 1, 3}},
      // ints @1, @4; bools {2,3} pref 2.5. Sorted @1, bools, @4: pair
      // (@1, bools) pref 2, @4 alone -> last; strings @5.
      {"units sort by preferred position before pairing", {4, 1, 1, 4, 8}, {0, 1, 2, 4, 3}},
      // bool unit {2,4} prefers 3, int@3 prefers 3: the bool unit first.
      // Pair pref (2+4+3)/3 = 3; strings @1 and @5.
      {"a tie between a bool unit and a 4-byte field puts the bools first", {8, 1, 4, 1, 8}, {0, 1, 3, 2, 4}},
      // int@1 and bool@3 pair with pref 2, tying the string @2: the pair
      // stays before it (pairs are listed before 8-byte fields).
      {"a pair tying an 8-byte field stays before it", {4, 8, 1}, {0, 2, 1}},
      // The oxa LabelInfo table: string, int64, string, int32 x3, int32,
      // bool, bool, int32, bool.
      {"LabelInfo", {8, 8, 8, 4, 4, 4, 4, 1, 1, 4, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(OrderMembers(c.alignment), c.expected);
  }
}

}  // namespace
