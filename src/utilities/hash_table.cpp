/*
 * Copies byte-string keys and optional values into entries on an arena and chains them from a
 * power-of-two array of buckets. Insertion runs through AddBytes, which builds an entry, and
 * InsertEntry, which grows the array when needed, hashes the key and links the entry. Lookups hash
 * the key the same way and walk one chain. Initialize must succeed before keys can be added or
 * found, and the two creation functions see to that. FindEntry, the walk and RemoveEntry work on
 * links into the chains and leave locking to the caller.
 */
#include "utilities/hash_table.h"

#include <cstring>
#include <new>

#include "utilities/core/function_frame.h"

namespace {

uint32_t Mix(uint32_t h, uint32_t word) {
  h = (h + word) * 1025u;
  return h ^ (h >> 6);
}

// The lock is taken only by tables created with one.
class OptionalLock {
 public:
  OptionalLock(bool use, CriticalSection* section) {
    if (use) lock_.Lock(section);
  }

 private:
  CriticalSectionLock lock_;
};

}  // namespace

uint32_t HashKeyBytes(const BYTE* bytes, uint32_t size) {
  uint32_t h = 0xB1635D64u;
  uint32_t i = 0;
  // Comparing size - i rather than i + 4 keeps the test from wrapping for sizes near the 32-bit
  // limit.
  for (; size - i >= 4; i += 4) {
    // Building the word byte by byte needs no alignment and gives the same hash on any byte order.
    const uint32_t word = static_cast<uint32_t>(bytes[i]) | static_cast<uint32_t>(bytes[i + 1]) << 8 |
                          static_cast<uint32_t>(bytes[i + 2]) << 16 | static_cast<uint32_t>(bytes[i + 3]) << 24;
    h = Mix(h, word);
  }
  // The tail is read as a signed value: a sign-extended byte or 16-bit word,
  // and for three bytes the word plus the sign-extended third byte * 65536.
  const uint32_t rest = size - i;
  if (rest > 0) {
    int32_t tail = 0;
    if (rest == 1) {
      tail = static_cast<int8_t>(bytes[i]);
    } else {
      tail = static_cast<int16_t>(static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8));
      // The bytes 01 00 FF give 1 - 65536 = -65535, which is mixed in as 0xFFFF0001.
      if (rest == 3) tail += static_cast<int32_t>(static_cast<int8_t>(bytes[i + 2])) * 65536;
    }
    h = Mix(h, static_cast<uint32_t>(tail));
  }
  const uint32_t c = h * 9u;
  const uint32_t e = c ^ (c >> 11);
  const uint32_t f = e * 32769u;
  const uint64_t product = static_cast<uint64_t>(f) * 0x7FF19519u;
  return static_cast<uint32_t>(product) + static_cast<uint32_t>(product >> 32);
}

HRESULT HashTable::CreateInstance(bool use_lock, HashTable** out) {
  return CreateInstanceForCount(0, use_lock, out);
}

