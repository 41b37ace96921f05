// Small linear lookup tables: a case-insensitive map over a constant array of
// pairs, and a map over an owned, growable list of pairs built at run time.
// Neither locks its lookups: they are filled once and read afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/hresult.h"
#include "platform/wide_text.h"
#include "utilities/core/dynamic_array.h"
#include "utilities/core/function_frame.h"
#include "utilities/key_value_pairs.h"

template <typename T>
struct KeyValuePair {
  const char16_t* key;
  T value;
};

// Over static data of its user, which it never owns.
template <typename Pair, typename T>
class StaticStringNoCaseToValueMap {
 public:
  // Stores the array on the first call; later calls change nothing. Threads
  // may race to the first call: one stores, the others wait for it.
  HRESULT InitIfNeeded(const Pair* pairs, uint32_t count) {
    FRAME_BEGIN("StaticStringNoCaseToValueMap::InitIfNeeded", TRACE_CAT_GENERIC);
    if (pairs_.load(std::memory_order_acquire) != nullptr) FRAME_RETURN();
    FRAME_CHECK_ARG(pairs != nullptr);
    std::call_once(stored_, [this, pairs, count] {
      count_ = count;
      pairs_.store(pairs, std::memory_order_release);
    });
    FRAME_RETURN();
  }

  // The value of the first pair whose key equals key without regard to case:
  // S_OK, or S_FALSE when none; E_FAIL before InitIfNeeded.
  HRESULT TryGetValue(const char16_t* key, T* value) const {
    FRAME_BEGIN("StaticStringNoCaseToValueMap::TryGetValue", TRACE_CAT_GENERIC);
    FRAME_CHECK_ARG(key != nullptr && value != nullptr);
    const Pair* pairs = pairs_.load(std::memory_order_acquire);
    if (pairs == nullptr) FRAME_FAIL(E_FAIL);
    for (uint32_t i = 0; i < count_; ++i) {
      if (WideCompareNoCase(pairs[i].key, key) == 0) {
        *value = pairs[i].value;
        FRAME_RETURN();
      }
    }
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }

  // The value of the first pair whose key begins with the text from begin up
  // to end, without regard to case (an empty text finds the first pair; a
  // text longer than a key never matches it): S_OK, or S_FALSE when none.
  HRESULT TryGetValue(const char16_t* begin, const char16_t* end, T* value) const {
    FRAME_BEGIN("StaticStringNoCaseToValueMap::TryGetValue", TRACE_CAT_GENERIC);
    FRAME_CHECK_ARG(begin != nullptr && end != nullptr && value != nullptr && begin <= end);
    const Pair* pairs = pairs_.load(std::memory_order_acquire);
    if (pairs == nullptr) FRAME_FAIL(E_FAIL);
    const size_t length = static_cast<size_t>(end - begin);
    for (uint32_t i = 0; i < count_; ++i) {
      const char16_t* key = pairs[i].key;
      if (WideLengthWithin(key, length) == length && WideCompareNoCaseN(key, begin, length) == 0) {
        *value = pairs[i].value;
        FRAME_RETURN();
      }
    }
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }

  // TryGetValue over a run of text, with E_FAIL in place of S_FALSE.
  HRESULT GetValueOrFail(const char16_t* begin, const char16_t* end, T* value) const {
    FRAME_BEGIN("StaticStringNoCaseToValueMap::GetValueOrFail", TRACE_CAT_GENERIC);
    const HRESULT hr = TryGetValue(begin, end, value);
    FRAME_CHECK_HR_NO_ASSERT(hr);
    if (hr == S_FALSE) FRAME_FAIL_NO_ASSERT(E_FAIL);
    FRAME_RETURN();
  }

 private:
  std::once_flag stored_;
  // count_ is written once, before pairs_ is published.
  std::atomic<const Pair*> pairs_{nullptr};
  uint32_t count_ = 0;
};

// Owns its pairs; lookups ask them in insertion order.
template <typename Pair, typename V>
class StringToValueMap {
 public:
  // The first matching pair's value (a pointer into the pair): S_OK, or
  // S_FALSE when no pair matches. The blob pairs also give their size.
  HRESULT TryGetValue(const char16_t* key, V* value) {
    FRAME_BEGIN("StringToValueMap::TryGetValue", TRACE_CAT_GENERIC);
    FRAME_CHECK_ARG(key != nullptr && value != nullptr);
    *value = V{};
    for (Pair* pair : pairs_) {
      const HRESULT hr = pair->TryGetValueIfKeyMatches(key, value);
      FRAME_CHECK_HR(hr);
      if (hr == S_OK) FRAME_RETURN();
    }
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  HRESULT TryGetValue(const char16_t* key, V* value, uint32_t* size) {
    FRAME_BEGIN("StringToValueMap::TryGetValue", TRACE_CAT_GENERIC);
    FRAME_CHECK_ARG(key != nullptr && value != nullptr && size != nullptr);
    *value = V{};
    *size = 0;
    for (Pair* pair : pairs_) {
      const HRESULT hr = pair->TryGetValueIfKeyMatches(key, value, size);
      FRAME_CHECK_HR(hr);
      if (hr == S_OK) FRAME_RETURN();
    }
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }

  // Adds a copy of the key and value (for blob pairs: bytes and size);
  // S_FALSE and nothing added when the key is already present.
  template <typename... Values>
  HRESULT TryAddKeyValuePair(const char16_t* key, Values... values) {
    FRAME_BEGIN("StringToValueMap::TryAddKeyValuePair", TRACE_CAT_GENERIC);
    FRAME_CHECK_ARG(key != nullptr);
    for (Pair* pair : pairs_) {
      if (pair->KeyMatches(key)) {
        FRAME_SUCCEEDED(S_FALSE);
        FRAME_RETURN();
      }
    }
    Pair* created = nullptr;
    FRAME_CHECK_HR(Pair::CreateInstance(key, values..., &created));
    OwnedPtr<Pair> pair(created);
    FRAME_CHECK_HR(pairs_.Append(pair));
    FRAME_RETURN();
  }

  // TryAddKeyValuePair, with a key already present a failure (E_FAIL).
  template <typename... Values>
  HRESULT AddKeyValuePair(const char16_t* key, Values... values) {
    FRAME_BEGIN("StringToValueMap::AddKeyValuePair", TRACE_CAT_GENERIC);
    const HRESULT hr = TryAddKeyValuePair(key, values...);
    FRAME_CHECK_HR(hr);
    if (hr == S_FALSE) FRAME_FAIL(E_FAIL);
    FRAME_RETURN();
  }

  uint32_t GetCount() const { return pairs_.GetCount(); }

 private:
  OwnedPtrArray<Pair> pairs_;
};
