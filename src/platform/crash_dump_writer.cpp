/*
 * Writes the file header and then the streams in a fixed order: program info, then for a fault the
 * exception, registers, stack trace and code, and last the memory map. The bytes come from buffers
 * on the stack or from the caller's memory and go out through WriteAll. A helper with nothing to
 * record leaves its stream out and returns true, so a missing part does not cost the rest of the
 * dump; false stops it at once.
 */
#include "platform/crash_dump_writer.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/crash_dump_format.h"

namespace {

// write may take only part of the data, so the loop goes on from where it stopped: after 100 of
// 260 bytes, 160 remain. An interrupted call is repeated, while a result of 0 counts as failure,
// since repeating it could loop without progress.
bool WriteAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// The size in the header covers both parts, so a fixed record and the array behind it form one
// stream without first being copied together.
bool WriteStream(int fd, uint32_t type, const void* first, size_t first_size, const void* second = nullptr,
                 size_t second_size = 0) {
  const CrashDumpStreamHeader header{type, static_cast<uint32_t>(first_size + second_size)};
  return WriteAll(fd, &header, sizeof(header)) && WriteAll(fd, first, first_size) &&
         (second_size == 0 || WriteAll(fd, second, second_size));
}

bool WriteException(int fd, const ExceptionPointers& pointers) {
  CrashDumpException exception{};
  exception.exception_code = pointers.exception_code;
  exception.signal_number = pointers.signal_number;
  exception.signal_code = pointers.signal_code;
  exception.thread_id = pointers.thread_id;
  exception.fault_address = pointers.fault_address;
  exception.instruction_address = pointers.instruction_address;
  return WriteStream(fd, kCrashDumpExceptionStream, &exception, sizeof(exception));
}

bool WriteRegisters(int fd, const void* thread_context) {
  if (thread_context == nullptr) return true;
  const auto* uc = static_cast<const ucontext_t*>(thread_context);
  // Room for either machine: 23 values on x86-64, 31 + 3 = 34 on AArch64. The count grows with
  // each value stored, so it matches the payload length that the reader checks.
  uint64_t values[40];
  CrashDumpRegisters header{};
#if defined(__x86_64__)
  header.machine = EM_X86_64;
  for (int i = 0; i < NGREG; ++i) values[header.count++] = static_cast<uint64_t>(uc->uc_mcontext.gregs[i]);
#elif defined(__aarch64__)
  header.machine = EM_AARCH64;
  for (int i = 0; i < 31; ++i) values[header.count++] = uc->uc_mcontext.regs[i];
  values[header.count++] = uc->uc_mcontext.sp;
  values[header.count++] = uc->uc_mcontext.pc;
  values[header.count++] = uc->uc_mcontext.pstate;
#else
  (void)uc;
  return true;
#endif
  return WriteStream(fd, kCrashDumpRegisterStream, &header, sizeof(header), values,
                     header.count * sizeof(uint64_t));
}

bool WriteStackTrace(int fd, const ExceptionPointers& pointers) {
  if (pointers.frame_count == 0) return true;
  return WriteStream(fd, kCrashDumpStackTraceStream, pointers.frames, pointers.frame_count * sizeof(uint64_t));
}

// The code around the faulting instruction, clipped to readable pages; no
// stream when the instruction address itself cannot be read.
bool WriteCode(int fd, const ExceptionPointers& pointers, const SafeMemoryReader& memory) {
  uint64_t start = 0;
  uint64_t end = 0;
  if (pointers.instruction_address == 0 ||
      !memory.ReadableRangeAround(pointers.instruction_address, kCrashDumpCodeBytesAround,
                                  kCrashDumpCodeBytesAround, &start, &end)) {
    return true;
  }
  // 128 bytes on each side make 256: around 0x401000 that spans 0x400F80 to 0x401080. A longer
  // range is left out, as it would overrun this buffer.
  unsigned char code[2 * kCrashDumpCodeBytesAround];
  const size_t size = static_cast<size_t>(end - start);
  if (size == 0 || size > sizeof(code) || !memory.Copy(start, size, code)) return true;
  // The start address goes in front because clipping can move it, so the faulting instruction has
  // no fixed place in the bytes.
  return WriteStream(fd, kCrashDumpCodeStream, &start, sizeof(start), code, size);
}

// Copies the memory map in pieces, then fills in the stream's size.
bool WriteMemoryMap(int fd) {
  const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0) return true;
  // The length of the map is known only once it has been read, so the header first goes out with
  // size 0 and its position is kept. This needs a seekable fd: on a pipe lseek gives -1 and the
  // dump fails.
  const off_t header_offset = lseek(fd, 0, SEEK_CUR);
  CrashDumpStreamHeader header{kCrashDumpMemoryMapStream, 0};
  bool ok = header_offset >= 0 && WriteAll(fd, &header, sizeof(header));
  char buffer[4096];
  while (ok) {
    const ssize_t got = read(maps, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    ok = WriteAll(fd, buffer, static_cast<size_t>(got));
    header.size += static_cast<uint32_t>(got);
  }
  close(maps);
  // pwrite goes back to the kept position without moving the file offset, which stays behind the
  // last byte of the map.
  return ok && pwrite(fd, &header, sizeof(header), header_offset) == static_cast<ssize_t>(sizeof(header));
}

}  // namespace

bool WriteCrashDump(int fd, const CrashDumpRequest& request, const SafeMemoryReader& memory) {
  CrashDumpHeader header{};
  for (size_t i = 0; i < sizeof(header.magic); ++i) header.magic[i] = kCrashDumpMagic[i];
  header.version = kCrashDumpVersion;
  header.process_id = static_cast<uint32_t>(getpid());
  if (!WriteAll(fd, &header, sizeof(header))) return false;

  const CrashDumpProgramInfo program{kCrashDumpDumpThreadValid | kCrashDumpRequestingThreadValid,
                                     request.dump_thread_id, request.requesting_thread_id};
  if (!WriteStream(fd, kCrashDumpProgramStream, &program, sizeof(program))) return false;

  // Without a fault the dump still gets its program info and memory map.
  if (request.pointers != nullptr) {
    const ExceptionPointers& pointers = *request.pointers;
    if (!WriteException(fd, pointers) || !WriteRegisters(fd, pointers.thread_context) ||
        !WriteStackTrace(fd, pointers) || !WriteCode(fd, pointers, memory)) {
      return false;
    }
  }
  return WriteMemoryMap(fd);
}
