// The task allocator: blocks that one component allocates and another frees,
// with the size of each block readable back (the strings' capacity lives there).
#pragma once

#include <cstddef>

// Returns null when the block cannot be allocated; never throws.
void* CoTaskMemAlloc(size_t bytes);
// Null is allowed and does nothing.
void CoTaskMemFree(void* block);
// The usable size of a block from CoTaskMemAlloc, in bytes; 0 for null.
size_t CoTaskMemGetSize(const void* block);
