// The PST fuzz targets' mutator: libFuzzer's own mutation, then, three times
// in four, the checksums mended so the damage reaches past them.
#include <cstddef>
#include <cstdint>

#include "pst_checksums.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  size = LLVMFuzzerMutate(data, size, max_size);
  if (seed % 4 != 0) FixPstChecksums(data, size);
  return size;
}
