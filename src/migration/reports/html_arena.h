// The memory of report element trees. A page of ten thousand rows is a
// quarter of a million nodes, each with texts and a child list; taking them
// one by one from the heap and giving them back one by one costs as much as
// building the page. While an HtmlArenaScope is open on a thread, the nodes
// made on that thread take their memory, and that of their texts, attributes
// and child lists, from one arena that hands out pieces of large blocks and
// gives the blocks back all at once. Outside a scope nodes use the heap.
#pragma once

#include <cstddef>
#include <memory_resource>

class HtmlArena;

// The memory of the nodes made now on this thread: the open scope's arena,
// else the heap. An arena stays alive while a node or holder uses it, so a
// node may outlive the scope it was made in (it must be released on the same
// thread as the others of its arena: the arena counts its users unlocked).
class HtmlMemoryHolder {
 public:
  HtmlMemoryHolder();
  ~HtmlMemoryHolder();
  HtmlMemoryHolder(const HtmlMemoryHolder&) = delete;
  HtmlMemoryHolder& operator=(const HtmlMemoryHolder&) = delete;

  std::pmr::memory_resource* get() const {
    return arena_ != nullptr ? ArenaResource() : std::pmr::new_delete_resource();
  }

 private:
  std::pmr::memory_resource* ArenaResource() const;

  HtmlArena* arena_;
};

// The nodes made on this thread while the scope is open share one arena.
// Scopes nest: the inner one's arena serves until it ends.
class HtmlArenaScope {
 public:
  HtmlArenaScope();
  ~HtmlArenaScope();
  HtmlArenaScope(const HtmlArenaScope&) = delete;
  HtmlArenaScope& operator=(const HtmlArenaScope&) = delete;

 private:
  HtmlArena* arena_;
  HtmlArena* outer_;
};

// The memory of one node object, from the open scope's arena or the heap:
// null when none is left. The block remembers where it came from.
void* AllocateHtmlNode(std::size_t bytes) noexcept;
void FreeHtmlNode(void* node) noexcept;
