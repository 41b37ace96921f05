// Scoped ownership of an OpenSSL object: a pointer and the function that
// frees it, called when the pointer is not null.
#pragma once

#include <memory>

template <typename T, void (*Free)(T*)>
struct OpenSslFree {
  void operator()(T* object) const { Free(object); }
};

template <typename T, void (*Free)(T*)>
using OpenSslHolder = std::unique_ptr<T, OpenSslFree<T, Free>>;
