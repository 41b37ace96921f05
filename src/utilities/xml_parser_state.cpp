/*
 * Keeps the fixed-size storage behind the XML walks: a last-in, first-out stack of frames and a
 * set of nodes without duplicates. Neither allocates; when full, both refuse new entries with
 * E_FAIL.
 */
#include "utilities/xml_parser_state.h"

#include <cstring>
#include <functional>

ParserStateStack::ParserStateStack() { std::memset(static_cast<void*>(frames_), 0, sizeof(frames_)); }

ParserStateStack::~ParserStateStack() {
  // Writing through volatile keeps the compiler from dropping the stores to an object about to go
  // away.
  volatile unsigned char* bytes = reinterpret_cast<volatile unsigned char*>(frames_);
  for (size_t i = 0; i < sizeof(frames_); ++i) bytes[i] = 0;
  count_ = 0;
}

HRESULT ParserStateStack::Push(const ParserStateFrame& frame) {
  if (count_ >= kMaxFrames) return E_FAIL;
  frames_[count_++] = frame;
  return S_OK;
}

HRESULT ParserStateStack::Pop(ParserStateFrame* frame) {
  if (frame == nullptr) return E_INVALIDARG;
  *frame = ParserStateFrame{};
  if (count_ == 0) return E_FAIL;
  --count_;
  *frame = frames_[count_];
  frames_[count_] = ParserStateFrame{};
  return S_OK;
}

HRESULT ParserNodeMap::AddIfNew(const XmlParsingNode* node) {
  if (node == nullptr) return E_INVALIDARG;
  // std::less orders pointers into different arrays, where the built-in comparison is unspecified.
  const std::less<const XmlParsingNode*> less;
  uint32_t* link = nullptr;
  if (count_ > 0) {
    uint32_t index = 0;
    for (;;) {
      Entry& entry = entries_[index];
      if (entry.node == node) return S_FALSE;
      link = less(node, entry.node) ? &entry.lower : &entry.higher;
      if (*link == kNone) break;
      index = *link;
    }
  }
  // Tested after the search, so a node already present gives S_FALSE even when the set is full.
  if (count_ >= kMaxEntries) return E_FAIL;
  entries_[count_] = Entry{node, kNone, kNone};
  // The first entry has no parent to link from.
  if (link != nullptr) *link = count_;
  ++count_;
  return S_OK;
}

// Start with a position of 0 and pass it back unchanged between calls.
HRESULT ParserNodeMap::TryGetNextNode(uint32_t* position, const XmlParsingNode** node) const {
  if (node != nullptr) *node = nullptr;
  if (position == nullptr || node == nullptr) return E_INVALIDARG;
  if (*position >= count_) return S_FALSE;
  *node = entries_[(*position)++].node;
  return S_OK;
}
