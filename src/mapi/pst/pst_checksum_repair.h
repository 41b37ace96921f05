// One flipped bit, the commonest damage of a disk or a copy, set back from
// the checksum that no longer matches: the checksum is linear in the data,
// so its difference from the stored one tells which single bit, if any,
// explains it.
#pragma once

#include <cstddef>
#include <cstdint>

enum class OneBitRepair {
  kNone,        // no single bit explains the difference: nothing changed
  kInData,      // one bit of the data was set back
  kInChecksum,  // the stored checksum took the flip: the data is whole
};

// Where the data's checksum (PstChecksum) differs from stored by one
// changed bit, sets it back. The data is left as it was unless exactly one
// bit explains the difference, and the repaired data then matches stored.
OneBitRepair RepairOneBit(uint8_t* data, size_t size, uint32_t stored);
