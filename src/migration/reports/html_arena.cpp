#include "migration/reports/html_arena.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

// Large enough that a page needs few of them, small enough that the heap
// keeps them for the next page once they have been given back.
constexpr std::size_t kBlockBytes = 256 * 1024;
// A piece larger than this gets a block of its own, so that the rest of the
// current block is not wasted.
constexpr std::size_t kLargestSharedPiece = kBlockBytes / 4;

// Blocks given back are kept for the next page up to this many bytes: a
// block fresh from the system costs a page fault for every 4 KB of it.
constexpr std::size_t kMaxSpareBytes = 64 * 1024 * 1024;

// What precedes every node object: the arena it came from, or null for the
// heap.
struct alignas(std::max_align_t) NodeHeader {
  HtmlArena* arena;
};

// The head of a block of an arena.
struct alignas(std::max_align_t) Block {
  Block* next;
};

// The spare blocks of standard size, shared by the arenas of all threads.
class SpareBlocks {
 public:
  SpareBlocks() = default;
  ~SpareBlocks() {
    while (first_ != nullptr) {
      Block* next = first_->next;
      std::free(first_);
      first_ = next;
    }
  }
  SpareBlocks(const SpareBlocks&) = delete;
  SpareBlocks& operator=(const SpareBlocks&) = delete;

  // A spare block, or a new one; null when no memory is left.
  Block* Take() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (first_ != nullptr) {
        Block* block = first_;
        first_ = block->next;
        spare_bytes_ -= kBlockBytes;
        return block;
      }
    }
    return static_cast<Block*>(std::malloc(kBlockBytes));
  }

  // Keeps the block for later, or frees it when enough are kept.
  void Give(Block* block) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (spare_bytes_ + kBlockBytes <= kMaxSpareBytes) {
        block->next = first_;
        first_ = block;
        spare_bytes_ += kBlockBytes;
        return;
      }
    }
    std::free(block);
  }

 private:
  std::mutex lock_;
  Block* first_ = nullptr;
  std::size_t spare_bytes_ = 0;
};

// Never destroyed, so that an arena that ends during the program's exit
// still finds it.
SpareBlocks& GetSpareBlocks() {
  static SpareBlocks* const spares = new SpareBlocks();
  return *spares;
}

}  // namespace

// A bump allocator over a list of blocks: pieces are never given back one by
// one; the blocks go when the arena is closed and has no user left.
class HtmlArena final : public std::pmr::memory_resource {
 public:
  HtmlArena() = default;
  ~HtmlArena() override {
    FreeBlocks(&blocks_, true);
    FreeBlocks(&own_blocks_, false);
  }
  HtmlArena(const HtmlArena&) = delete;
  HtmlArena& operator=(const HtmlArena&) = delete;

  void AddUser() { ++users_; }
  void ReleaseUser() {
    if (--users_ == 0 && closed_) delete this;
  }
  // The scope has ended: no new users come.
  void Close() {
    closed_ = true;
    if (users_ == 0) delete this;
  }

 private:
  // Standard blocks go back to the spares, blocks of one piece to the heap.
  static void FreeBlocks(Block** list, bool spare) {
    while (*list != nullptr) {
      Block* next = (*list)->next;
      if (spare) {
        GetSpareBlocks().Give(*list);
      } else {
        std::free(*list);
      }
      *list = next;
    }
  }

  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    const std::uintptr_t aligned = (cursor_ + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
    if (aligned + bytes <= end_ && aligned >= cursor_) {
      cursor_ = aligned + bytes;
      return reinterpret_cast<void*>(aligned);
    }
    const bool own_block = bytes > kLargestSharedPiece || alignment > alignof(std::max_align_t);
    Block* block = own_block ? static_cast<Block*>(std::malloc(sizeof(Block) + bytes + alignment))
                             : GetSpareBlocks().Take();
    if (block == nullptr) throw std::bad_alloc();
    Block** list = own_block ? &own_blocks_ : &blocks_;
    block->next = *list;
    *list = block;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block + 1);
    const std::uintptr_t piece = (start + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
    if (!own_block) {
      cursor_ = piece + bytes;
      end_ = reinterpret_cast<std::uintptr_t>(block) + kBlockBytes;
    }
    return reinterpret_cast<void*>(piece);
  }

  // Pieces are given back with their arena.
  void do_deallocate(void*, std::size_t, std::size_t) override {}

  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  Block* blocks_ = nullptr;
  Block* own_blocks_ = nullptr;
  std::uintptr_t cursor_ = 0;
  std::uintptr_t end_ = 0;
  // Node objects and holders that use the arena.
  std::size_t users_ = 0;
  bool closed_ = false;
};

namespace {

thread_local HtmlArena* current_arena = nullptr;

}  // namespace

HtmlMemoryHolder::HtmlMemoryHolder() : arena_(current_arena) {
  if (arena_ != nullptr) arena_->AddUser();
}

HtmlMemoryHolder::~HtmlMemoryHolder() {
  if (arena_ != nullptr) arena_->ReleaseUser();
}

std::pmr::memory_resource* HtmlMemoryHolder::ArenaResource() const { return arena_; }

HtmlArenaScope::HtmlArenaScope() : arena_(new (std::nothrow) HtmlArena()), outer_(current_arena) {
  // Without an arena the nodes use the heap.
  if (arena_ != nullptr) current_arena = arena_;
}

HtmlArenaScope::~HtmlArenaScope() {
  if (arena_ == nullptr) return;
  current_arena = outer_;
  arena_->Close();
}

void* AllocateHtmlNode(std::size_t bytes) noexcept {
  HtmlArena* arena = current_arena;
  void* block = nullptr;
  if (arena != nullptr) {
    try {
      block = arena->allocate(sizeof(NodeHeader) + bytes, alignof(NodeHeader));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    arena->AddUser();
  } else {
    block = std::malloc(sizeof(NodeHeader) + bytes);
    if (block == nullptr) return nullptr;
  }
  NodeHeader* header = new (block) NodeHeader{arena};
  return header + 1;
}

void FreeHtmlNode(void* node) noexcept {
  if (node == nullptr) return;
  NodeHeader* header = static_cast<NodeHeader*>(node) - 1;
  if (header->arena != nullptr) {
    header->arena->ReleaseUser();
  } else {
    std::free(header);
  }
}
