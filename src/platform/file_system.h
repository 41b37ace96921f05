// The one seam through which the system touches files and folders. Every
// call answers 0 on success or the errno value of its failure, so callers map
// it onto an HRESULT (HresultFromErrno) or a Windows error number
// (Win32ErrorFromErrno) as their interface needs. Tests replace the
// process-wide instance to make the Nth call of a kind fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hresult.h"

enum class FileKind { kMissing, kRegular, kDirectory, kLink, kOther };

struct FileInfo {
  FileKind kind = FileKind::kMissing;
  uint64_t size = 0;
  uint32_t mode = 0;  // permission bits
};

// Flags of FileSystem::Open; kOpenRead or kOpenWrite is required.
enum FileOpenFlags : uint32_t {
  kOpenRead = 1u << 0,
  kOpenWrite = 1u << 1,
  kOpenCreate = 1u << 2,
  kOpenExclusive = 1u << 3,  // with kOpenCreate: the file must not exist yet
  kOpenTruncate = 1u << 4,
  kOpenAppend = 1u << 5,
  kOpenNoFollow = 1u << 6,  // a link as the last name fails with ELOOP
  kOpenNonBlock = 1u << 7,  // a FIFO or device in place of the file never blocks the open
};

// The calls the seam counts separately, so a test can fail "the 3rd write".
enum class FileOp { kOpen, kRead, kWrite, kSync, kClose, kRename, kMakeDirectory, kStat, kList, kUnlink, kLock, kCount };

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens a file; every descriptor is close-on-exec.
  virtual int Open(const std::string& path, uint32_t flags, uint32_t mode, int* fd) = 0;
  // One read of at most `size` bytes; 0 bytes read means the end of the file.
  virtual int Read(int fd, void* buffer, size_t size, size_t* read) = 0;
  // One write of at most `size` bytes; interrupted calls are retried inside.
  virtual int Write(int fd, const void* data, size_t size, size_t* written) = 0;
  virtual int Sync(int fd) = 0;
  virtual int Close(int fd) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int MakeDirectory(const std::string& path, uint32_t mode) = 0;
  // Describes a path; a missing path is success with kind kMissing. With
  // follow_links false a link is reported as kLink.
  virtual int Stat(const std::string& path, bool follow_links, FileInfo* info) = 0;
  virtual int StatOpen(int fd, FileInfo* info) = 0;
  // The names in a folder, without "." and "..", in no particular order.
  virtual int ListDirectory(const std::string& path, std::vector<std::string>* names) = 0;
  virtual int Unlink(const std::string& path) = 0;
  // Takes an exclusive advisory lock on an open file, waiting for it; closing
  // the descriptor releases it.
  virtual int LockExclusive(int fd) = 0;
};

// The process-wide file system: the POSIX one unless a test replaced it.
FileSystem* GetFileSystem();
// Replaces the process-wide file system and answers the previous one; null
// restores the POSIX one. The caller keeps ownership and keeps it alive while
// it is installed.
FileSystem* SetFileSystem(FileSystem* file_system);
// The POSIX file system itself, for wrappers that pass calls on to it.
FileSystem* PosixFileSystem();

// Helpers over the process-wide file system.

// Writes every byte, call after call; a write that makes no progress is ENOSPC.
int WriteAllToFile(int fd, const void* data, size_t size);
// Reads a whole regular file into `content`. ENOENT when it is missing.
int ReadWholeFile(const std::string& path, std::string* content);
// Creates a folder and every missing folder above it with `mode`. A path
// that exists but is not a folder is ENOTDIR.
int CreateDirectories(const std::string& path, uint32_t mode);
// Whether WriteFileAtomically makes the new file durable before it returns.
enum class WriteDurability {
  kSynced,    // the bytes and the rename survive a power loss
  kUnsynced,  // the rename is still one step for readers and for a crash of
              // the process; a power loss may leave the old file or an empty one
};
// Replaces a file as one step: the bytes go to a new temporary file in the
// same folder with `mode`, are synced (kSynced), and the temporary file is
// renamed over `path`, so a reader or a crash sees the old or the new file
// whole. A link at `path` is refused (ELOOP) rather than followed.
int WriteFileAtomically(const std::string& path, const void* data, size_t size, uint32_t mode,
                        WriteDurability durability = WriteDurability::kSynced);
