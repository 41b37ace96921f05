/*
 * Hands an address to write on a private pipe, so that a bad page fails the call instead of
 * raising a signal. The bytes are then read back, which empties the pipe for the next call.
 * IsReadable and Copy share this one pipe, and ReadableRangeAround builds on IsReadable.
 */
#include "platform/safe_memory_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr uint64_t kPageSize = 4096;  // probing granularity; pages are at least this big

uint64_t PageStart(uint64_t address) { return address & ~(kPageSize - 1); }

}  // namespace

SafeMemoryReader::SafeMemoryReader() {
  int fds[2];
  // Non-blocking, so a full pipe fails the write instead of hanging. If this fails, both
  // descriptors stay -1 and each query answers false.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_fd_ = fds[0];
  write_fd_ = fds[1];
}

SafeMemoryReader::~SafeMemoryReader() {
  if (read_fd_ >= 0) close(read_fd_);
  if (write_fd_ >= 0) close(write_fd_);
}

bool SafeMemoryReader::IsReadable(uint64_t address) const {
  if (!IsReady()) return false;
  if (write(write_fd_, reinterpret_cast<const void*>(address), 1) != 1) return false;
  // Any one byte drains it: a concurrent caller's byte is as good as ours.
  unsigned char drained;
  while (read(read_fd_, &drained, 1) != 1) {
  }
  return true;
}

bool SafeMemoryReader::Copy(uint64_t address, size_t size, void* destination) const {
  if (!IsReady()) return false;
  auto* out = static_cast<unsigned char*>(destination);
  while (size > 0) {
    // Small pieces never fill the pipe, so every write is complete or fails.
    const size_t piece = std::min<size_t>(size, 4096);
    const ssize_t written = write(write_fd_, reinterpret_cast<const void*>(address), piece);
    if (written <= 0) return false;
    size_t drained = 0;
    while (drained < static_cast<size_t>(written)) {
      const ssize_t got = read(read_fd_, out + drained, static_cast<size_t>(written) - drained);
      if (got <= 0) return false;
      drained += static_cast<size_t>(got);
    }
    // The short piece was drained first, so no stale bytes remain for the next call.
    if (static_cast<size_t>(written) < piece) return false;
    address += piece;
    out += piece;
    size -= piece;
  }
  return true;
}

bool SafeMemoryReader::ReadableRangeAround(uint64_t address, uint64_t before, uint64_t after,
                                           uint64_t* start, uint64_t* end) const {
  if (!IsReadable(address)) return false;
  before = std::min(before, kPageSize);
  after = std::min(after, kPageSize);
  const uint64_t page = PageStart(address);
  uint64_t low = address >= before ? address - before : 0;
  // A side spans one page at most, so one probe settles it: address 0x5010 with before 0x100
  // probes 0x4000, and falls back to 0x5000.
  if (low < page && !IsReadable(PageStart(low))) low = page;
  uint64_t high = address <= UINT64_MAX - after ? address + after : UINT64_MAX;
  const uint64_t next_page = page + kPageSize;
  // next_page is 0 when page is the last of the address space. The end is exclusive, so high ==
  // next_page needs no probe.
  if (next_page != 0 && high > next_page && !IsReadable(next_page)) high = next_page;
  *start = low;
  *end = high;
  return true;
}
