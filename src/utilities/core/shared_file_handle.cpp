/*
 * Moves an open descriptor into a reference-counted object whose destructor closes it.
 */
#include "utilities/core/shared_file_handle.h"

#include "platform/file_system.h"

#include <new>

HRESULT SharedFileHandle::CreateInstance(ScopedFileHandle* source, SharedFileHandle** out) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || source == nullptr || !source->IsValid()) return E_INVALIDARG;
  auto* handle = new (std::nothrow) SharedFileHandle(source->get());
  if (handle == nullptr) return E_OUTOFMEMORY;
  // Detached only once the new object exists, so on E_OUTOFMEMORY the source still holds the
  // descriptor.
  source->Detach();
  *out = handle;
  return S_OK;
}

SharedFileHandle::~SharedFileHandle() {
  if (fd_ >= 0) GetFileSystem()->Close(fd_);
}
