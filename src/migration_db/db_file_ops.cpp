#include "migration_db/db_file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/file_system.h"

namespace {

std::atomic<DbFileClock> g_clock{nullptr};

static_assert([] {
  for (const std::string_view suffix : kDbSideFileSuffixes) {
    if (suffix.size() > kMaxDbSideFileSuffixBytes) return false;
  }
  return true;
}());

// Database files and journals: read and write for the owner only.
constexpr uint32_t kPrivateFileMode = 0600;
constexpr uint32_t kGroupAndOtherBits = 077;
// The most names tried for one set-aside file.
constexpr int kMaxAsideNames = 1000;
// The longest file name the file system takes.
constexpr size_t kMaxFileNameBytes = 255;
// What a set-aside name adds at most to the kept part of the old name:
// ".unsupported-" + "YYYYMMDDTHHMMSSZ" + "-1000" + "-journal".
constexpr size_t kMaxAsideSuffixBytes = 13 + 16 + 5 + kMaxDbSideFileSuffixBytes;

// The path with its file name cut so that a set-aside name made from it still
// fits the file system; the cut never splits a UTF-8 sequence.
std::string AsideBase(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const size_t limit = kMaxFileNameBytes - kMaxAsideSuffixBytes;
  if (path.size() - name_start <= limit) return path;
  size_t end = name_start + limit;
  while (end > name_start && (static_cast<unsigned char>(path[end]) & 0xC0) == 0x80) --end;
  return path.substr(0, end);
}

std::string TimestampSuffix() {
  const DbFileClock clock = g_clock.load();
  const time_t now = clock != nullptr ? clock() : time(nullptr);
  struct tm parts {};
  gmtime_r(&now, &parts);
  char text[32];
  strftime(text, sizeof(text), "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// A rename that fails with EEXIST instead of replacing the target; 0 or the
// errno value. The file system seam has no exclusive rename, so it is asked
// only where the kernel or file system cannot rename exclusively.
int RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // Test, then rename.
  FileInfo info;
  const int error = GetFileSystem()->Stat(to, false, &info);
  if (error != 0) return error;
  if (info.kind != FileKind::kMissing) return EEXIST;
  return GetFileSystem()->Rename(from, to);
}

}  // namespace

void SetDbFileClock(DbFileClock clock) { g_clock.store(clock); }

HRESULT DeleteDbFile(const char* path, DWORD* error) {
  if (error != nullptr) *error = ERROR_SUCCESS;
  if (path == nullptr || path[0] == '\0' || error == nullptr) return E_INVALIDARG;
  const int failure = GetFileSystem()->Unlink(path);
  if (failure == 0) return S_OK;
  *error = Win32ErrorFromErrno(failure);
  return HresultFromErrno(failure);
}

HRESULT MakeDbFilePrivate(const char* path) {
  if (path == nullptr || path[0] == '\0') return E_INVALIDARG;
  FileSystem* files = GetFileSystem();
  int fd = -1;
  int error = files->Open(path, kOpenWrite | kOpenCreate | kOpenExclusive | kOpenNoFollow, kPrivateFileMode, &fd);
  if (error == 0) {
    error = files->Close(fd);
    return error == 0 ? S_OK : HresultFromErrno(error);
  }
  if (error != EEXIST) return HresultFromErrno(error);
  std::vector<std::string> kept = {path};
  for (const std::string_view suffix : kDbSideFileSuffixes) kept.push_back(std::string(path) + std::string(suffix));
  for (const std::string& file : kept) {
    FileInfo info;
    error = files->Stat(file, true, &info);
    if (error != 0) return HresultFromErrno(error);
    if (info.kind != FileKind::kRegular || (info.mode & kGroupAndOtherBits) == 0) continue;
    // The seam changes no permissions; this is the one place that does.
    if (chmod(file.c_str(), static_cast<mode_t>(info.mode & ~kGroupAndOtherBits)) != 0) return HresultFromLastErrno();
  }
  return S_OK;
}

HRESULT GetDbFileSize(const char* path, uint64_t* size) {
  if (size != nullptr) *size = 0;
  if (path == nullptr || size == nullptr) return E_INVALIDARG;
  FileInfo info;
  const int error = GetFileSystem()->Stat(path, true, &info);
  if (error != 0) return HresultFromErrno(error);
  if (info.kind == FileKind::kMissing) return HresultFromErrno(ENOENT);
  *size = info.size;
  return S_OK;
}

HRESULT SetDbFileAside(const char* path, std::string* aside_path) {
  if (aside_path != nullptr) aside_path->clear();
  if (path == nullptr || path[0] == '\0' || aside_path == nullptr) return E_INVALIDARG;
  const std::string base = AsideBase(path) + ".unsupported-" + TimestampSuffix();
  std::string target;
  for (int attempt = 1;; ++attempt) {
    if (attempt > kMaxAsideNames) return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    target = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    const int error = RenameNoReplace(path, target.c_str());
    if (error == 0) break;
    if (error != EEXIST) return HresultFromErrno(error);
  }
  // The side files go with their database, so a hot journal or a log is
  // never applied to the new file made in its place.
  size_t moved = 0;
  for (; moved < kDbSideFileSuffixes.size(); ++moved) {
    const std::string suffix(kDbSideFileSuffixes[moved]);
    const int error = RenameNoReplace((path + suffix).c_str(), (target + suffix).c_str());
    if (error == 0 || error == ENOENT) continue;
    // Put everything back rather than split a database from its files.
    while (moved > 0) {
      const std::string back(kDbSideFileSuffixes[--moved]);
      RenameNoReplace((target + back).c_str(), (path + back).c_str());
    }
    RenameNoReplace(target.c_str(), path);
    return HresultFromErrno(error);
  }
  *aside_path = target;
  return S_OK;
}
