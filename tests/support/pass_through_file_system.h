// A file system for tests that passes every call on to the real one; a test
// derives from it and overrides only the calls it wants to change.
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

class PassThroughFileSystem : public FileSystem {
 public:
  int Open(const std::string& path, uint32_t flags, uint32_t mode, int* fd) override {
    return real_->Open(path, flags, mode, fd);
  }
  int Read(int fd, void* buffer, size_t size, size_t* read) override { return real_->Read(fd, buffer, size, read); }
  int Write(int fd, const void* data, size_t size, size_t* written) override {
    return real_->Write(fd, data, size, written);
  }
  int Sync(int fd) override { return real_->Sync(fd); }
  int Close(int fd) override { return real_->Close(fd); }
  int Rename(const std::string& from, const std::string& to) override { return real_->Rename(from, to); }
  int MakeDirectory(const std::string& path, uint32_t mode) override { return real_->MakeDirectory(path, mode); }
  int Stat(const std::string& path, bool follow_links, FileInfo* info) override {
    return real_->Stat(path, follow_links, info);
  }
  int StatOpen(int fd, FileInfo* info) override { return real_->StatOpen(fd, info); }
  int ListDirectory(const std::string& path, std::vector<std::string>* names) override {
    return real_->ListDirectory(path, names);
  }
  int Unlink(const std::string& path) override { return real_->Unlink(path); }
  int LockExclusive(int fd) override { return real_->LockExclusive(fd); }

 protected:
  FileSystem* real_ = PosixFileSystem();
};
