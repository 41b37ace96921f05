// Copies memory of this process that may not be readable, without faulting:
// the kernel copies it through a pipe and answers an error for an unmapped or
// protected page. Uses only system calls, so it works inside a crash.
#pragma once

#include <cstddef>
#include <cstdint>

class SafeMemoryReader {
 public:
  SafeMemoryReader();
  ~SafeMemoryReader();
  SafeMemoryReader(const SafeMemoryReader&) = delete;
  SafeMemoryReader& operator=(const SafeMemoryReader&) = delete;

  bool IsReady() const { return read_fd_ >= 0; }
  // Whether the byte at address can be read. Unlike Copy, several threads may
  // ask at once.
  bool IsReadable(uint64_t address) const;
  // Copies size bytes from address; false (nothing promised in destination)
  // when any of them cannot be read. One caller at a time.
  bool Copy(uint64_t address, size_t size, void* destination) const;
  // The readable part of [address - before, address + after), each side at
  // most one page; false when address itself is not readable. The result
  // never wraps around the ends of the address space.
  bool ReadableRangeAround(uint64_t address, uint64_t before, uint64_t after, uint64_t* start,
                           uint64_t* end) const;

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};
