// What every generated class shares: the empty string that unset string
// fields point at, and a count of sizes computed on default instances.
#pragma once

#include <atomic>
#include <string>

namespace vorlix::protobuf::internal {

// Clang before 15 cannot build std::string in a constant expression with
// this standard library; there the holder is initialised dynamically. Code
// that runs earlier only takes its address, which does not change.
#if defined(__clang__) && __clang_major__ < 15
#define VX_PB_EMPTY_STRING_CONSTINIT
#else
#define VX_PB_EMPTY_STRING_CONSTINIT constinit
#endif

// Constant-initialised and never destroyed, so it exists before any code
// runs and stays valid while the library shuts down at exit (destructors
// that run then still compare string pointers with its address). It holds
// no heap memory.
union EmptyStringHolder {
  constexpr EmptyStringHolder() : value() {}
  ~EmptyStringHolder() {}
  std::string value;
};
extern VX_PB_EMPTY_STRING_CONSTINIT EmptyStringHolder empty_string_holder;

inline const std::string& GetEmptyString() { return empty_string_holder.value; }
// The shared empty string as the pointer a string field holds while unset.
inline std::string* EmptyStringPointer() { return &empty_string_holder.value; }

// Heap bytes a string holds: 0 while its characters fit inside the string
// object itself.
inline int StringSpaceUsedExcludingSelf(const std::string& text) {
  const char* bytes = text.data();
  const bool held_inside =
      bytes >= reinterpret_cast<const char*>(&text) && bytes < reinterpret_cast<const char*>(&text + 1);
  return held_inside ? 0 : static_cast<int>(text.capacity());
}

// Default instances are shared between threads and never change, so no
// operation may store a cached size in them. Generated classes count every
// ByteSize() run on a default instance here; it stays 0 unless that rule is
// broken.
extern std::atomic<int> default_instance_sizes;
inline void NoteDefaultInstanceSized() { default_instance_sizes.fetch_add(1, std::memory_order_relaxed); }

}  // namespace vorlix::protobuf::internal
