// Walks the keys of a HashTable. A table created with its lock stays locked
// for the enumerator's whole life: other threads that use it wait.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/critical_section.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"
#include "utilities/hash_table.h"

class HashTableEnumerator : public RefCounted {
 public:
  static HRESULT CreateInstance(HashTable* table, HashTableEnumerator** out);

  // The first call moves to the table's first entry, later ones to the next;
  // has is false at the end, and stays false on further calls.
  HRESULT MoveNext(bool* has);
  // The current key (a pointer into the table) and its length in characters;
  // 0x8007139F before the first MoveNext and after the end.
  HRESULT GetCurrent(const char16_t** key, uint32_t* key_chars);

  ~HashTableEnumerator() override;

 private:
  HashTableEnumerator() = default;

  HashTableLink current_ = nullptr;
  const char16_t* current_key_ = nullptr;
  uint32_t current_key_chars_ = 0;
  bool finished_ = false;
  RefPtr<HashTable> table_;
  CriticalSectionLock lock_;
};
