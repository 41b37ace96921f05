/*
 * Implements the growth, element access and bookkeeping of two arrays: one of scalar values and
 * one of untyped pointers to owned objects. Both enlarge through Reserve, which never shrinks, and
 * removing elements only lowers a counter. In the pointer array, elements from current_size_ up to
 * allocated_size_ stay owned for reuse, so methods that add or release a pointer must keep both
 * counters in step. Growth moves the array, which invalidates pointers into it.
 */
#include "protobuf/repeated_field.h"

#include <cstring>

namespace vorlix::protobuf {

namespace {

// The growth rule of both containers: at least 4, at least double, at least
// what was asked for.
int GrownCapacity(int total_size, int new_size) { return std::max(std::max(4, total_size * 2), new_size); }

}  // namespace

template <typename Element>
RepeatedField<Element>::~RepeatedField() {
  delete[] elements_;
}

template <typename Element>
const Element& RepeatedField<Element>::Get(int index) const {
  // The bound is the current size, not the capacity: slots above it may exist but hold leftovers
  // or unset values.
  VX_PB_CHECK_LT(index, current_size_);
  return elements_[index];
}

template <typename Element>
Element* RepeatedField<Element>::Mutable(int index) {
  VX_PB_CHECK_LT(index, current_size_);
  return &elements_[index];
}

template <typename Element>
void RepeatedField<Element>::Set(int index, const Element& value) {
  *Mutable(index) = value;
}

template <typename Element>
void RepeatedField<Element>::Add(const Element& value) {
  if (current_size_ == total_size_) {
    Element copy = value;  // value may live in our own array
    // Asking for one more slot still at least doubles the array: capacity 0 becomes 4, then 8,
    // then 16, so repeated adds rarely reallocate.
    Reserve(total_size_ + 1);
    elements_[current_size_++] = copy;
    return;
  }
  elements_[current_size_++] = value;
}

template <typename Element>
Element* RepeatedField<Element>::Add() {
  if (current_size_ == total_size_) Reserve(total_size_ + 1);
  // The slot may still hold a value from before a Clear, RemoveLast or Truncate, so it is reset
  // before it is handed out.
  Element* added = &elements_[current_size_++];
  *added = Element();
  return added;
}

template <typename Element>
void RepeatedField<Element>::RemoveLast() {
  VX_PB_CHECK_GT(current_size_, 0);
  --current_size_;
}

template <typename Element>
void RepeatedField<Element>::Truncate(int new_size) {
  VX_PB_CHECK_LE(new_size, current_size_);
  current_size_ = new_size;
}

template <typename Element>
void RepeatedField<Element>::MergeFrom(const RepeatedField& other) {
  // An empty source may have no array at all; returning here keeps a null pointer away from
  // memmove.
  if (other.current_size_ == 0) return;
  // Must come before other.elements_ is read: when other is this same container, the array may
  // just have moved. Merging [1, 2] into itself gives [1, 2, 1, 2].
  Reserve(current_size_ + other.current_size_);
  std::memmove(elements_ + current_size_, other.elements_, sizeof(Element) * static_cast<size_t>(other.current_size_));
  current_size_ += other.current_size_;
}

template <typename Element>
void RepeatedField<Element>::CopyFrom(const RepeatedField& other) {
  // Clear would set the source's own size to 0 and lose its values.
  if (this == &other) return;
  Clear();
  MergeFrom(other);
}

template <typename Element>
void RepeatedField<Element>::Reserve(int new_size) {
  if (total_size_ >= new_size) return;
  int capacity = GrownCapacity(total_size_, new_size);
  Element* grown = new Element[static_cast<size_t>(capacity)];
  // A byte copy is enough because the instantiated element types are plain scalars. Slots above
  // current_size_ stay unset until something is added.
  if (current_size_ > 0) std::memcpy(grown, elements_, sizeof(Element) * static_cast<size_t>(current_size_));
  delete[] elements_;
  elements_ = grown;
  total_size_ = capacity;
}

template <typename Element>
void RepeatedField<Element>::Swap(RepeatedField* other) {
  if (this == other) return;
  std::swap(elements_, other->elements_);
  std::swap(current_size_, other->current_size_);
  std::swap(total_size_, other->total_size_);
}

template <typename Element>
void RepeatedField<Element>::SwapElements(int index1, int index2) {
  std::swap(*Mutable(index1), *Mutable(index2));
}

// The member templates are defined only in this source, and the header declares these
// instantiations extern. Another element type needs a line in both places, or its users will not
// link.
template class RepeatedField<bool>;
template class RepeatedField<int32>;
template class RepeatedField<uint32>;
template class RepeatedField<int64>;
template class RepeatedField<uint64>;
template class RepeatedField<float>;
template class RepeatedField<double>;

namespace internal {

void RepeatedPtrFieldBase::Reserve(int new_size) {
  if (total_size_ >= new_size) return;
  int capacity = GrownCapacity(total_size_, new_size);
  void** grown = new void*[static_cast<size_t>(capacity)];
  // Copies up to allocated_size_, not current_size_; otherwise the elements kept for reuse would
  // be lost and never deleted.
  if (allocated_size_ > 0) std::memcpy(grown, elements_, sizeof(void*) * static_cast<size_t>(allocated_size_));
  delete[] elements_;
  elements_ = grown;
  total_size_ = capacity;
}

void RepeatedPtrFieldBase::Swap(RepeatedPtrFieldBase* other) {
  if (this == other) return;
  std::swap(elements_, other->elements_);
  std::swap(current_size_, other->current_size_);
  std::swap(allocated_size_, other->allocated_size_);
  std::swap(total_size_, other->total_size_);
}

void* RepeatedPtrFieldBase::RawGet(int index) const {
  VX_PB_CHECK_LT(index, current_size_);
  return elements_[index];
}

// Raises the current size over the next kept element. Ownership does not change, so
// allocated_size_ stays as it is.
void* RepeatedPtrFieldBase::TakeCleared() {
  if (current_size_ < allocated_size_) return elements_[current_size_++];
  return nullptr;
}

void RepeatedPtrFieldBase::AddAllocated(void* element) {
  // Tests the allocated size, since a kept element may have to move into the slot at that index.
  if (allocated_size_ == total_size_) Reserve(total_size_ + 1);
  // A cleared element in the way moves to the end of the owned range.
  if (current_size_ < allocated_size_) elements_[allocated_size_] = elements_[current_size_];
  // With A, B in use and c kept (sizes 2 and 3), adding D gives A, B, D, c and sizes 3 and 4.
  elements_[current_size_++] = element;
  ++allocated_size_;
}

void RepeatedPtrFieldBase::RemoveLastRaw() {
  VX_PB_CHECK_GT(current_size_, 0);
  --current_size_;
}

void* RepeatedPtrFieldBase::ReleaseLastRaw() {
  VX_PB_CHECK_GT(current_size_, 0);
  void* result = elements_[--current_size_];
  // Ownership leaves with the pointer, so this count drops too. From A, B in use and c kept, B is
  // returned and A, c remain, with sizes 1 and 2.
  --allocated_size_;
  // The last cleared element fills the gap.
  if (current_size_ < allocated_size_) elements_[current_size_] = elements_[allocated_size_];
  return result;
}

}  // namespace internal
}  // namespace vorlix::protobuf
