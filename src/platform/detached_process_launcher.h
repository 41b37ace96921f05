// Starts a program directly (no shell) and does not wait for it. Everything a
// start needs is prepared by the constructor, so Launch allocates nothing and
// can run while a crashed thread holds the allocator's lock.
#pragma once

#include "platform/hresult.h"

class DetachedProcessLauncher {
 public:
  DetachedProcessLauncher();
  ~DetachedProcessLauncher();
  DetachedProcessLauncher(const DetachedProcessLauncher&) = delete;
  DetachedProcessLauncher& operator=(const DetachedProcessLauncher&) = delete;

  bool IsReady() const { return ready_; }

  // Starts program with the null-terminated argument list (argv[0] is the
  // program's own name) and the caller's environment. The child gets no open
  // descriptor beyond 0 to 2, default signal handling and a session of its
  // own, so it outlives this process. S_OK when started; S_FALSE when program
  // is not an executable file (nothing started); E_UNEXPECTED when the
  // launcher is not ready; the error's HRESULT when the start fails.
  HRESULT Launch(const char* program, const char* const argv[]) const;

 private:
  bool ready_ = false;
  alignas(16) unsigned char attributes_[512];
  alignas(16) unsigned char file_actions_[128];
};
