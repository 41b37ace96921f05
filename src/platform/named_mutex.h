// A named mutex shared between processes: an exclusive advisory lock (flock)
// on a lock file named after the mutex.
//
// A name "Global\<id>" is machine-wide: its file is "<id>.lock" in /run/lock
// (else the temporary folder), created with mode 0644 so that every user
// opens the same file. Any other name ("Local\<id>" or a bare id) is per
// user, in the runtime folder. The id may be wrapped in braces, which the
// file name leaves out, and otherwise holds only letters, digits, "-", "_"
// and "." (not first).
//
// The descriptor is close-on-exec, so a child started with exec never keeps
// the lock. The kernel drops the lock of a process that ends, cleanly or
// not, so a crashed holder never blocks the next one (the "abandoned" case).
// The lock file is never deleted: deleting it would let a process that still
// had the old file open and one that created a new file both hold "the" lock.
//
// Ownership belongs to the object (one open file), not to a thread; two
// objects of the same name in one process exclude each other like two
// processes do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/hresult.h"

// Answers of NamedMutex::Wait, as the Windows waits give them.
constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_ABANDONED = 0x00000080;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// The clock and the sleep of the polled wait; tests replace them.
class NamedMutexClock {
 public:
  virtual ~NamedMutexClock() = default;
  virtual uint64_t NowMilliseconds() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
};

class NamedMutex {
 public:
  // How often a waiting process tries the lock again.
  static constexpr uint32_t kPollMilliseconds = 25;

  // Opens (creating when missing) the mutex's lock file. With initial_owner
  // the lock is tried once without waiting; *already_owned_elsewhere tells
  // that another holder has it, in which case this object does not own it.
  // E_INVALIDARG for a bad name or null outs; E_HANDLE (0x80070006) when the
  // lock file cannot be opened or is not a plain file (a link, a FIFO, ...),
  // with *error the errno of the failure.
  static HRESULT Create(std::u16string_view name, bool initial_owner, NamedMutex** out,
                        bool* already_owned_elsewhere, int* error);

  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Waits up to timeout_ms for the lock: WAIT_OBJECT_0 when this object owns
  // it (at once when it already did), WAIT_TIMEOUT, or WAIT_FAILED.
  DWORD Wait(uint32_t timeout_ms);
  // Gives the lock up; false (ERROR_NOT_OWNER) when this object does not own it.
  bool Release();
  bool owned() const { return owned_; }
  const std::string& path() const { return path_; }

  // The lock file of a name, without touching the file system.
  static HRESULT GetLockFilePath(std::u16string_view name, std::string* path);

 private:
  NamedMutex(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // One attempt without waiting: 0, EWOULDBLOCK or another errno.
  int TryLock();

  int fd_;
  std::string path_;
  bool owned_ = false;
};

// Moves the folders of machine-wide and of per-user lock files (tests); empty
// texts restore the system's folders.
void SetNamedMutexFoldersForTesting(const std::string& global_folder, const std::string& local_folder);
// Replaces the wait's clock and sleep (tests); null restores the real ones.
void SetNamedMutexClockForTesting(NamedMutexClock* clock);
