/*
 * Provides file access through a replaceable FileSystem object, with a POSIX implementation as the
 * default. The primitive operations answer 0 or an errno value and put their results in out
 * parameters. The free functions below build whole-file reads, folder creation and atomic
 * replacement on top of them. They reach the disk through GetFileSystem, so an implementation
 * installed with SetFileSystem serves them too.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/random_guid.h"

namespace {

// Zero means success to the callers, so a failed call that left errno at 0 is reported as EIO.
int LastError() { return errno != 0 ? errno : EIO; }

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISLNK(mode)) return FileKind::kLink;
  return FileKind::kOther;
}

void Describe(const struct stat& st, FileInfo* info) {
  info->kind = KindOf(st.st_mode);
  info->size = static_cast<uint64_t>(st.st_size);
  // Keeps the permission, set-id and sticky bits and drops the file type, which kind already
  // carries: 0100600 becomes 0600.
  info->mode = static_cast<uint32_t>(st.st_mode & 07777);
}

class PosixFiles final : public FileSystem {
 public:
  int Open(const std::string& path, uint32_t flags, uint32_t mode, int* fd) override {
    *fd = -1;
    // Descriptors are close-on-exec, so a program started by another thread does not inherit them.
    int native = O_CLOEXEC;
    const bool read = (flags & kOpenRead) != 0;
    const bool write = (flags & kOpenWrite) != 0;
    if (read && write) {
      native |= O_RDWR;
    } else if (write) {
      native |= O_WRONLY;
    } else if (read) {
      native |= O_RDONLY;
    } else {
      // At least one of kOpenRead and kOpenWrite is required; the other flags alone do not open
      // anything.
      return EINVAL;
    }
    if ((flags & kOpenCreate) != 0) native |= O_CREAT;
    if ((flags & kOpenExclusive) != 0) native |= O_EXCL;
    if ((flags & kOpenTruncate) != 0) native |= O_TRUNC;
    if ((flags & kOpenAppend) != 0) native |= O_APPEND;
    if ((flags & kOpenNoFollow) != 0) native |= O_NOFOLLOW;
    if ((flags & kOpenNonBlock) != 0) native |= O_NONBLOCK;
    const int opened = open(path.c_str(), native, static_cast<mode_t>(mode));
    if (opened < 0) return LastError();
    *fd = opened;
    return 0;
  }

  int Read(int fd, void* buffer, size_t size, size_t* read_count) override {
    *read_count = 0;
    // Only an interrupted call is retried. A short count is passed on as success, and a count of 0
    // with result 0 means end of file.
    for (;;) {
      const ssize_t n = read(fd, buffer, size);
      if (n >= 0) {
        *read_count = static_cast<size_t>(n);
        return 0;
      }
      if (errno != EINTR) return LastError();
    }
  }

  int Write(int fd, const void* data, size_t size, size_t* written) override {
    *written = 0;
    for (;;) {
      const ssize_t n = write(fd, data, size);
      if (n >= 0) {
        *written = static_cast<size_t>(n);
        return 0;
      }
      if (errno != EINTR) return LastError();
    }
  }

  int Sync(int fd) override { return fsync(fd) == 0 ? 0 : LastError(); }

  int Close(int fd) override {
    // The descriptor is gone even when close reports an error, so it is not
    // retried after EINTR.
    return close(fd) == 0 || errno == EINTR ? 0 : LastError();
  }

  int Rename(const std::string& from, const std::string& to) override {
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : LastError();
  }

  int MakeDirectory(const std::string& path, uint32_t mode) override {
    return mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : LastError();
  }

  int Stat(const std::string& path, bool follow_links, FileInfo* info) override {
    *info = FileInfo{};
    struct stat st {};
    const int rc = follow_links ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
    // A missing path is not an error: the result is 0 and info stays at its defaults, which
    // callers recognise as FileKind::kMissing. Other failures, such as ENOTDIR, are returned.
    if (rc != 0) return errno == ENOENT ? 0 : LastError();
    Describe(st, info);
    return 0;
  }

  int StatOpen(int fd, FileInfo* info) override {
    *info = FileInfo{};
    struct stat st {};
    if (fstat(fd, &st) != 0) return LastError();
    Describe(st, info);
    return 0;
  }

  int ListDirectory(const std::string& path, std::vector<std::string>* names) override {
    names->clear();
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return LastError();
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // therefore cleared before each call, and saved below before closedir can change it.
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        names->emplace_back(entry->d_name);
      }
      errno = 0;
    }
    const int error = errno;
    closedir(dir);
    return error;
  }

  int Unlink(const std::string& path) override { return unlink(path.c_str()) == 0 ? 0 : LastError(); }

  int LockExclusive(int fd) override {
    // Blocks until the lock is free and starts again after a signal. A flock lock belongs to the
    // open file description, so closing its last descriptor releases it.
    for (;;) {
      if (flock(fd, LOCK_EX) == 0) return 0;
      if (errno != EINTR) return LastError();
    }
  }
};

PosixFiles g_posix;
std::atomic<FileSystem*> g_current{&g_posix};

// The folder part of a path, "." for a bare name.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

FileSystem* GetFileSystem() { return g_current.load(std::memory_order_acquire); }

// Null puts the POSIX implementation back. The previous object is returned so that the caller can
// restore it; ownership does not move, and an installed object must outlive its use.
FileSystem* SetFileSystem(FileSystem* file_system) {
  return g_current.exchange(file_system != nullptr ? file_system : &g_posix, std::memory_order_acq_rel);
}

FileSystem* PosixFileSystem() { return &g_posix; }

int WriteAllToFile(int fd, const void* data, size_t size) {
  FileSystem* fs = GetFileSystem();
  const auto* bytes = static_cast<const uint8_t*>(data);
  // A write may take only part of the data: if 4096 of 10000 bytes are written, the next round
  // starts at offset 4096 with 5904 left. A count of 0 without an error ends the loop as ENOSPC,
  // since it could otherwise spin forever.
  while (size > 0) {
    size_t written = 0;
    const int error = fs->Write(fd, bytes, size, &written);
    if (error != 0) return error;
    if (written == 0) return ENOSPC;
    bytes += written;
    size -= written;
  }
  return 0;
}

int ReadWholeFile(const std::string& path, std::string* content) {
  content->clear();
  FileSystem* fs = GetFileSystem();
  int fd = -1;
  int error = fs->Open(path, kOpenRead, 0, &fd);
  if (error != 0) return error;
  FileInfo info;
  // The kind is checked on the open descriptor rather than the path, so the answer concerns the
  // very file that is read.
  error = fs->StatOpen(fd, &info);
  if (error == 0 && info.kind != FileKind::kRegular) error = info.kind == FileKind::kDirectory ? EISDIR : EINVAL;
  char buffer[16384];
  // Reads until a count of 0 instead of relying on the reported size, so a file that grows or
  // shrinks meanwhile is still read to its end.
  while (error == 0) {
    size_t got = 0;
    error = fs->Read(fd, buffer, sizeof(buffer), &got);
    if (error != 0 || got == 0) break;
    content->append(buffer, got);
  }
  fs->Close(fd);
  // A failure partway through leaves no partial content behind.
  if (error != 0) content->clear();
  return error;
}

int CreateDirectories(const std::string& path, uint32_t mode) {
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return EINVAL;
  FileSystem* fs = GetFileSystem();
  FileInfo info;
  int error = fs->Stat(folder, true, &info);
  if (error != 0) return error;
  if (info.kind == FileKind::kDirectory) return 0;
  if (info.kind != FileKind::kMissing) return ENOTDIR;
  // Creates each level from the outermost inwards. For "/a/b" the index stops at 2 and 4, giving
  // "/a" and then "/a/b"; starting at 1 avoids an empty first level. A folder that another process
  // creates in the meantime shows up as EEXIST and is accepted.
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i != folder.size() && folder[i] != '/') continue;
    const std::string level = folder.substr(0, i);
    error = fs->MakeDirectory(level, mode);
    if (error == 0) continue;
    if (error != EEXIST) return error;
    // Something is there already: it must be a folder (or a link to one).
    error = fs->Stat(level, true, &info);
    if (error != 0) return error;
    if (info.kind != FileKind::kDirectory) return ENOTDIR;
  }
  return 0;
}

int WriteFileAtomically(const std::string& path, const void* data, size_t size, uint32_t mode,
                        WriteDurability durability) {
  FileSystem* fs = GetFileSystem();
  FileInfo info;
  // Links are not followed here, because a rename onto a link would replace the link and leave its
  // target unchanged; such a path is refused with ELOOP. A missing file passes and is created.
  int error = fs->Stat(path, false, &info);
  if (error != 0) return error;
  if (info.kind == FileKind::kLink) return ELOOP;
  if (info.kind == FileKind::kDirectory) return EISDIR;

  // A random name in the same folder, so the rename never crosses a file
  // system and two writers never share a temporary file.
  std::string temp;
  {
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    // Shortening the name leaves room for the dots, the random text and the suffix within the
    // usual 255-byte limit on a file name.
    if (name.size() > 200) name.resize(200);
    char guid[kGuidTextSize] = {};
    if (FAILED(CreateRandomGuidText(guid))) return EAGAIN;
    const std::string folder = FolderOf(path);
    temp = (folder == "/" ? "/" : folder + "/") + "." + name + "." + guid + ".tmp";
  }

  int fd = -1;
  error = fs->Open(temp, kOpenWrite | kOpenCreate | kOpenExclusive | kOpenNoFollow, mode, &fd);
  if (error != 0) return error;
  error = WriteAllToFile(fd, data, size);
  const bool synced = durability == WriteDurability::kSynced;
  // The data must be synced before the rename; otherwise a power loss could leave the final name
  // pointing at incomplete content.
  if (error == 0 && synced) error = fs->Sync(fd);
  const int close_error = fs->Close(fd);
  // Some file systems report a failed write only at close, so that error also prevents the rename.
  // The first error is the one kept.
  if (error == 0) error = close_error;
  if (error == 0) error = fs->Rename(temp, path);
  if (error != 0) {
    // Up to this point the old file at path is untouched, so removing the temporary file is the
    // only cleanup, and its own result is ignored.
    fs->Unlink(temp);
    return error;
  }
  if (!synced) return 0;
  // Make the rename itself durable; a folder that cannot be synced (some
  // file systems refuse) leaves the file written all the same.
  int dir_fd = -1;
  if (fs->Open(FolderOf(path), kOpenRead, 0, &dir_fd) == 0) {
    fs->Sync(dir_fd);
    fs->Close(dir_fd);
  }
  return 0;
}
