// The reference-counted base of every shared object, and the interface base
// of the few one-owner interfaces.
#pragma once

#include <atomic>
#include <cstdint>

// Objects start with one reference, owned by whoever created them (the caller
// of the class's static CreateInstance). They are freed by the Release that
// brings the count to 0, through the virtual destructor.
class RefCounted {
 public:
  RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  virtual long AddRef() { return ref_count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  virtual long Release() {
    const int32_t count = ref_count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete this;
    return count;
  }
  // An unsynchronised read of the count.
  virtual long GetRefCount() const { return ref_count_.load(std::memory_order_relaxed); }
  virtual ~RefCounted() = default;

 private:
  std::atomic<int32_t> ref_count_{1};
};

// Base of interfaces with one owner, held by ScopedPtr; only the destructor is
// shared.
class AbstractInterface {
 public:
  virtual ~AbstractInterface() = default;
};
