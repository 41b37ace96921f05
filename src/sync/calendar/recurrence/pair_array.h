// The BYDAY list of a recurrence rule: {ordinal, weekday} pairs in a buffer
// that grows by 32 pairs, the new ones zeroed.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/hresult.h"

struct OrdinalWeekday {
  int32_t ordinal;  // 0: every such weekday of the period
  int32_t weekday;  // 0 Sunday .. 6 Saturday
};

class PairArray {
 public:
  static constexpr unsigned kGrowBy = 32;

  PairArray() = default;
  ~PairArray() { Free(); }
  PairArray(const PairArray&) = delete;
  PairArray& operator=(const PairArray&) = delete;

  HRESULT Append(int32_t ordinal, int32_t weekday) {
    if (count_ == capacity_) {
      const HRESULT hr = Grow();
      if (FAILED(hr)) return hr;
    }
    pairs_[count_++] = OrdinalWeekday{ordinal, weekday};
    return S_OK;
  }

  // Capacity + 32 pairs; E_OUTOFMEMORY when the byte count would overflow.
  HRESULT Grow() {
    const uint64_t wanted = uint64_t{capacity_} + kGrowBy;
    if (wanted * sizeof(OrdinalWeekday) > UINT32_MAX) return E_OUTOFMEMORY;
    OrdinalWeekday* grown = new (std::nothrow) OrdinalWeekday[wanted];
    if (grown == nullptr) return E_OUTOFMEMORY;
    if (count_ > 0) std::memcpy(grown, pairs_, count_ * sizeof(OrdinalWeekday));
    std::memset(grown + capacity_, 0, kGrowBy * sizeof(OrdinalWeekday));
    delete[] pairs_;
    pairs_ = grown;
    capacity_ = static_cast<unsigned>(wanted);
    return S_OK;
  }

  void Free() {
    delete[] pairs_;
    pairs_ = nullptr;
    count_ = 0;
    capacity_ = 0;
  }

  unsigned GetCount() const { return count_; }
  unsigned GetCapacity() const { return capacity_; }
  const OrdinalWeekday& operator[](unsigned i) const { return pairs_[i]; }

 private:
  OrdinalWeekday* pairs_ = nullptr;
  unsigned count_ = 0;
  unsigned capacity_ = 0;
};
