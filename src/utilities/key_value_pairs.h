// The owned key-value pairs that StringToValueMap holds: copies of a wide key
// and a wide value or a byte array.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"

// Wide key and value; keys compare exactly (1) or without regard to case (0).
template <int CaseSensitive>
class KeyValueStringWPair {
 public:
  static HRESULT CreateInstance(const char16_t* key, const char16_t* value, KeyValueStringWPair** out);

  bool KeyMatches(const char16_t* key) const;
  // S_OK with a pointer to the pair's value when the key matches, else S_FALSE.
  HRESULT TryGetValueIfKeyMatches(const char16_t* key, const char16_t** value) const;

 private:
  KeyValueStringWPair() = default;

  CoTaskMemStringW key_;
  CoTaskMemStringW value_;
};

extern template class KeyValueStringWPair<0>;
extern template class KeyValueStringWPair<1>;

// Wide key (compared exactly) and a byte array.
class StringToByteArrayBlobPair {
 public:
  static HRESULT CreateInstance(const char16_t* key, const BYTE* bytes, uint32_t size, StringToByteArrayBlobPair** out);

  bool KeyMatches(const char16_t* key) const;
  // S_OK with a pointer to the pair's bytes and their size when the key
  // matches, else S_FALSE.
  HRESULT TryGetValueIfKeyMatches(const char16_t* key, const BYTE** bytes, uint32_t* size) const;

 private:
  StringToByteArrayBlobPair() = default;

  CoTaskMemStringW key_;
  ScopedArray<BYTE> bytes_;
  uint32_t size_ = 0;
};
