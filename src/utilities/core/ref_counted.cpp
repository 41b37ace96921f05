/*
 * Atomic reference counting in which the last Release deletes the object, so it must live on the
 * heap.
 */
#include "utilities/core/ref_counted.h"

long RefCounted::AddRef() { return ref_count_.fetch_add(1, std::memory_order_relaxed) + 1; }

long RefCounted::Release() {
  // Acquire-release makes other threads' earlier writes visible before the delete.
  const int32_t count = ref_count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) delete this;
  return count;
}

long RefCounted::GetRefCount() const { return ref_count_.load(std::memory_order_relaxed); }
