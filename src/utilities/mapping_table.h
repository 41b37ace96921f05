// What the XML and JSON mapping tables share: how a node reaches its member,
// and how the generic walks create, own and delete child objects whose type
// they do not know.
//
// A mapped type is a plain struct whose members are owned holders:
//   CoTaskMemStringW           a text (null: absent)
//   OwnedPtr<Child>            one child object (null: absent)
//   OwnedPtrArray<Child>       repeated children
//   bool, int32_t, uint32_t, int64_t   JSON scalars
// so that deleting the object deletes everything it owns. It gives its tables
// through static member functions (see xml_parser.h and json_parser.h) and a
// non-virtual HRESULT ParseAll() that converts and checks after reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/hresult.h"
#include "utilities/core/dynamic_array.h"
#include "utilities/core/holders.h"

// The two arguments a node builder takes for a member: a member pointer (which
// checks the member's type at compile time) and its offset in the object.
#define MAPPED_MEMBER(Type, member) &Type::member, offsetof(Type, member)

// Type-erased access to a member that owns child objects.
struct OwnedMemberAccess {
  // OwnedPtr<Child>: holds the child from now on, deleting the one held before.
  void (*reset_pointer)(void* member, void* child);
  void* (*get_pointer)(const void* member);
  // OwnedPtrArray<Child>: appends the child; on failure the caller keeps it.
  HRESULT (*append)(void* member, void* child);
  uint32_t (*count)(const void* member);
  void* (*element_at)(const void* member, uint32_t index);
};

// Creation, deletion, validation and member access of one mapped type.
template <typename T>
struct MappedObject {
  static HRESULT Create(void** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = new (std::nothrow) T();
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
  }
  static HRESULT Delete(void** object) {
    if (object == nullptr) return E_INVALIDARG;
    if (*object != nullptr) OwnedPtrDeleter<T>::Delete(static_cast<T*>(*object));
    *object = nullptr;
    return S_OK;
  }
  static HRESULT ParseAll(void* object) { return static_cast<T*>(object)->ParseAll(); }
  // Typed forms of Create and Delete for the per-type entry points.
  static HRESULT CreateTyped(T** object) {
    if (object == nullptr) return E_INVALIDARG;
    *object = new (std::nothrow) T();
    return *object == nullptr ? E_OUTOFMEMORY : S_OK;
  }
  static HRESULT DeleteTyped(T** object) {
    if (object == nullptr) return E_INVALIDARG;
    T* held = *object;
    *object = nullptr;
    if (held != nullptr) OwnedPtrDeleter<T>::Delete(held);
    return S_OK;
  }

  static void ResetPointer(void* member, void* child) {
    static_cast<OwnedPtr<T>*>(member)->Reset(static_cast<T*>(child));
  }
  static void* GetPointer(const void* member) { return static_cast<const OwnedPtr<T>*>(member)->get(); }
  static HRESULT Append(void* member, void* child) {
    OwnedPtr<T> holder(static_cast<T*>(child));
    const HRESULT hr = static_cast<OwnedPtrArray<T>*>(member)->Append(holder);
    holder.Detach();  // appended, or handed back to the caller on failure
    return hr;
  }
  static uint32_t Count(const void* member) { return static_cast<const OwnedPtrArray<T>*>(member)->GetCount(); }
  static void* ElementAt(const void* member, uint32_t index) {
    return (*static_cast<const OwnedPtrArray<T>*>(member))[index];
  }

  static constexpr OwnedMemberAccess kAccess = {&ResetPointer, &GetPointer, &Append, &Count, &ElementAt};
};
