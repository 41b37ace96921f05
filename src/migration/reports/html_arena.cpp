#include "migration/reports/html_arena.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Large enough that a page needs few of them, small enough that the heap
// keeps them for the next page once they have been given back.
constexpr std::size_t kBlockBytes = 256 * 1024;
// A piece larger than this gets a block of its own, so that the rest of the
// current block is not wasted.
constexpr std::size_t kLargestSharedPiece = kBlockBytes / 4;

// What precedes every node object: the arena it came from, or null for the
// heap.
struct alignas(std::max_align_t) NodeHeader {
  HtmlArena* arena;
};

}  // namespace

// A bump allocator over a list of blocks: pieces are never given back one by
// one; the blocks go when the arena is closed and has no user left.
class HtmlArena final : public std::pmr::memory_resource {
 public:
  HtmlArena() = default;
  ~HtmlArena() override {
    while (blocks_ != nullptr) {
      Block* next = blocks_->next;
      std::free(blocks_);
      blocks_ = next;
    }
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
  struct alignas(std::max_align_t) Block {
    Block* next;
  };

  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    const std::uintptr_t aligned = (cursor_ + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
    if (aligned + bytes <= end_ && aligned >= cursor_) {
      cursor_ = aligned + bytes;
      return reinterpret_cast<void*>(aligned);
    }
    const bool own_block = bytes > kLargestSharedPiece || alignment > alignof(std::max_align_t);
    const std::size_t size = own_block ? sizeof(Block) + bytes + alignment : kBlockBytes;
    Block* block = static_cast<Block*>(std::malloc(size));
    if (block == nullptr) throw std::bad_alloc();
    block->next = blocks_;
    blocks_ = block;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block + 1);
    const std::uintptr_t piece = (start + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
    if (!own_block) {
      cursor_ = piece + bytes;
      end_ = reinterpret_cast<std::uintptr_t>(block) + size;
    }
    return reinterpret_cast<void*>(piece);
  }

  // Pieces are given back with their arena.
  void do_deallocate(void*, std::size_t, std::size_t) override {}

  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  Block* blocks_ = nullptr;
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
