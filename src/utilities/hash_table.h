// A chained hash table of byte-string keys with optional values, kept on an
// arena of its own and optionally guarded by its own lock. Wide keys and
// values are stored as their UTF-16 bytes.
#pragma once

#include <cstdint>

#include "platform/arena.h"
#include "platform/hresult.h"
#include "utilities/core/critical_section.h"
#include "platform/ref_counted.h"

// One entry on the table's arena. Key-only entries have no value (null, 0).
struct HashTableEntry {
  HashTableEntry* next;
  const BYTE* key;
  uint32_t key_size;  // bytes
  uint32_t hash;
  const BYTE* value;
  uint32_t value_size;  // bytes
};

// The address of the pointer that points at an entry: a bucket slot or the
// previous entry's next field.
using HashTableLink = HashTableEntry**;

// The table's hash of a byte string.
uint32_t HashKeyBytes(const BYTE* bytes, uint32_t size);

class HashTable : public RefCounted {
 public:
  static constexpr uint32_t kDefaultBucketCount = 1024;
  static constexpr uint32_t kMaxBucketCount = 0x4000000;
  static constexpr uint32_t kMaxExpectedCount = 50331647;

  // A table for an expected count of 0 (1024 buckets).
  static HRESULT CreateInstance(bool use_lock, HashTable** out);
  // A table sized for an expected number of entries (see Initialize).
  static HRESULT CreateInstanceForCount(uint32_t expected_count, bool use_lock, HashTable** out);
  // Sizes a new table: 1024 buckets for 0, otherwise the smallest power of two
  // above expected_count * 100 / 75.
  HRESULT Initialize(uint32_t expected_count, bool use_lock);

  // Inserts a copy of key and value (lengths in characters). An equal key
  // already present is not replaced: lookups find the newest entry first.
  HRESULT Add(const char16_t* key, uint32_t key_chars, const char16_t* value, uint32_t value_chars);
  // Inserts a key without a value (set membership).
  HRESULT AddKey(const char16_t* key, uint32_t key_chars);
  // Inserts the 4 bytes of a number as the key, with a wide value.
  HRESULT AddUInt32Key(const uint32_t* key, const char16_t* value, uint32_t value_chars);
  // S_OK when present, S_FALSE when absent.
  HRESULT Contains(const char16_t* key, uint32_t key_chars);
  // S_OK with a pointer into the table (valid while the table lives) and the
  // value's length in characters; S_FALSE (outs cleared) when absent.
  HRESULT TryGetValue(const char16_t* key, uint32_t key_chars, const char16_t** value, uint32_t* value_chars);

  // Entry walking and removal take no lock: their callers hold it or own the
  // table alone.
  HRESULT FindEntry(const BYTE* key, uint32_t key_size, HashTableLink* link);
  HRESULT GetFirstEntry(HashTableLink* link);
  HRESULT GetNextEntry(HashTableLink current, HashTableLink* next);
  // Unlinks the entry; its memory stays on the arena until the table goes.
  HRESULT RemoveEntry(HashTableLink link);

  uint32_t GetBucketCount() const { return bucket_count_; }
  uint32_t GetCount() const { return entry_count_; }
  bool UsesLock() const { return use_lock_; }
  CriticalSection* GetLock() { return &lock_; }

  ~HashTable() override;

 private:
  HashTable() = default;
  HRESULT AddBytes(const BYTE* key, uint64_t key_size, const BYTE* value, uint64_t value_size, bool has_value);
  HRESULT InsertEntry(HashTableEntry* entry);
  HRESULT Grow();
  HashTableLink FindLink(const BYTE* key, uint32_t key_size, uint32_t hash);

  CriticalSection lock_;
  bool use_lock_ = false;
  Arena* arena_ = nullptr;
  uint32_t bucket_count_ = 0;
  uint32_t mask_ = 0;
  HashTableEntry** buckets_ = nullptr;
  uint32_t entry_count_ = 0;
};
