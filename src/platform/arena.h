// A private memory arena: blocks are carved from large chunks and all of them
// go back at once when the arena is destroyed. It has no lock; its owner
// serialises every use.
#pragma once

#include <cstddef>

class Arena {
 public:
  // The first chunk is made on the first allocation, at least this large.
  explicit Arena(size_t initial_chunk_bytes);
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // A zero-filled block aligned for any scalar type; null when the memory
  // cannot be had (never throws).
  void* Allocate(size_t bytes);
  // Gives a block back. Large blocks, which live in a chunk of their own, are
  // freed at once; the most recent small block is taken back; any other small
  // block stays until the arena goes.
  void Free(void* block);

  // Bytes held from the system, chunk headers included.
  size_t GetReservedBytes() const { return reserved_bytes_; }

 private:
  struct Chunk;
  Chunk* NewChunk(size_t payload_bytes, bool dedicated);
  void Unlink(Chunk* chunk);

  Chunk* chunks_ = nullptr;   // every chunk, newest first
  Chunk* current_ = nullptr;  // the shared chunk small blocks come from
  size_t next_chunk_bytes_;
  size_t reserved_bytes_ = 0;
  void* last_block_ = nullptr;  // the most recent small block
  size_t last_offset_ = 0;      // the current chunk's use before it
};
