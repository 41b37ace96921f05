#include "platform/process_heap.h"

#include <malloc.h>

namespace {

constexpr int kMappedFrom = 16 << 20;
constexpr int kKeptTop = 32 << 20;

}  // namespace

void KeepFreedBuffersForReuse() {
  // Either call failing (a replaced allocator, as under a sanitizer) leaves
  // the allocator's own behaviour, which is only slower.
  (void)mallopt(M_MMAP_THRESHOLD, kMappedFrom);
  (void)mallopt(M_TRIM_THRESHOLD, kKeptTop);
}
