// The containers that generated classes keep their repeated fields in.
//
// RepeatedField<T> holds scalar values in one array. RepeatedPtrField<T>
// holds owned objects (strings or messages) through one untyped pointer-array
// core, RepeatedPtrFieldBase; the typed class only says how an element is
// created, cleared, merged and deleted. Cleared elements are kept for reuse.
#pragma once

#include <algorithm>
#include <string>
#include <utility>

#include "protobuf/stubs/common.h"

namespace vorlix::protobuf {

template <typename Element>
class RepeatedField {
 public:
  RepeatedField() = default;
  RepeatedField(const RepeatedField& other) { CopyFrom(other); }
  RepeatedField& operator=(const RepeatedField& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }
  ~RepeatedField();

  int size() const { return current_size_; }
  int Capacity() const { return total_size_; }
  const Element& Get(int index) const;
  Element* Mutable(int index);
  void Set(int index, const Element& value);
  void Add(const Element& value);
  Element* Add();
  void RemoveLast();
  void Clear() { current_size_ = 0; }
  void Truncate(int new_size);
  void MergeFrom(const RepeatedField& other);
  void CopyFrom(const RepeatedField& other);
  void Reserve(int new_size);
  void Swap(RepeatedField* other);
  void SwapElements(int index1, int index2);
  Element* mutable_data() { return elements_; }
  const Element* data() const { return elements_; }
  int SpaceUsedExcludingSelf() const { return total_size_ * static_cast<int>(sizeof(Element)); }

  Element* begin() { return elements_; }
  Element* end() { return elements_ + current_size_; }
  const Element* begin() const { return elements_; }
  const Element* end() const { return elements_ + current_size_; }

 private:
  Element* elements_ = nullptr;
  int current_size_ = 0;
  int total_size_ = 0;
};

// Scalar element types of the runtime; enums are kept as int32.
extern template class RepeatedField<bool>;
extern template class RepeatedField<int32>;
extern template class RepeatedField<uint32>;
extern template class RepeatedField<int64>;
extern template class RepeatedField<uint64>;
extern template class RepeatedField<float>;
extern template class RepeatedField<double>;

namespace internal {

// The untyped core: an array of pointers to owned elements.
// current size <= allocated size <= total size; elements below the
// allocated size are owned, those from the current size on are cleared.
class RepeatedPtrFieldBase {
 public:
  RepeatedPtrFieldBase() = default;
  RepeatedPtrFieldBase(const RepeatedPtrFieldBase&) = delete;
  RepeatedPtrFieldBase& operator=(const RepeatedPtrFieldBase&) = delete;
  ~RepeatedPtrFieldBase() { delete[] elements_; }  // the typed class deletes the elements

  int size() const { return current_size_; }
  int allocated_size() const { return allocated_size_; }
  int Capacity() const { return total_size_; }

  // Grows the pointer array to at least new_size slots.
  void Reserve(int new_size);
  void Swap(RepeatedPtrFieldBase* other);
  void SwapElements(int index1, int index2) { std::swap(elements_[index1], elements_[index2]); }

  void* RawGet(int index) const;
  // A cleared element to reuse, or nullptr when a new one must be added
  // with AddAllocated after it.
  void* TakeCleared();
  void AddAllocated(void* element);
  void RemoveLastRaw();
  // Takes the last element out of the container; the caller owns it.
  void* ReleaseLastRaw();
  void** raw_data() const { return elements_; }

  template <typename TypeHandler>
  void Destroy() {
    for (int i = 0; i < allocated_size_; ++i) {
      TypeHandler::Delete(static_cast<typename TypeHandler::Type*>(elements_[i]));
    }
    delete[] elements_;
    elements_ = nullptr;
    current_size_ = allocated_size_ = total_size_ = 0;
  }

  template <typename TypeHandler>
  void Clear() {
    for (int i = 0; i < current_size_; ++i) {
      TypeHandler::Clear(static_cast<typename TypeHandler::Type*>(elements_[i]));
    }
    current_size_ = 0;
  }

  template <typename TypeHandler>
  typename TypeHandler::Type* Add() {
    void* element = TakeCleared();
    if (element != nullptr) return static_cast<typename TypeHandler::Type*>(element);
    typename TypeHandler::Type* created = TypeHandler::New();
    AddAllocated(created);
    return created;
  }

 private:
  void** elements_ = nullptr;
  int current_size_ = 0;
  int allocated_size_ = 0;
  int total_size_ = 0;
};

template <typename T>
struct GenericTypeHandler {
  using Type = T;
  static T* New() { return new T; }
  static void Delete(T* value) { delete value; }
  static void Clear(T* value) { value->Clear(); }
  static void Merge(const T& from, T* to) { to->MergeFrom(from); }
};

struct StringTypeHandler {
  using Type = std::string;
  static std::string* New() { return new std::string; }
  static void Delete(std::string* value) { delete value; }
  static void Clear(std::string* value) { value->clear(); }
  static void Merge(const std::string& from, std::string* to) { *to = from; }
};

template <typename Element>
struct TypeHandlerFor {
  using Handler = GenericTypeHandler<Element>;
};
template <>
struct TypeHandlerFor<std::string> {
  using Handler = StringTypeHandler;
};

}  // namespace internal

template <typename Element>
class RepeatedPtrField {
  using Handler = typename internal::TypeHandlerFor<Element>::Handler;

 public:
  RepeatedPtrField() = default;
  RepeatedPtrField(const RepeatedPtrField& other) { MergeFrom(other); }
  RepeatedPtrField& operator=(const RepeatedPtrField& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }
  ~RepeatedPtrField() { base_.template Destroy<Handler>(); }

  int size() const { return base_.size(); }
  int Capacity() const { return base_.Capacity(); }
  int ClearedCount() const { return base_.allocated_size() - base_.size(); }
  const Element& Get(int index) const { return *static_cast<Element*>(base_.RawGet(index)); }
  Element* Mutable(int index) { return static_cast<Element*>(base_.RawGet(index)); }
  Element* Add() { return base_.template Add<Handler>(); }
  void RemoveLast() { base_.RemoveLastRaw(); }
  void Clear() { base_.template Clear<Handler>(); }
  void MergeFrom(const RepeatedPtrField& other) {
    base_.Reserve(base_.size() + other.size());
    for (int i = 0; i < other.size(); ++i) Handler::Merge(other.Get(i), Add());
  }
  void CopyFrom(const RepeatedPtrField& other) {
    Clear();
    MergeFrom(other);
  }
  void Reserve(int new_size) { base_.Reserve(new_size); }
  void Swap(RepeatedPtrField* other) { base_.Swap(&other->base_); }
  void SwapElements(int index1, int index2) { base_.SwapElements(index1, index2); }
  // Takes ownership of an element created with new.
  void AddAllocated(Element* value) { base_.AddAllocated(value); }
  // A cleared element brought back into use, or nullptr when there is none
  // (the caller then adds a new one with AddAllocated).
  Element* AddFromCleared() { return static_cast<Element*>(base_.TakeCleared()); }
  // Removes the last element and hands it to the caller.
  Element* ReleaseLast() { return static_cast<Element*>(base_.ReleaseLastRaw()); }

  Element* const* data() const { return reinterpret_cast<Element* const*>(base_.raw_data()); }

 private:
  internal::RepeatedPtrFieldBase base_;
};

}  // namespace vorlix::protobuf
