// A wide-string to wide-string map over a HashTable; keys and values are
// stored with their terminators.
#pragma once

#include "platform/hresult.h"
#include "utilities/core/holders.h"
#include "utilities/hash_table.h"

class WideStringHashMap {
 public:
  static HRESULT CreateInstance(bool use_lock, WideStringHashMap** out);

  // Adds an entry; for a key already present the newest value wins.
  HRESULT SetValue(const char16_t* key, const char16_t* value);
  // S_OK with a pointer into the table, S_FALSE when absent.
  HRESULT TryGetValue(const char16_t* key, const char16_t** value);

 private:
  WideStringHashMap() = default;

  // Owned alone: deleted, not released, with the map.
  OwnedPtr<HashTable> table_;
};