HRESULT HashTable::CreateInstanceForCount(uint32_t expected_count, bool use_lock, HashTable** out) {
  FRAME_BEGIN("HashTable::CreateInstance", TRACE_CAT_GENERIC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  HashTable* table = new (std::nothrow) HashTable();
  if (table == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  const HRESULT hr = table->Initialize(expected_count, use_lock);
  if (FAILED(hr)) {
    // Initialize sets arena_ only once it can no longer fail, so the destructor finds null here.
    table->Release();
    FRAME_FAIL(hr);
  }
  *out = table;
  FRAME_RETURN();
}

HRESULT HashTable::Initialize(uint32_t expected_count, bool use_lock) {
  FRAME_BEGIN("HashTable::Initialize", TRACE_CAT_GENERIC);
  // The largest count accepted, 50331647, gives least = 67108862 and so exactly kMaxBucketCount
  // (67108864) buckets; one more would double that.
  FRAME_CHECK_ARG(expected_count <= kMaxExpectedCount);
  if (arena_ != nullptr) FRAME_FAIL(HR_INVALID_STATE);
  uint32_t bucket_count = kDefaultBucketCount;
  if (expected_count > 0) {
    // The product needs 64 bits for large counts. An expected count of 100 gives 133 and so 256
    // buckets, which take 192 entries before growing.
    const uint32_t least = static_cast<uint32_t>(static_cast<uint64_t>(expected_count) * 100 / 75);
    bucket_count = 1;
    while (bucket_count <= least) bucket_count <<= 1;
  }
  Arena* arena = new (std::nothrow) Arena(static_cast<size_t>(bucket_count) * 4);
  if (arena == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  // The slots are not cleared here, yet a null slot means an empty bucket, so this relies on
  // Allocate returning zeroed memory.
  auto* buckets = static_cast<HashTableEntry**>(arena->Allocate(sizeof(HashTableEntry*) * bucket_count));
  if (buckets == nullptr) {
    delete arena;
    FRAME_FAIL(E_OUTOFMEMORY);
  }
  // Members change only after both allocations succeeded; until then buckets_ stays null, which
  // AddBytes and FindEntry answer with HR_INVALID_STATE.
  use_lock_ = use_lock;
  arena_ = arena;
  buckets_ = buckets;
  bucket_count_ = bucket_count;
  mask_ = bucket_count - 1;
  entry_count_ = 0;
  FRAME_RETURN();
}

HashTable::~HashTable() {
  // Every entry and the bucket array go with the arena.
  delete arena_;
}

// Doubles the bucket array and relinks the existing entries without copying them, so key and value
// pointers stay good. Links do not: one obtained earlier may point into the old array. On failure
// the table is unchanged.
HRESULT HashTable::Grow() {
  if (bucket_count_ >= kMaxBucketCount) return E_FAIL;
  const uint32_t new_count = bucket_count_ * 2;
  auto* grown = static_cast<HashTableEntry**>(arena_->Allocate(sizeof(HashTableEntry*) * new_count));
  if (grown == nullptr) return E_OUTOFMEMORY;
  // Bucket i splits into buckets i and i + old count. Appending at the tails
  // keeps each chain's order, so the newest of equal keys still comes first.
  for (uint32_t i = 0; i < bucket_count_; ++i) {
    HashTableEntry** low_tail = &grown[i];
    HashTableEntry** high_tail = &grown[i + bucket_count_];
    for (HashTableEntry* entry = buckets_[i]; entry != nullptr;) {
      // The successor is saved first because the entry's next field is cleared and then reused as
      // the tail of its new chain.
      HashTableEntry* next = entry->next;
      entry->next = nullptr;
      // The old count is the one bit the new mask adds. With 1024 buckets, hash 3077 sits in
      // bucket 5; its 1024 bit is set, so it moves to 5 + 1024 = 1029, which is also 3077 & 2047.
      HashTableEntry**& tail = (entry->hash & bucket_count_) != 0 ? high_tail : low_tail;
      *tail = entry;
      tail = &entry->next;
      entry = next;
    }
  }
  arena_->Free(buckets_);
  buckets_ = grown;
  bucket_count_ = new_count;
  mask_ = new_count - 1;
  return S_OK;
}

HRESULT HashTable::InsertEntry(HashTableEntry* entry) {
  // Keep the load factor at or below 0.75.
  if (static_cast<uint64_t>(bucket_count_) * 3 / 4 <= entry_count_) {
    // With 1024 buckets the limit is 768, so the 769th insertion doubles the array. This must come
    // before the slot is chosen, since growing changes both mask_ and buckets_.
    const HRESULT hr = Grow();
    if (FAILED(hr)) return hr;
  }
  entry->hash = HashKeyBytes(entry->key, entry->key_size);
  HashTableEntry** slot = &buckets_[entry->hash & mask_];
  // Linking at the head is what lets a newer entry hide an older one with an equal key.
  entry->next = *slot;
  *slot = entry;
  ++entry_count_;
  return S_OK;
}

HRESULT HashTable::AddBytes(const BYTE* key, uint64_t key_size, const BYTE* value, uint64_t value_size,
                            bool has_value) {
  if (buckets_ == nullptr) return HR_INVALID_STATE;
  // Callers pass lengths doubled in 64 bits, so a size that does not fit the entry's 32-bit fields
  // is refused here instead of being cut short.
  if (key_size > UINT32_MAX || value_size > UINT32_MAX) return E_INVALIDARG;
  // One block holds the entry, then the key, then the value, so a single Free undoes a failed
  // insertion.
  const uint64_t bytes = sizeof(HashTableEntry) + key_size + value_size;
  auto* entry = static_cast<HashTableEntry*>(arena_->Allocate(static_cast<size_t>(bytes)));
  if (entry == nullptr) return E_OUTOFMEMORY;
  BYTE* key_copy = reinterpret_cast<BYTE*>(entry + 1);
  std::memcpy(key_copy, key, static_cast<size_t>(key_size));
  entry->key = key_copy;
  entry->key_size = static_cast<uint32_t>(key_size);
  // For a key without a value these fields are not written; their null and 0 come from the arena's
  // memory.
  if (has_value) {
    BYTE* value_copy = key_copy + key_size;
    std::memcpy(value_copy, value, static_cast<size_t>(value_size));
    entry->value = value_copy;
    entry->value_size = static_cast<uint32_t>(value_size);
  }
  const HRESULT hr = InsertEntry(entry);
  if (FAILED(hr)) arena_->Free(entry);
  return hr;
}

HRESULT HashTable::Add(const char16_t* key, uint32_t key_chars, const char16_t* value, uint32_t value_chars) {
  FRAME_BEGIN("HashTable::Add", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(key != nullptr && key_chars > 0 && value != nullptr && value_chars > 0);
  OptionalLock lock(use_lock_, &lock_);
  FRAME_CHECK_HR(AddBytes(reinterpret_cast<const BYTE*>(key), uint64_t{key_chars} * 2,
                          reinterpret_cast<const BYTE*>(value), uint64_t{value_chars} * 2, true));
  FRAME_RETURN();
}

HRESULT HashTable::AddKey(const char16_t* key, uint32_t key_chars) {
  FRAME_BEGIN("HashTable::AddKey", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(key != nullptr && key_chars > 0);
  OptionalLock lock(use_lock_, &lock_);
  FRAME_CHECK_HR(AddBytes(reinterpret_cast<const BYTE*>(key), uint64_t{key_chars} * 2, nullptr, 0, false));
  FRAME_RETURN();
}

// The key is stored in the machine's byte order and carries no type, so a wide key of two
// characters with the same four bytes counts as equal.
HRESULT HashTable::AddUInt32Key(const uint32_t* key, const char16_t* value, uint32_t value_chars) {
  FRAME_BEGIN("HashTable::AddUInt32Key", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(key != nullptr && value != nullptr && value_chars > 0);
  OptionalLock lock(use_lock_, &lock_);
  FRAME_CHECK_HR(AddBytes(reinterpret_cast<const BYTE*>(key), sizeof(uint32_t), reinterpret_cast<const BYTE*>(value),
                          uint64_t{value_chars} * 2, true));
  FRAME_RETURN();
}

// Returns the address of the pointer to the match, not the entry, so that RemoveEntry can unlink
// it without searching for its predecessor.
HashTableLink HashTable::FindLink(const BYTE* key, uint32_t key_size, uint32_t hash) {
  for (HashTableLink link = &buckets_[hash & mask_]; *link != nullptr; link = &(*link)->next) {
    const HashTableEntry* entry = *link;
    // Sizes must match before memcmp runs, or it could read past the stored key; the hash test
    // spares most byte comparisons.
    if (entry->hash == hash && entry->key_size == key_size && std::memcmp(entry->key, key, key_size) == 0) {
      return link;
    }
  }
  return nullptr;
}

HRESULT HashTable::Contains(const char16_t* key, uint32_t key_chars) {
  FRAME_BEGIN("HashTable::Contains", TRACE_CAT_GENERIC);
  // The limit keeps key_chars * 2 within 32 bits: 2147483648 characters would wrap to a size of 0.
  FRAME_CHECK_ARG(key != nullptr && key_chars > 0 && key_chars <= UINT32_MAX / 2);
  OptionalLock lock(use_lock_, &lock_);
  HashTableLink link = nullptr;
  FRAME_CHECK_HR(FindEntry(reinterpret_cast<const BYTE*>(key), key_chars * 2, &link));
  FRAME_RETURN();
}

HRESULT HashTable::TryGetValue(const char16_t* key, uint32_t key_chars, const char16_t** value,
                               uint32_t* value_chars) {
  FRAME_BEGIN("HashTable::TryGetValue", TRACE_CAT_GENERIC);
  if (value != nullptr) *value = nullptr;
  if (value_chars != nullptr) *value_chars = 0;
  FRAME_CHECK_ARG(key != nullptr && key_chars > 0 && key_chars <= UINT32_MAX / 2 && value != nullptr &&
                  value_chars != nullptr);
  OptionalLock lock(use_lock_, &lock_);
  HashTableLink link = nullptr;
  FRAME_CHECK_HR(FindEntry(reinterpret_cast<const BYTE*>(key), key_chars * 2, &link));
  // A key added without a value yields S_OK with null and 0, so only the return code tells it from
  // an absent key.
  if (link != nullptr) {
    *value = reinterpret_cast<const char16_t*>((*link)->value);
    *value_chars = (*link)->value_size / 2;
  }
  FRAME_RETURN();
}

HRESULT HashTable::FindEntry(const BYTE* key, uint32_t key_size, HashTableLink* link) {
  if (link != nullptr) *link = nullptr;
  if (key == nullptr || key_size == 0 || link == nullptr) return E_INVALIDARG;
  if (buckets_ == nullptr) return HR_INVALID_STATE;
  *link = FindLink(key, key_size, HashKeyBytes(key, key_size));
  return *link != nullptr ? S_OK : S_FALSE;
}

// Entries come in bucket order, not insertion order. A table without buckets has a count of 0 and
// gives S_FALSE.
HRESULT HashTable::GetFirstEntry(HashTableLink* link) {
  if (link == nullptr) return E_INVALIDARG;
  *link = nullptr;
  for (uint32_t i = 0; i < bucket_count_; ++i) {
    if (buckets_[i] != nullptr) {
      *link = &buckets_[i];
      return S_OK;
    }
  }
  return S_FALSE;
}

// Needs a link that still leads to the current entry. After RemoveEntry the same link already
// leads to the successor, so calling this with it would skip that one.
HRESULT HashTable::GetNextEntry(HashTableLink current, HashTableLink* next) {
  if (next != nullptr) *next = nullptr;
  if (current == nullptr || *current == nullptr || next == nullptr) return E_INVALIDARG;
  HashTableEntry* entry = *current;
  if (entry->next != nullptr) {
    *next = &entry->next;
    return S_OK;
  }
  // The chain is used up, so the search resumes at the bucket after the entry's own, found again
  // from its stored hash.
  for (uint32_t i = (entry->hash & mask_) + 1; i < bucket_count_; ++i) {
    if (buckets_[i] != nullptr) {
      *next = &buckets_[i];
      return S_OK;
    }
  }
  return S_FALSE;
}

// Overwriting the pointer behind the link works alike for a bucket slot and a next field. The link
// then leads to the removed entry's successor, or to null at the chain's end.
HRESULT HashTable::RemoveEntry(HashTableLink link) {
  if (link == nullptr || *link == nullptr) return E_INVALIDARG;
  *link = (*link)->next;
  --entry_count_;
  return S_OK;
}
