/*
 * Hands out zeroed blocks from a linked list of malloc chunks. Small blocks are cut one after
 * another from current_, while large ones get a dedicated chunk; both kinds sit in the chunks_
 * list, which the destructor walks to free everything. Free can therefore return a large block to
 * the system, but can only wind current_ back by one small block.
 */
#include "platform/arena.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kAlignment = alignof(std::max_align_t);
constexpr size_t kMinChunkBytes = 4096;
constexpr size_t kMaxChunkBytes = size_t{1} << 20;

// With an alignment of 16, 1 becomes 16 and 17 becomes 32. The mask works because an alignment is
// a power of two.
size_t RoundUp(size_t bytes) { return (bytes + kAlignment - 1) & ~(kAlignment - 1); }

}  // namespace

// The alignas makes the header's size a multiple of the alignment, so the payload right behind it
// is aligned too.
struct alignas(std::max_align_t) Arena::Chunk {
  Chunk* previous;
  Chunk* next;
  size_t capacity;  // payload bytes after the header
  size_t used;
  bool dedicated;  // holds one large block
  unsigned char* Payload() { return reinterpret_cast<unsigned char*>(this + 1); }
};

Arena::Arena(size_t initial_chunk_bytes)
    : next_chunk_bytes_(initial_chunk_bytes < kMinChunkBytes   ? kMinChunkBytes
                        : initial_chunk_bytes > kMaxChunkBytes ? kMaxChunkBytes
                                                               : RoundUp(initial_chunk_bytes)) {}

Arena::~Arena() {
  while (chunks_ != nullptr) {
    Chunk* next = chunks_->next;
    std::free(chunks_);
    chunks_ = next;
  }
}

Arena::Chunk* Arena::NewChunk(size_t payload_bytes, bool dedicated) {
  if (payload_bytes > SIZE_MAX - sizeof(Chunk)) return nullptr;
  auto* chunk = static_cast<Chunk*>(std::malloc(sizeof(Chunk) + payload_bytes));
  if (chunk == nullptr) return nullptr;
  chunk->previous = nullptr;
  chunk->next = chunks_;
  chunk->capacity = payload_bytes;
  chunk->used = 0;
  chunk->dedicated = dedicated;
  if (chunks_ != nullptr) chunks_->previous = chunk;
  chunks_ = chunk;
  reserved_bytes_ += sizeof(Chunk) + payload_bytes;
  return chunk;
}

// Takes the chunk out of the list and the byte count only; the caller still has to free it.
void Arena::Unlink(Chunk* chunk) {
  if (chunk->previous != nullptr) chunk->previous->next = chunk->next;
  if (chunk->next != nullptr) chunk->next->previous = chunk->previous;
  if (chunks_ == chunk) chunks_ = chunk->next;
  reserved_bytes_ -= sizeof(Chunk) + chunk->capacity;
}

void* Arena::Allocate(size_t bytes) {
  if (bytes == 0) bytes = 1;
  // Without this check RoundUp could wrap a huge request round to a tiny size.
  if (bytes > SIZE_MAX - kAlignment) return nullptr;
  const size_t rounded = RoundUp(bytes);
  // A block of a quarter chunk or more gets its own chunk, so it can be freed
  // alone and does not waste the shared chunk's tail.
  if (rounded >= next_chunk_bytes_ / 4) {
    Chunk* chunk = NewChunk(rounded, true);
    if (chunk == nullptr) return nullptr;
    chunk->used = rounded;
    std::memset(chunk->Payload(), 0, rounded);
    return chunk->Payload();
  }
  if (current_ == nullptr || current_->capacity - current_->used < rounded) {
    Chunk* chunk = NewChunk(next_chunk_bytes_, false);
    if (chunk == nullptr) return nullptr;
    current_ = chunk;
    if (next_chunk_bytes_ < kMaxChunkBytes) next_chunk_bytes_ *= 2;
  }
  unsigned char* block = current_->Payload() + current_->used;
  last_block_ = block;
  last_offset_ = current_->used;
  current_->used += rounded;
  std::memset(block, 0, rounded);
  return block;
}

void Arena::Free(void* block) {
  if (block == nullptr) return;
  // last_block_ lies in current_, since Allocate sets it after any change of chunk and large
  // blocks touch neither. Clearing it means the small block before this one cannot be taken back.
  if (block == last_block_) {
    current_->used = last_offset_;
    last_block_ = nullptr;
    return;
  }
  for (Chunk* chunk = chunks_; chunk != nullptr; chunk = chunk->next) {
    if (chunk->dedicated && chunk->Payload() == block) {
      Unlink(chunk);
      std::free(chunk);
      return;
    }
  }
}
