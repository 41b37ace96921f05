// A SQLite VFS that wraps the default one and fails a chosen kind of file
// call at its Nth occurrence with a chosen result, once or from then on. While
// a FaultVfs object lives it is the process's default VFS, so every connection
// opened meanwhile (through the wrapper or not) runs on it.
#pragma once

#include <atomic>

enum class VfsCall { kOpen, kRead, kWrite, kLock, kSync, kTruncate, kCount };

// "open", "read", ... for test names and messages.
const char* VfsCallName(VfsCall call);

class FaultVfs {
 public:
  // Registers the wrapper as the default VFS; ok() tells whether it worked.
  FaultVfs();
  // Restores the previous default VFS.
  ~FaultVfs();
  FaultVfs(const FaultVfs&) = delete;
  FaultVfs& operator=(const FaultVfs&) = delete;

  bool ok() const { return registered_; }

  // Counts calls of that kind from zero; the nth one (from 1) fails with the
  // SQLite result, and with persistent every later one too.
  void Arm(VfsCall call, int nth, int result, bool persistent);
  // No more faults; the counters stay readable.
  void Disarm();
  // Whether a fault was injected since the last Arm.
  bool triggered() const;
  // Calls of the armed kind since the last Arm.
  int calls() const;

 private:
  bool registered_ = false;
};
