#include "platform/crash_dump_handler.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/crash_dump_writer.h"
#include "platform/random_guid.h"
#include "platform/safe_memory_reader.h"
#include "platform/sync.h"

namespace {

// Ids drawn from OpenSSL ahead of time; later dumps take theirs from the
// kernel, which is safe inside a crash.
constexpr int kPreparedIds = 8;
// Room for the dump writer's buffers, also in sanitizer builds.
constexpr size_t kHandlerThreadStackBytes = 256 * 1024;

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void WaitOn(sem_t* semaphore) {
  while (sem_wait(semaphore) != 0 && errno == EINTR) {
  }
}

// Waits for the semaphore until the monotonic tick count reaches deadline;
// false when it did not come by then. sem_timedwait counts on the wall
// clock, so it waits in short slices and the monotonic clock decides.
bool WaitOnUntil(sem_t* semaphore, uint64_t deadline) {
  constexpr uint64_t kSliceMilliseconds = 50;
  for (;;) {
    const uint64_t now = GetTickCount64();
    if (now >= deadline) return sem_trywait(semaphore) == 0;
    const uint64_t slice = std::min(deadline - now, kSliceMilliseconds);
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += static_cast<long>(slice * 1000 * 1000);
    until.tv_sec += until.tv_nsec / 1000000000;
    until.tv_nsec %= 1000000000;
    if (sem_timedwait(semaphore, &until) == 0) return true;
    if (errno != EINTR && errno != ETIMEDOUT) return false;
  }
}

// Copies the pieces into out; false (out emptied) when they do not fit.
bool Compose(char* out, size_t room, const char* const pieces[], int count) {
  size_t used = 0;
  for (int i = 0; i < count; ++i) {
    const size_t length = strlen(pieces[i]);
    if (used + length >= room) {
      out[0] = '\0';
      return false;
    }
    memcpy(out + used, pieces[i], length);
    used += length;
  }
  out[used] = '\0';
  return true;
}

}  // namespace

bool ComposeDumpPath(const char* folder, const char* id, char* out, size_t room) {
  if (out == nullptr || room == 0) return false;
  if (folder == nullptr || id == nullptr || folder[0] == '\0' || id[0] == '\0') {
    out[0] = '\0';
    return false;
  }
  const char* separator = folder[strlen(folder) - 1] == '/' ? "" : "/";
  const char* pieces[] = {folder, separator, id, ".dmp"};
  return Compose(out, room, pieces, 4);
}

struct CrashDumpHandler::State {
  CrashDumpFilterCallback filter = nullptr;
  CrashDumpWrittenCallback written = nullptr;
  void* context = nullptr;

  char dump_folder[PATH_MAX] = {};
  char next_id[kGuidTextSize] = {};
  char next_path[PATH_MAX] = {};
  char prepared_ids[kPreparedIds][kGuidTextSize] = {};
  int prepared_count = 0;
  int prepared_used = 0;

  SafeMemoryReader memory;

  // lock serialises the requests; request and done pass one to the handler
  // thread and back. Semaphores, because they are safe in a signal handler.
  sem_t lock;
  sem_t request;
  sem_t done;
  // Posted by the handler thread as it ends.
  sem_t exited;
  bool semaphores_ready = false;
  pthread_t thread{};
  bool thread_running = false;
  std::atomic<uint32_t> thread_id{0};
  std::atomic<bool> quit{false};
  std::atomic<uint32_t> request_wait_milliseconds{kCrashReportWaitMilliseconds};
  // Set when a request was given up while the handler thread worked on it:
  // that thread may never come back, so nobody waits for it again.
  std::atomic<bool> hung{false};

  uint32_t requesting_thread_id = 0;
  ExceptionPointers* request_pointers = nullptr;
  bool last_result = false;
};

CrashDumpHandler::CrashDumpHandler(const char* dump_folder, CrashDumpFilterCallback filter,
                                   CrashDumpWrittenCallback written, void* context)
    : state_(new State) {
  state_->filter = filter;
  state_->written = written;
  state_->context = context;
  const char* folder_pieces[] = {dump_folder != nullptr ? dump_folder : ""};
  Compose(state_->dump_folder, sizeof(state_->dump_folder), folder_pieces, 1);
  for (int i = 0; i < kPreparedIds; ++i) {
    if (SUCCEEDED(CreateRandomGuidText(state_->prepared_ids[state_->prepared_count]))) ++state_->prepared_count;
  }
  UpdateNextDumpId();

  if (sem_init(&state_->lock, 0, 1) != 0) return;
  if (sem_init(&state_->request, 0, 0) != 0) {
    sem_destroy(&state_->lock);
    return;
  }
  if (sem_init(&state_->done, 0, 0) != 0) {
    sem_destroy(&state_->request);
    sem_destroy(&state_->lock);
    return;
  }
  if (sem_init(&state_->exited, 0, 0) != 0) {
    sem_destroy(&state_->done);
    sem_destroy(&state_->request);
    sem_destroy(&state_->lock);
    return;
  }
  state_->semaphores_ready = true;

  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  pthread_attr_setstacksize(&attributes, kHandlerThreadStackBytes);
  state_->thread_running = pthread_create(&state_->thread, &attributes, HandlerThreadProc, state_) == 0;
  pthread_attr_destroy(&attributes);
  // The thread announces itself once, so its id is known from here on.
  if (state_->thread_running) WaitOn(&state_->done);
}

