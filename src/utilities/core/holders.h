// Scoped holders: each owns one resource and releases it when it goes out of
// scope. Empty holders release nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/hresult.h"

// A counted reference to a RefCounted object or interface.
template <typename T>
class RefPtr {
 public:
  RefPtr() = default;
  // Takes over the caller's reference (no AddRef).
  explicit RefPtr(T* taken) : p_(taken) {}
  ~RefPtr() {
    if (p_ != nullptr) p_->Release();
  }
  RefPtr(const RefPtr&) = delete;
  RefPtr& operator=(const RefPtr&) = delete;
  RefPtr(RefPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  RefPtr& operator=(RefPtr&& other) noexcept {
    if (this != &other) {
      T* old = p_;
      p_ = other.p_;
      other.p_ = nullptr;
      if (old != nullptr) old->Release();
    }
    return *this;
  }

  // Clears the holder first, then releases the old object.
  void Release() {
    T* old = p_;
    p_ = nullptr;
    if (old != nullptr) old->Release();
  }

  // Stores and references the new pointer, then releases the old one; the new
  // reference is taken before the old one is dropped, so assigning the held
  // pointer again is harmless.
  void Assign(T* p) {
    T* old = p_;
    p_ = p;
    if (p_ != nullptr) p_->AddRef();
    if (old != nullptr) old->Release();
  }

  // Hands out a new reference; copying into the holder itself adds none.
  HRESULT CopyTo(T** out) const {
    if (out == nullptr) return E_INVALIDARG;
    *out = p_;
    if (p_ != nullptr && out != &p_) p_->AddRef();
    return S_OK;
  }

  // Releases what is held and gives the address for an out-parameter.
  T** Receive() {
    Release();
    return &p_;
  }
  // The holder's own address, without releasing (for CopyTo into itself).
  T** GetAddressOf() { return &p_; }
  // Takes over a reference without AddRef, releasing the old one.
  void Attach(T* taken) {
    T* old = p_;
    p_ = taken;
    if (old != nullptr) old->Release();
  }
  // Gives up the reference to the caller.
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Interfaces of the message-store layer are counted the same way as own objects.
template <typename T>
using ComInterfacePtr = RefPtr<T>;

// Sole ownership of a polymorphic object, deleted through its virtual
// destructor whatever its reference count.
template <typename T>
class ScopedPtr {
 public:
  ScopedPtr() = default;
  explicit ScopedPtr(T* p) : p_(p) {}
  ~ScopedPtr() { delete p_; }
  ScopedPtr(const ScopedPtr&) = delete;
  ScopedPtr& operator=(const ScopedPtr&) = delete;

  void Reset(T* p = nullptr) {
    T* old = p_;
    p_ = p;
    delete old;
  }
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  T** Receive() {
    Reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// How an owned record is freed. A record type whose destructor frees its
// members needs nothing more; a type may specialise this.
template <typename T>
struct OwnedPtrDeleter {
  static void Delete(T* p) { delete p; }
};

// Sole ownership of a plain heap record.
template <typename T>
class OwnedPtr {
 public:
  OwnedPtr() = default;
  explicit OwnedPtr(T* p) : p_(p) {}
  ~OwnedPtr() { Reset(); }
  OwnedPtr(const OwnedPtr&) = delete;
  OwnedPtr& operator=(const OwnedPtr&) = delete;
  OwnedPtr(OwnedPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }

  void Reset(T* p = nullptr) {
    T* old = p_;
    p_ = p;
    if (old != nullptr) OwnedPtrDeleter<T>::Delete(old);
  }
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A buffer from array-new.
template <typename T>
class ScopedArray {
 public:
  ScopedArray() = default;
  explicit ScopedArray(T* p) : p_(p) {}
  ~ScopedArray() { delete[] p_; }
  ScopedArray(const ScopedArray&) = delete;
  ScopedArray& operator=(const ScopedArray&) = delete;

  void Free() {
    delete[] p_;
    p_ = nullptr;
  }
  void Reset(T* p) {
    delete[] p_;
    p_ = p;
  }
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  T** Receive() {
    Free();
    return &p_;
  }
  T* get() const { return p_; }
  T& operator[](size_t i) const { return p_[i]; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A byte buffer from scalar new.
class ScopedBytePtr {
 public:
  ScopedBytePtr() = default;
  explicit ScopedBytePtr(BYTE* p) : p_(p) {}
  ~ScopedBytePtr() { Free(); }
  ScopedBytePtr(const ScopedBytePtr&) = delete;
  ScopedBytePtr& operator=(const ScopedBytePtr&) = delete;
  void Free() {
    delete p_;
    p_ = nullptr;
  }
  BYTE* get() const { return p_; }

 private:
  BYTE* p_ = nullptr;
};

// An open file descriptor; negative values are empty.
class ScopedFileHandle {
 public:
  static constexpr int kInvalid = -1;
  ScopedFileHandle() = default;
  explicit ScopedFileHandle(int fd) : fd_(fd) {}
  ~ScopedFileHandle() { Close(); }
  ScopedFileHandle(const ScopedFileHandle&) = delete;
  ScopedFileHandle& operator=(const ScopedFileHandle&) = delete;

  // Closes the old descriptor and holds the new one.
  void Reset(int fd);
  // Closes and empties the holder; returns 0 or the errno of a failed close.
  int Close();
  int Detach() {
    const int fd = fd_;
    fd_ = kInvalid;
    return fd;
  }
  int get() const { return fd_; }
  bool IsValid() const { return fd_ >= 0; }

 private:
  int fd_ = kInvalid;
};

// A module loaded at run time; null and -1 are empty.
class ScopedModule {
 public:
  ScopedModule() = default;
  explicit ScopedModule(void* module) : module_(module) {}
  ~ScopedModule() { Free(); }
  ScopedModule(const ScopedModule&) = delete;
  ScopedModule& operator=(const ScopedModule&) = delete;

  void Reset(void* module);
  // Unloads and empties the holder; returns the unload result (0 when empty).
  int Free();
  void* get() const { return module_; }
  bool IsValid() const { return module_ != nullptr && module_ != reinterpret_cast<void*>(intptr_t{-1}); }

 private:
  void* module_ = nullptr;
};
