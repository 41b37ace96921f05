/*
 * Closes file descriptors and unloads modules for their holders, emptying the holder even when the
 * release reports an error, so that the destructor does not release again.
 */
#include "utilities/core/holders.h"

#include <dlfcn.h>

#include "platform/file_system.h"

void ScopedFileHandle::Reset(int fd) {
  Close();
  fd_ = fd;
}

int ScopedFileHandle::Close() {
  if (fd_ < 0) return 0;
  const int error = GetFileSystem()->Close(fd_);
  fd_ = kInvalid;
  return error;
}

void ScopedModule::Reset(void* module) {
  Free();
  module_ = module;
}

int ScopedModule::Free() {
  if (!IsValid()) {
    module_ = nullptr;
    return 0;
  }
  const int rc = dlclose(module_);
  module_ = nullptr;
  return rc;
}
