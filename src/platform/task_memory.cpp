#include "platform/task_memory.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

// The header keeps the requested size and pads the block to max_align_t so the
// user part stays suitably aligned for any type.
struct alignas(alignof(std::max_align_t)) BlockHeader {
  size_t size;
};

BlockHeader* HeaderOf(const void* block) {
  return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(block)) -
                                        sizeof(BlockHeader));
}

}  // namespace

void* CoTaskMemAlloc(size_t bytes) {
  if (bytes > std::numeric_limits<size_t>::max() - sizeof(BlockHeader)) return nullptr;
  void* raw = std::malloc(sizeof(BlockHeader) + bytes);
  if (raw == nullptr) return nullptr;
  auto* header = static_cast<BlockHeader*>(raw);
  header->size = bytes;
  return header + 1;
}

void CoTaskMemFree(void* block) {
  if (block == nullptr) return;
  std::free(HeaderOf(block));
}

size_t CoTaskMemGetSize(const void* block) {
  if (block == nullptr) return 0;
  return HeaderOf(block)->size;
}
