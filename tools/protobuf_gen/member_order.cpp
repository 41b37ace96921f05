/*
 * Works in two rounds of sorting over units of field positions. Bools and 4-byte fields first
 * become small units, which are sorted and paired; the pairs then compete with the 8-byte fields
 * in a second sort, and the sorted units are flattened into the result.
 */
#include "member_order.h"

#include <algorithm>

namespace protobuf_gen {

namespace {

// Fields laid out together and where they would like to stand; positions
// count from 1.
struct Unit {
  std::vector<int> fields;
  double preferred = 0;

  void Append(const Unit& other) { fields.insert(fields.end(), other.fields.begin(), other.fields.end()); }
  void PreferMean() {
    double sum = 0;
    // Fields are stored from 0 but preferences count from 1, so fields 0 and 3 give (1 + 4) / 2 =
    // 2.5. The unit must not be empty, or the mean is 0 / 0.
    for (int field : fields) sum += field + 1;
    preferred = sum / static_cast<double>(fields.size());
  }
};

void SortByPreference(std::vector<Unit>* units) {
  std::stable_sort(units->begin(), units->end(),
                   [](const Unit& a, const Unit& b) { return a.preferred < b.preferred; });
}

}  // namespace

// Alignments {1, 8, 4, 8} pair fields 0 and 2 at preference 2, tied with field 1; the pair was
// added first, so the result is 0, 2, 1, 3.
std::vector<int> OrderMembers(const std::vector<int>& alignment) {
  const int count = static_cast<int>(alignment.size());
  std::vector<Unit> small_units;  // bool units, then 4-byte fields
  std::vector<Unit> wide_units;   // 8-byte fields
  Unit bools;
  for (int i = 0; i < count; ++i) {
    if (alignment[i] != 1) continue;
    bools.fields.push_back(i);
    if (bools.fields.size() == 4) {
      bools.PreferMean();
      small_units.push_back(bools);
      bools = Unit{};
    }
  }
  if (!bools.fields.empty()) {
    bools.PreferMean();
    small_units.push_back(bools);
  }
  for (int i = 0; i < count; ++i) {
    if (alignment[i] == 4) small_units.push_back(Unit{{i}, static_cast<double>(i + 1)});
  }
  SortByPreference(&small_units);

  std::vector<Unit> units;
  for (size_t i = 0; i < small_units.size(); i += 2) {
    Unit pair = small_units[i];
    if (i + 1 < small_units.size()) {
      pair.Append(small_units[i + 1]);
      pair.PreferMean();
    } else {
      // Past every real position, so it sorts last.
      pair.preferred = count + 1;
    }
    units.push_back(pair);
  }
  for (int i = 0; i < count; ++i) {
    if (alignment[i] == 8) units.push_back(Unit{{i}, static_cast<double>(i + 1)});
  }
  SortByPreference(&units);

  std::vector<int> order;
  for (const Unit& unit : units) order.insert(order.end(), unit.fields.begin(), unit.fields.end());
  return order;
}

}  // namespace protobuf_gen
