// The runtime's lock. It is re-entrant: a thread that holds it may take it
// again, which the descriptor pool relies on when a lookup builds a file.
#pragma once

#include <mutex>

namespace vorlix::protobuf::internal {

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a Mutex for its own lifetime.
class MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) : mutex_(mutex) { mutex_->Lock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() { mutex_->Unlock(); }

 private:
  Mutex* mutex_;
};

}  // namespace vorlix::protobuf::internal

namespace vorlix::protobuf {
using internal::Mutex;
using internal::MutexLock;
}  // namespace vorlix::protobuf
