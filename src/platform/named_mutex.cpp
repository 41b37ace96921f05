/*
 * Maps a mutex name to a lock file and holds an exclusive flock on it. Create checks the name,
 * picks the folder, opens the file and may try the lock once. Wait then polls TryLock until it
 * succeeds, fails or runs out of time, and Release or the destructor gives the lock up. owned_
 * records whether this object holds the lock; no mutex guards it, so threads that share an object
 * must take turns. The test folders and the clock are process-wide, behind g_settings_lock.
 */
#include "platform/named_mutex.h"

#include <errno.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/known_folders.h"
#include "platform/sync.h"

namespace {

constexpr std::u16string_view kGlobalPrefix = u"Global\\";
constexpr std::u16string_view kLocalPrefix = u"Local\\";
constexpr char kMachineLockFolder[] = "/run/lock";

class RealClock : public NamedMutexClock {
 public:
  uint64_t NowMilliseconds() override { return GetTickCount64(); }
  void Sleep(uint32_t milliseconds) override { SleepMilliseconds(milliseconds); }
};

RealClock g_real_clock;
std::mutex g_settings_lock;
std::string g_global_folder_for_testing;
std::string g_local_folder_for_testing;
NamedMutexClock* g_clock = &g_real_clock;

// The pointer is used after the guard is gone, so a replacement clock must outlive the waits that
// picked it up.
NamedMutexClock* CurrentClock() {
  std::lock_guard<std::mutex> guard(g_settings_lock);
  return g_clock;
}

// Slashes and backslashes are left out, so an id cannot lead into another folder.
bool IsIdChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
         c == u'_' || c == u'.';
}

// The id of the name without its namespace and braces, checked to be a plain
// file-name piece.
bool SplitName(std::u16string_view name, bool* global, std::u16string_view* id) {
  *global = false;
  if (name.substr(0, kGlobalPrefix.size()) == kGlobalPrefix) {
    *global = true;
    name.remove_prefix(kGlobalPrefix.size());
  } else if (name.substr(0, kLocalPrefix.size()) == kLocalPrefix) {
    name.remove_prefix(kLocalPrefix.size());
  }
  // Global\{Setup-1} and Global\Setup-1 therefore share one file, while {} becomes empty and is
  // refused below.
  if (name.size() >= 2 && name.front() == u'{' && name.back() == u'}') name = name.substr(1, name.size() - 2);
  // 200 characters plus ".lock" stay within the 255 bytes that file systems commonly allow for a
  // name.
  if (name.empty() || name.size() > 200 || name.front() == u'.') return false;
  if (!std::all_of(name.begin(), name.end(), IsIdChar)) return false;
  *id = name;
  return true;
}

HRESULT LockFolder(bool global, std::string* folder) {
  {
    std::lock_guard<std::mutex> guard(g_settings_lock);
    const std::string& moved = global ? g_global_folder_for_testing : g_local_folder_for_testing;
    if (!moved.empty()) {
      *folder = moved;
      return S_OK;
    }
  }
  if (!global) return GetKnownFolderPath(KnownFolder::kRuntime, folder);
  FileInfo info;
  if (GetFileSystem()->Stat(kMachineLockFolder, true, &info) == 0 && info.kind == FileKind::kDirectory) {
    *folder = kMachineLockFolder;
    return S_OK;
  }
  return GetKnownFolderPath(KnownFolder::kTemp, folder);
}

