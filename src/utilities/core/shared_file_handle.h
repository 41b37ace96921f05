// One open file shared by several threads: each keeps a reference while it
// writes, so the file stays open when another switches to a new one.
#pragma once

#include "platform/hresult.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"

class SharedFileHandle : public RefCounted {
 public:
  // Moves the source's descriptor into the new object; E_INVALIDARG when the
  // source holds none.
  static HRESULT CreateInstance(ScopedFileHandle* source, SharedFileHandle** out);

  int get() const { return fd_; }

 private:
  explicit SharedFileHandle(int fd) : fd_(fd) {}
  ~SharedFileHandle() override;

  int fd_;
};
