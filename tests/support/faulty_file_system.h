// A file system for tests that passes every call on to the real one but
// fails a chosen call: the Nth call of one kind, with a chosen errno. While
// an instance lives it is the process-wide file system.
#pragma once

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

class FaultyFileSystem final : public FileSystem {
 public:
  FaultyFileSystem() : real_(PosixFileSystem()) { previous_ = SetFileSystem(this); }
  ~FaultyFileSystem() override { SetFileSystem(previous_); }
  FaultyFileSystem(const FaultyFileSystem&) = delete;
  FaultyFileSystem& operator=(const FaultyFileSystem&) = delete;

  // Fails the nth call (1-based, counted from now) of `op` with `error`;
  // with `sticky` every later call of that kind fails too. n = 0 disarms.
  void FailNth(FileOp op, int n, int error, bool sticky = false) {
    for (auto& c : counts_) c.store(0);
    op_.store(static_cast<int>(op));
    error_.store(error);
    sticky_.store(sticky);
    fail_at_.store(n);
    failed_.store(false);
  }
  void Disarm() { fail_at_.store(0); }
  // Counts and fails only the calls on paths below `prefix`, and on the
  // descriptors opened there, so other code sharing the process (the
  // settings store, say) neither shifts the count nor meets the failure.
  void LimitToPathsUnder(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(mutex_);
    prefix_ = prefix;
  }
  // Whether the armed failure was reached.
  bool Failed() const { return failed_.load(); }
  // Calls of a kind since the last FailNth.
  int Count(FileOp op) const { return counts_[static_cast<int>(op)].load(); }

  int Open(const std::string& path, uint32_t flags, uint32_t mode, int* fd) override {
    *fd = -1;
    if (!Watched(path)) return real_->Open(path, flags, mode, fd);
    if (const int e = Check(FileOp::kOpen)) return e;
    const int error = real_->Open(path, flags, mode, fd);
    if (error == 0) Track(*fd, true);
    return error;
  }
  int Read(int fd, void* buffer, size_t size, size_t* read) override {
    *read = 0;
    if (!Watched(fd)) return real_->Read(fd, buffer, size, read);
    if (const int e = Check(FileOp::kRead)) return e;
    return real_->Read(fd, buffer, size, read);
  }
  int Write(int fd, const void* data, size_t size, size_t* written) override {
    *written = 0;
    if (!Watched(fd)) return real_->Write(fd, data, size, written);
    if (const int e = Check(FileOp::kWrite)) return e;
    return real_->Write(fd, data, size, written);
  }
  int Sync(int fd) override {
    if (!Watched(fd)) return real_->Sync(fd);
    if (const int e = Check(FileOp::kSync)) return e;
    return real_->Sync(fd);
  }
  int Close(int fd) override {
    // The descriptor is released even when the close "fails", as with the
    // real call.
    if (!Watched(fd)) return real_->Close(fd);
    Track(fd, false);
    const int e = Check(FileOp::kClose);
    const int real = real_->Close(fd);
    return e != 0 ? e : real;
  }
  int Rename(const std::string& from, const std::string& to) override {
    if (!Watched(from) && !Watched(to)) return real_->Rename(from, to);
    if (const int e = Check(FileOp::kRename)) return e;
    return real_->Rename(from, to);
  }
  int MakeDirectory(const std::string& path, uint32_t mode) override {
    if (!Watched(path)) return real_->MakeDirectory(path, mode);
    if (const int e = Check(FileOp::kMakeDirectory)) return e;
    return real_->MakeDirectory(path, mode);
  }
  int Stat(const std::string& path, bool follow_links, FileInfo* info) override {
    *info = FileInfo{};
    if (!Watched(path)) return real_->Stat(path, follow_links, info);
    if (const int e = Check(FileOp::kStat)) return e;
    return real_->Stat(path, follow_links, info);
  }
  int StatOpen(int fd, FileInfo* info) override {
    *info = FileInfo{};
    if (!Watched(fd)) return real_->StatOpen(fd, info);
    if (const int e = Check(FileOp::kStat)) return e;
    return real_->StatOpen(fd, info);
  }
  int ListDirectory(const std::string& path, std::vector<std::string>* names) override {
    names->clear();
    if (!Watched(path)) return real_->ListDirectory(path, names);
    if (const int e = Check(FileOp::kList)) return e;
    return real_->ListDirectory(path, names);
  }
  int Unlink(const std::string& path) override {
    if (!Watched(path)) return real_->Unlink(path);
    if (const int e = Check(FileOp::kUnlink)) return e;
    return real_->Unlink(path);
  }
  int LockExclusive(int fd) override {
    if (!Watched(fd)) return real_->LockExclusive(fd);
    if (const int e = Check(FileOp::kLock)) return e;
    return real_->LockExclusive(fd);
  }

 private:
  bool Watched(const std::string& path) {
    std::lock_guard<std::mutex> guard(mutex_);
    return prefix_.empty() || path.compare(0, prefix_.size(), prefix_) == 0;
  }
  bool Watched(int fd) {
    std::lock_guard<std::mutex> guard(mutex_);
    return prefix_.empty() || fds_.count(fd) != 0;
  }
  void Track(int fd, bool opened) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (opened) {
      fds_.insert(fd);
    } else {
      fds_.erase(fd);
    }
  }

  int Check(FileOp op) {
    const int count = ++counts_[static_cast<int>(op)];
    if (static_cast<int>(op) != op_.load()) return 0;
    const int at = fail_at_.load();
    if (at <= 0) return 0;
    if (count == at || (sticky_.load() && count > at)) {
      failed_.store(true);
      return error_.load();
    }
    return 0;
  }

  FileSystem* real_;
  std::mutex mutex_;
  std::string prefix_;    // empty: every call is watched
  std::set<int> fds_;     // descriptors opened below prefix_
  FileSystem* previous_ = nullptr;
  std::atomic<int> counts_[static_cast<int>(FileOp::kCount)] = {};
  std::atomic<int> op_{-1};
  std::atomic<int> error_{0};
  std::atomic<int> fail_at_{0};
  std::atomic<bool> sticky_{false};
  std::atomic<bool> failed_{false};
};