CrashDumpHandler::~CrashDumpHandler() {
  if (state_->thread_running) {
    state_->quit.store(true);
    sem_post(&state_->request);
    // A handler thread that does not end (a dump write that hangs) is let go
    // with everything it uses: freeing that under it would turn a hang into
    // a crash.
    const uint64_t deadline = GetTickCount64() + state_->request_wait_milliseconds.load();
    if (!WaitOnUntil(&state_->exited, deadline)) {
      pthread_detach(state_->thread);
      state_ = nullptr;
      return;
    }
    pthread_join(state_->thread, nullptr);
  }
  if (state_->semaphores_ready) {
    sem_destroy(&state_->exited);
    sem_destroy(&state_->done);
    sem_destroy(&state_->request);
    sem_destroy(&state_->lock);
  }
  delete state_;
}

bool CrashDumpHandler::HasHandlerThread() const { return state_->thread_running; }
uint32_t CrashDumpHandler::handler_thread_id() const { return state_->thread_id.load(); }
const char* CrashDumpHandler::dump_folder() const { return state_->dump_folder; }
const char* CrashDumpHandler::next_dump_id() const { return state_->next_id; }
const char* CrashDumpHandler::next_dump_path() const { return state_->next_path; }

bool CrashDumpHandler::WriteDumpForException(ExceptionPointers* pointers) {
  return WriteDumpOnHandlerThread(pointers);
}

void CrashDumpHandler::SetRequestWaitMilliseconds(uint32_t milliseconds) {
  state_->request_wait_milliseconds.store(milliseconds);
}

bool CrashDumpHandler::WriteDumpOnHandlerThread(ExceptionPointers* pointers) {
  // The handler thread cannot wait for itself.
  if (!state_->thread_running || CurrentThreadId() == state_->thread_id.load()) return false;
  if (state_->hung.load()) return false;
  const uint64_t deadline = GetTickCount64() + state_->request_wait_milliseconds.load();
  if (!WaitOnUntil(&state_->lock, deadline)) return false;
  if (state_->hung.load()) {
    sem_post(&state_->lock);
    return false;
  }
  state_->requesting_thread_id = CurrentThreadId();
  state_->request_pointers = pointers;
  sem_post(&state_->request);
  if (!WaitOnUntil(&state_->done, deadline)) {
    // The handler thread still has the request (and may write into the
    // file of the current name), so the request is left as it is.
    state_->hung.store(true);
    sem_post(&state_->lock);
    return false;
  }
  const bool result = state_->last_result;
  state_->request_pointers = nullptr;
  state_->requesting_thread_id = 0;
  // A new name before the next request may start, so that faults of several
  // threads never compete for one file.
  UpdateNextDumpId();
  sem_post(&state_->lock);
  return result;
}

// The thread uses only the state, which outlives it when it hangs.
void* CrashDumpHandler::HandlerThreadProc(void* argument) {
  auto* state = static_cast<State*>(argument);
  state->thread_id.store(CurrentThreadId());
  sem_post(&state->done);
  for (;;) {
    WaitOn(&state->request);
    if (state->quit.load()) break;
    state->last_result = WriteDumpWithException(state, state->requesting_thread_id, state->request_pointers);
    sem_post(&state->done);
  }
  sem_post(&state->exited);
  return nullptr;
}

bool CrashDumpHandler::WriteDumpWithException(State* state, uint32_t requesting_thread_id,
                                              ExceptionPointers* pointers) {
  if (state->filter == nullptr || !state->filter(state->context, pointers)) return false;
  const bool written = WriteMinidump(state, requesting_thread_id, pointers);
  if (state->written == nullptr) return written;
  return state->written(state->dump_folder, state->next_id, state->context, pointers, written);
}

bool CrashDumpHandler::WriteMinidump(State* state, uint32_t requesting_thread_id, ExceptionPointers* pointers) {
  if (state->next_path[0] == '\0') return false;
  // A new file only: an existing one is never overwritten or followed.
  const int fd = open(state->next_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  CrashDumpRequest request;
  request.dump_thread_id = CurrentThreadId();
  request.requesting_thread_id = requesting_thread_id;
  request.pointers = pointers;
  bool written = WriteCrashDump(fd, request, state->memory);
  if (close(fd) != 0) written = false;
  if (!written) unlink(state->next_path);
  return written;
}

void CrashDumpHandler::UpdateNextDumpId() {
  state_->next_id[0] = '\0';
  state_->next_path[0] = '\0';
  if (state_->prepared_used < state_->prepared_count) {
    memcpy(state_->next_id, state_->prepared_ids[state_->prepared_used++], kGuidTextSize);
  } else {
    uint8_t bytes[16];
    if (getrandom(bytes, sizeof(bytes), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(bytes))) return;
    FormatRandomGuidText(bytes, state_->next_id);
  }
  if (state_->dump_folder[0] == '\0') return;
  ComposeDumpPath(state_->dump_folder, state_->next_id, state_->next_path, sizeof(state_->next_path));
}
