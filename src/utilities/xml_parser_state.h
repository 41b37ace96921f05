// The bounded bookkeeping of the XML walks: the explicit path of elements
// being read or written, and the set of container nodes of a table tree.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

struct XmlParsingNode;

// One element on the path: its node and the object its members go into. The
// writer resumes a parent at the child index, and inside a repeated child at
// the array index; the reader notes whether the element's text has begun.
struct ParserStateFrame {
  const XmlParsingNode* node;
  void* object;  // the writer never changes it
  uint32_t child_index;
  uint32_t array_index;
  bool has_text;
};

class ParserStateStack {
 public:
  static constexpr uint32_t kMaxFrames = 256;

  ParserStateStack();
  // Zeroes the frames.
  ~ParserStateStack();
  ParserStateStack(const ParserStateStack&) = delete;
  ParserStateStack& operator=(const ParserStateStack&) = delete;

  // E_FAIL when all frames are in use.
  HRESULT Push(const ParserStateFrame& frame);
  // E_INVALIDARG without an out-parameter, E_FAIL on an empty stack; the
  // frame given out is cleared on the stack.
  HRESULT Pop(ParserStateFrame* frame);
  bool IsEmpty() const { return count_ == 0; }

 private:
  ParserStateFrame frames_[kMaxFrames];
  uint32_t count_ = 0;
};

// A set of up to 256 nodes, a binary search tree by address kept in an array,
// read back in insertion order.
class ParserNodeMap {
 public:
  static constexpr uint32_t kMaxEntries = 256;

  // S_OK when added, S_FALSE when present already; E_INVALIDARG for null,
  // E_FAIL when all entries are in use.
  HRESULT AddIfNew(const XmlParsingNode* node);
  // The entry at the position, which then moves on; S_FALSE past the last.
  HRESULT TryGetNextNode(uint32_t* position, const XmlParsingNode** node) const;

 private:
  struct Entry {
    const XmlParsingNode* node;
    uint32_t lower;   // index of the entry with a lower address, or kNone
    uint32_t higher;  // index of the entry with a higher address, or kNone
  };
  static constexpr uint32_t kNone = UINT32_MAX;

  Entry entries_[kMaxEntries] = {};
  uint32_t count_ = 0;
};
