// The growable array of pointers or 32-bit values, and its owning variant.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/hresult.h"
#include "utilities/core/holders.h"

// Grows by 32 slots; slots past the count that were never written read as
// zero. It never frees its elements (see FreeStringArray for string lists).
template <typename T>
class DynamicArray {
  static_assert(std::is_trivially_copyable_v<T>, "DynamicArray holds pointers or plain values");

 public:
  static constexpr unsigned kGrowBy = 32;

  DynamicArray() = default;
  ~DynamicArray() { Free(); }
  DynamicArray(const DynamicArray&) = delete;
  DynamicArray& operator=(const DynamicArray&) = delete;

  HRESULT Append(T value) {
    if (count_ == capacity_) {
      const HRESULT hr = Grow();
      if (FAILED(hr)) return hr;
    }
    data_[count_++] = value;
    return S_OK;
  }

  HRESULT Grow() {
    if (count_ < capacity_) return S_OK;
    const uint64_t wanted = static_cast<uint64_t>(capacity_) + kGrowBy;
    if (wanted > UINT32_MAX || wanted * sizeof(T) > UINT32_MAX) return E_OUTOFMEMORY;
    T* grown = new (std::nothrow) T[wanted];
    if (grown == nullptr) return E_OUTOFMEMORY;
    if (count_ > 0) std::memcpy(static_cast<void*>(grown), data_, count_ * sizeof(T));
    std::memset(static_cast<void*>(grown + capacity_), 0, kGrowBy * sizeof(T));
    delete[] data_;
    data_ = grown;
    capacity_ = static_cast<unsigned>(wanted);
    return S_OK;
  }

  // S_OK with the index of the first equal element; S_FALSE (index 0) when none.
  HRESULT Find(T value, unsigned* index) const {
    if (index == nullptr) return E_INVALIDARG;
    *index = 0;
    for (unsigned i = 0; i < count_; ++i) {
      if (data_[i] == value) {
        *index = i;
        return S_OK;
      }
    }
    return S_FALSE;
  }

  // Takes the element out and moves the last element into its place (the
  // order is not kept).
  HRESULT RemoveAt(unsigned index, T* element = nullptr) {
    if (element != nullptr) *element = T{};
    if (index >= count_) return E_INVALIDARG;
    if (element != nullptr) *element = data_[index];
    data_[index] = data_[count_ - 1];
    data_[count_ - 1] = T{};
    --count_;
    return S_OK;
  }

  void Free() {
    delete[] data_;
    data_ = nullptr;
    count_ = 0;
    capacity_ = 0;
  }

  unsigned GetCount() const { return count_; }
  unsigned GetCapacity() const { return capacity_; }
  T* GetData() const { return data_; }
  T& operator[](unsigned i) const { return data_[i]; }
  T* begin() const { return data_; }
  T* end() const { return data_ + count_; }

 private:
  T* data_ = nullptr;
  unsigned count_ = 0;
  unsigned capacity_ = 0;
};

// An array that owns its elements and deletes them with their deleter, unless
// it is a shallow (non-owning) view of another array.
template <typename T>
class OwnedPtrArray {
 public:
  OwnedPtrArray() = default;
  ~OwnedPtrArray() { DeleteAll(); }
  OwnedPtrArray(const OwnedPtrArray&) = delete;
  OwnedPtrArray& operator=(const OwnedPtrArray&) = delete;

  // On success the array owns the element and the holder is empty; on
  // failure the holder keeps it.
  HRESULT Append(OwnedPtr<T>& element) {
    if (!element) return E_INVALIDARG;
    if (shallow_) return E_FAIL;
    const HRESULT hr = items_.Append(element.get());
    if (SUCCEEDED(hr)) element.Detach();
    return hr;
  }

  // Makes this array a non-owning view of the elements of another.
  HRESULT CopyShallow(const OwnedPtrArray& other) {
    DeleteAll();
    shallow_ = true;
    for (unsigned i = 0; i < other.GetCount(); ++i) {
      const HRESULT hr = items_.Append(other[i]);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  // Makes an empty array a non-owning one, to which elements owned elsewhere
  // are appended with AppendShared; E_FAIL when it holds elements.
  HRESULT MakeShallow() {
    if (items_.GetCount() != 0) return E_FAIL;
    shallow_ = true;
    return S_OK;
  }
  // Appends an element owned elsewhere; E_FAIL for an owning array.
  HRESULT AppendShared(T* element) {
    if (element == nullptr) return E_INVALIDARG;
    if (!shallow_) return E_FAIL;
    return items_.Append(element);
  }

  // Hands the element at index to the caller and moves the last element into
  // its place (the order is not kept); E_FAIL for a non-owning array.
  HRESULT RemoveAt(unsigned index, OwnedPtr<T>* element) {
    if (element == nullptr) return E_INVALIDARG;
    element->Reset();
    if (shallow_) return E_FAIL;
    T* removed = nullptr;
    const HRESULT hr = items_.RemoveAt(index, &removed);
    if (SUCCEEDED(hr)) element->Reset(removed);
    return hr;
  }

  // Hands the element at index to the caller and leaves its slot empty, so
  // the other elements keep their places; E_FAIL for a non-owning array.
  HRESULT ReleaseAt(unsigned index, OwnedPtr<T>* element) {
    if (element == nullptr) return E_INVALIDARG;
    element->Reset();
    if (shallow_) return E_FAIL;
    if (index >= items_.GetCount()) return E_INVALIDARG;
    element->Reset(items_[index]);
    items_[index] = nullptr;
    return S_OK;
  }

  void DeleteAll() {
    if (!shallow_) {
      for (unsigned i = 0; i < items_.GetCount(); ++i) {
        if (items_[i] != nullptr) OwnedPtrDeleter<T>::Delete(items_[i]);
      }
    }
    items_.Free();
  }

  unsigned GetCount() const { return items_.GetCount(); }
  unsigned GetCapacity() const { return items_.GetCapacity(); }
  T* operator[](unsigned i) const { return items_[i]; }
  bool IsShallow() const { return shallow_; }
  T** begin() const { return items_.begin(); }
  T** end() const { return items_.end(); }

 private:
  DynamicArray<T*> items_;
  bool shallow_ = false;
};

// A node of an intrusive doubly linked list; a new node is all zero.
template <typename T>
struct LinkListNode {
  LinkListNode* previous = nullptr;
  LinkListNode* next = nullptr;
  T value{};
};