// Opens the lock file read-only and never through a link: first as it is,
// then created new. Creating with O_EXCL (and not opening with O_CREAT) lets
// a file another user made in a shared sticky folder still open where the
// kernel protects such files from O_CREAT opens.
int OpenLockFile(const std::string& path, uint32_t mode, int* fd) {
  FileSystem* fs = GetFileSystem();
  constexpr uint32_t kFlags = kOpenRead | kOpenNoFollow | kOpenNonBlock;
  for (int attempt = 0; attempt < 4; ++attempt) {
    int error = fs->Open(path, kFlags, 0, fd);
    if (error != ENOENT) return error;
    error = fs->Open(path, kFlags | kOpenCreate | kOpenExclusive, mode, fd);
    if (error == 0) {
      // The umask must not narrow the mode, or other users could not share it.
      if (fchmod(*fd, mode) != 0) {
        error = errno;
        fs->Close(*fd);
        *fd = -1;
      }
      return error;
    }
    // EEXIST means that another process created the file between the two opens, so the loop goes
    // round to open that one.
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

}  // namespace

HRESULT NamedMutex::GetLockFilePath(std::u16string_view name, std::string* path) {
  if (path == nullptr) return E_INVALIDARG;
  path->clear();
  bool global = false;
  std::u16string_view id;
  if (!SplitName(name, &global, &id)) return E_INVALIDARG;
  std::string folder;
  const HRESULT hr = LockFolder(global, &folder);
  if (FAILED(hr)) return hr;
  *path = JoinPath(folder, Utf16ToUtf8(id) + ".lock");
  return S_OK;
}

HRESULT NamedMutex::Create(std::u16string_view name, bool initial_owner, NamedMutex** out,
                           bool* already_owned_elsewhere, int* error) {
  // The outs that were given are reset before the null check, so they hold defined values even
  // when the call is refused.
  if (out != nullptr) *out = nullptr;
  if (already_owned_elsewhere != nullptr) *already_owned_elsewhere = false;
  if (error != nullptr) *error = 0;
  if (out == nullptr || already_owned_elsewhere == nullptr || error == nullptr) return E_INVALIDARG;
  bool global = false;
  std::u16string_view id;
  // Split here only for the global flag, which picks the file mode; GetLockFilePath splits the
  // name again for the path.
  if (!SplitName(name, &global, &id)) return E_INVALIDARG;
  std::string path;
  HRESULT hr = GetLockFilePath(name, &path);
  if (FAILED(hr)) return hr;

  int fd = -1;
  *error = OpenLockFile(path, global ? 0644 : 0600, &fd);
  if (*error != 0) return E_HANDLE;
  FileInfo info;
  // Checks the open descriptor rather than the path, which could name a different file by now.
  const int stat_error = GetFileSystem()->StatOpen(fd, &info);
  if (stat_error != 0 || info.kind != FileKind::kRegular) {
    GetFileSystem()->Close(fd);
    *error = stat_error != 0 ? stat_error : EINVAL;
    return E_HANDLE;
  }
  // Once built, the mutex owns fd and its destructor closes it; until then each failure has to
  // close it here.
  NamedMutex* mutex = new (std::nothrow) NamedMutex(fd, std::move(path));
  if (mutex == nullptr) {
    GetFileSystem()->Close(fd);
    return E_OUTOFMEMORY;
  }
  // A lock held elsewhere is no failure: the caller still gets the object and can Wait on it.
  if (initial_owner) {
    const int lock_error = mutex->TryLock();
    if (lock_error == 0) {
      mutex->owned_ = true;
    } else if (lock_error == EWOULDBLOCK) {
      *already_owned_elsewhere = true;
    } else {
      *error = lock_error;
      delete mutex;
      return E_HANDLE;
    }
  }
  *out = mutex;
  return S_OK;
}

NamedMutex::~NamedMutex() {
  // A forked child shares the open file, so closing alone could leave the lock held; unlocking
  // first frees it for both.
  Release();
  GetFileSystem()->Close(fd_);
}

int NamedMutex::TryLock() {
  for (;;) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Polls because flock has no timeout. With a timeout of 60 and exact sleeps the pauses are 25, 25
// and 10, and one last try comes before WAIT_TIMEOUT; a timeout of 0 means a single try. Waiters
// do not queue: whichever polls first after a release gets the lock. A lock left by a crashed
// holder gives WAIT_OBJECT_0, not WAIT_ABANDONED.
DWORD NamedMutex::Wait(uint32_t timeout_ms) {
  // Waits do not nest: one Release frees the lock however many Waits succeeded.
  if (owned_) return WAIT_OBJECT_0;
  NamedMutexClock* clock = CurrentClock();
  const uint64_t start = clock->NowMilliseconds();
  for (;;) {
    const int error = TryLock();
    if (error == 0) {
      owned_ = true;
      return WAIT_OBJECT_0;
    }
    if (error != EWOULDBLOCK) return WAIT_FAILED;
    uint32_t pause = kPollMilliseconds;
    if (timeout_ms != INFINITE) {
      const uint64_t elapsed = clock->NowMilliseconds() - start;
      if (elapsed >= timeout_ms) return WAIT_TIMEOUT;
      pause = static_cast<uint32_t>(std::min<uint64_t>(pause, timeout_ms - elapsed));
    }
    clock->Sleep(pause);
  }
}

bool NamedMutex::Release() {
  if (!owned_) return false;
  owned_ = false;
  return flock(fd_, LOCK_UN) == 0;
}

void SetNamedMutexFoldersForTesting(const std::string& global_folder, const std::string& local_folder) {
  std::lock_guard<std::mutex> guard(g_settings_lock);
  g_global_folder_for_testing = global_folder;
  g_local_folder_for_testing = local_folder;
}

void SetNamedMutexClockForTesting(NamedMutexClock* clock) {
  std::lock_guard<std::mutex> guard(g_settings_lock);
  g_clock = clock != nullptr ? clock : &g_real_clock;
}
