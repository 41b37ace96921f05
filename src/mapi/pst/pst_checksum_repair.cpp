#include "mapi/pst/pst_checksum_repair.h"

#include <zlib.h>

#include "mapi/pst/pst_node_reader.h"

OneBitRepair RepairOneBit(uint8_t* data, size_t size, uint32_t stored) {
  const uint32_t difference = PstChecksum(data, size) ^ stored;
  if (difference == 0) return OneBitRepair::kInChecksum;
  // The checksum runs from 0 and is not inverted, so a changed bit adds the
  // same difference whatever the other bytes: the table's entry for the
  // bit, carried through one step per byte that follows it. Every bit is
  // tried, from the last byte back; a bit of the stored checksum itself
  // changes the difference in that bit alone.
  const z_crc_t* table = get_crc_table();
  int candidates = (difference & (difference - 1)) == 0 ? 1 : 0;
  size_t at = 0;
  int bit = -1;
  for (int b = 0; b < 8 && candidates < 2; ++b) {
    uint32_t effect = static_cast<uint32_t>(table[1u << b]);
    for (size_t from_end = 0; from_end < size; ++from_end) {
      if (effect == difference && ++candidates == 1) {
        at = size - 1 - from_end;
        bit = b;
      }
      effect = (effect >> 8) ^ static_cast<uint32_t>(table[effect & 0xFF]);
    }
  }
  // No bit, or more than one that could be it: nothing is guessed.
  if (candidates != 1) return OneBitRepair::kNone;
  if (bit < 0) return OneBitRepair::kInChecksum;
  data[at] ^= static_cast<uint8_t>(1u << bit);
  if (PstChecksum(data, size) == stored) return OneBitRepair::kInData;
  data[at] ^= static_cast<uint8_t>(1u << bit);
  return OneBitRepair::kNone;
}
