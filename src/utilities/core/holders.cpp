#include "utilities/core/holders.h"

#include <dlfcn.h>
#include <unistd.h>

void ScopedFileHandle::Reset(int fd) {
  Close();
  fd_ = fd;
}

int ScopedFileHandle::Close() {
  if (fd_ < 0) return 0;
  const int rc = close(fd_);
  fd_ = kInvalid;
  return rc;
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
