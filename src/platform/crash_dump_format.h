// The crash dump file: a header, then streams one after another, each a
// 32-bit type, a 32-bit size and that many bytes. Integers are in the byte
// order of the machine that wrote the dump, which is the one that reads it.
#pragma once

#include <cstdint>

constexpr char kCrashDumpMagic[8] = {'M', 'V', 'X', 'D', 'U', 'M', 'P', '\0'};
constexpr uint32_t kCrashDumpVersion = 1;

struct CrashDumpHeader {
  char magic[8];
  uint32_t version;
  uint32_t process_id;
};

struct CrashDumpStreamHeader {
  uint32_t type;
  uint32_t size;
};

enum CrashDumpStreamType : uint32_t {
  kCrashDumpExceptionStream = 1,   // CrashDumpException
  kCrashDumpRegisterStream = 2,    // CrashDumpRegisters, then `count` 64-bit values
  kCrashDumpStackTraceStream = 3,  // 64-bit return addresses, innermost first
  kCrashDumpCodeStream = 4,        // 64-bit base address, then the bytes from there
  kCrashDumpMemoryMapStream = 5,   // the text of /proc/self/maps, to place the addresses
  kCrashDumpProgramStream = 0x566F0001,  // CrashDumpProgramInfo
};

struct CrashDumpException {
  uint32_t exception_code;
  int32_t signal_number;
  int32_t signal_code;
  uint32_t thread_id;  // the faulting thread
  uint64_t fault_address;
  uint64_t instruction_address;
};

// The registers of the faulting thread in the order of the kernel's machine
// context for that machine (x86-64: the general registers of <sys/ucontext.h>,
// R8 first; AArch64: X0 to X30, SP, PC, PSTATE).
struct CrashDumpRegisters {
  uint32_t machine;  // the ELF machine number (62 x86-64, 183 AArch64)
  uint32_t count;
};

// The program's own stream.
constexpr uint32_t kCrashDumpDumpThreadValid = 0x1;
constexpr uint32_t kCrashDumpRequestingThreadValid = 0x2;
struct CrashDumpProgramInfo {
  uint32_t validity;
  uint32_t dump_thread_id;        // the thread that wrote the dump
  uint32_t requesting_thread_id;  // the thread that asked for it
};

static_assert(sizeof(CrashDumpHeader) == 16);
static_assert(sizeof(CrashDumpException) == 32);
static_assert(sizeof(CrashDumpProgramInfo) == 12);
