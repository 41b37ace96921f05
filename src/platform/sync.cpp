/*
 * Builds the lock on a pthread mutex kept in raw bytes, the event on a mutex, a condition variable
 * and a flag, and the clocks and ids on system calls. Set raises the flag and wakes waiters under
 * the event's mutex. Wait tests the flag under the same mutex and, for an automatic event, clears
 * it before letting go, so one Set releases one waiter.
 */
#include "platform/sync.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

static_assert(sizeof(pthread_mutex_t) <= 48, "RecursiveLock storage too small");
static_assert(alignof(pthread_mutex_t) <= 8, "RecursiveLock storage misaligned");

namespace {
pthread_mutex_t* MutexOf(unsigned char* storage) { return reinterpret_cast<pthread_mutex_t*>(storage); }
}  // namespace

void RecursiveLock::Initialize() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // The owning thread may enter again, and must leave as often as it entered; a normal mutex would
  // deadlock on the second Enter.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(new (storage_) pthread_mutex_t, &attr);
  pthread_mutexattr_destroy(&attr);
}

void RecursiveLock::Destroy() { pthread_mutex_destroy(MutexOf(storage_)); }
void RecursiveLock::Enter() { pthread_mutex_lock(MutexOf(storage_)); }
// Also succeeds when the caller already holds the lock, and then needs its own Leave.
bool RecursiveLock::TryEnter() { return pthread_mutex_trylock(MutexOf(storage_)) == 0; }
void RecursiveLock::Leave() { pthread_mutex_unlock(MutexOf(storage_)); }

struct Event::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool manual_reset;
  bool set;
};

Event::Event(bool manual_reset, bool initially_set) : state_(new State) {
  state_->manual_reset = manual_reset;
  state_->set = initially_set;
}

Event::~Event() { delete state_; }

void Event::Set() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->set = true;
  // An automatic event lets a single waiter through, so waking more would only send them back to
  // sleep.
  if (state_->manual_reset) state_->cv.notify_all();
  else state_->cv.notify_one();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->set = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->set;
}

bool Event::Wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // Rechecked after each wake-up, since a wake-up can be spurious or another waiter may have taken
  // the flag first.
  const auto ready = [this] { return state_->set; };
  if (timeout_ms == INFINITE) {
    state_->cv.wait(lock, ready);
  } else if (timeout_ms == 0) {
    // A poll: no timed wait on the condition (a system call) for nothing.
    if (!ready()) return false;
  } else if (!state_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) {
    return false;
  }
  // The mutex is still held here. Two Sets before a Wait count as one, because the flag does not
  // count.
  if (!state_->manual_reset) state_->set = false;
  return true;
}

uint32_t GetCurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

uint64_t GetTickCount64() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int64_t QueryPerformanceCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Matches the nanoseconds that QueryPerformanceCounter returns.
int64_t QueryPerformanceFrequency() { return 1000000000; }

void SleepMilliseconds(uint32_t milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint32_t GetCurrentProcessId() { return static_cast<uint32_t>(getpid()); }
