// The order of a generated class's field members, chosen so that members of
// equal size stay together and objects stay small:
//  1. each field has an alignment class: 1 for a singular bool; 4 for a
//     singular int32, uint32, sint32, fixed32, sfixed32, float or enum; 8 for
//     every other field (repeated fields, strings, bytes, messages, 64-bit
//     scalars);
//  2. the bools are packed in field order into units of up to four, each
//     preferring the mean of its fields' positions;
//  3. every 4-byte field is a unit preferring its own position; the units
//     (bool units first where the preferred positions tie) are sorted by
//     preferred position and paired in that order; a pair prefers the mean
//     of all its fields' positions, and a unit left alone at the end prefers
//     the number of fields plus one (it goes last);
//  4. the pairs, then the 8-byte fields with their positions, are sorted by
//     preferred position, ties keeping that order.
#pragma once

#include <vector>

namespace protobuf_gen {

// alignment[i] is 1, 4 or 8 for the field at position i (table order).
// Returns the field positions in member order.
std::vector<int> OrderMembers(const std::vector<int>& alignment);

}  // namespace protobuf_gen
