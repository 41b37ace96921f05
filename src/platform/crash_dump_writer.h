// Writes one crash dump file in the format of crash_dump_format.h.
#pragma once

#include <cstdint>

#include "platform/fatal_signals.h"
#include "platform/safe_memory_reader.h"

struct CrashDumpRequest {
  uint32_t dump_thread_id = 0;
  uint32_t requesting_thread_id = 0;
  // The fault; null for a dump without exception, registers and code.
  const ExceptionPointers* pointers = nullptr;
};

// Bytes of code kept on each side of the faulting instruction.
constexpr uint64_t kCrashDumpCodeBytesAround = 128;

// Writes the dump into the open file fd with system calls only (no
// allocation, no locks), so it can run while a crashed thread holds the
// allocator. False when a write failed.
bool WriteCrashDump(int fd, const CrashDumpRequest& request, const SafeMemoryReader& memory);
