// Real faults, each in a forked child that dies of it; the parent then looks
// at the dumps and at what the stub sender received.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <time.h>
#include <ucontext.h>
#include <vector>

#include "crash_test_support.h"
#include "platform/crash_dump_reader.h"
#include "platform/sync.h"
#include "utilities/core/crash_reporter.h"

namespace {

// Pages that fault on any access. Mapped in the parent, so the child has
// them at the same address and the parent knows where the faults happen.
struct FaultPages {
  FaultPages() {
    page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* memory = mmap(nullptr, 3 * page_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base = static_cast<unsigned char*>(memory);
  }
  ~FaultPages() { munmap(base, 3 * page_size); }
  unsigned char* base;
  size_t page_size;
};

// In the child: the set-up of the program entry. The fatal signals are first
// given their default action, so that after the report the child dies of the
// signal itself rather than in a sanitizer's handler.
void InstallCrashReportingInChild() {
  for (int signal_number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP}) signal(signal_number, SIG_DFL);
  auto* reporter = new CrashReporter();  // the child never returns
  PublishCrashReporter(reporter);
  SetStructuredExceptionHook(OnStructuredException);
  SetUncaughtExceptionHook(OnUncaughtException);
  if (FAILED(reporter->Install())) _exit(3);
}

void WriteThreadId(const std::string& path) { std::ofstream(path) << GetCurrentThreadId() << "\n"; }

uint32_t ReadThreadId(const std::string& path) {
  uint32_t id = 0;
  std::ifstream(path) >> id;
  return id;
}

CrashDumpContents ReadDump(const CrashTestFolder& folder, const std::string& name) {
  CrashDumpContents dump;
  EXPECT_EQ(ReadCrashDump(folder.dump_folder() + "/" + name, &dump), S_OK);
  return dump;
}

bool HasStream(const CrashDumpContents& dump, uint32_t type) {
  for (uint32_t t : dump.stream_types) {
    if (t == type) return true;
  }
  return false;
}

// A structured-exception hook that lets the report go on only once two
// threads are in the handler, so that their faults overlap however the
// threads are scheduled.
std::atomic<int> g_threads_in_handler{0};
void ReportWhenBothThreadsFaulted(ExceptionPointers* pointers) {
  g_threads_in_handler.fetch_add(1);
  while (g_threads_in_handler.load() < 2) {
    timespec pause{0, 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  OnStructuredException(pointers);
}

class FatalSignal : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

TEST_F(FatalSignal, SegvOnACoveredThreadLeavesOneDumpAndStartsTheSender) {
  CrashTestFolder folder;
  FaultPages pages;
  volatile unsigned char* target = pages.base + 24;
  const std::string tid_file = folder.root() + "/faulting-thread";
  EXPECT_EXIT(
      {
        InstallCrashReportingInChild();
        ScopedSeTranslator translator;
        WriteThreadId(tid_file);
        *target = 1;
      },
      ::testing::KilledBySignal(SIGSEGV), "");

  const std::vector<std::string> dumps = folder.DumpNames();
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_TRUE(IsGuidDumpName(dumps[0])) << dumps[0];
  const CrashDumpContents dump = ReadDump(folder, dumps[0]);
  const uint32_t faulting_thread = ReadThreadId(tid_file);
  ASSERT_NE(faulting_thread, 0u);

  ASSERT_TRUE(dump.has_exception);
  EXPECT_EQ(dump.exception.exception_code, kExceptionAccessViolation);
  EXPECT_EQ(dump.exception.signal_number, SIGSEGV);
  EXPECT_EQ(dump.exception.fault_address, reinterpret_cast<uint64_t>(target));
  EXPECT_EQ(dump.exception.thread_id, faulting_thread);

  ASSERT_TRUE(dump.has_program_info);
  EXPECT_EQ(dump.program_info.validity, 3u);
  EXPECT_EQ(dump.program_info.requesting_thread_id, faulting_thread);
  EXPECT_NE(dump.program_info.dump_thread_id, faulting_thread);
  EXPECT_NE(dump.program_info.dump_thread_id, 0u);

  const uint64_t instruction = dump.exception.instruction_address;
  ASSERT_FALSE(dump.stack_trace.empty());
  EXPECT_EQ(dump.stack_trace.front(), instruction);
#if defined(__x86_64__)
  ASSERT_EQ(dump.registers.size(), static_cast<size_t>(NGREG));
  EXPECT_EQ(dump.registers[REG_RIP], instruction);
#endif
  // The code around the instruction, as this (forked-from) process has it.
  ASSERT_FALSE(dump.code.empty());
  EXPECT_LE(dump.code.size(), 256u);
  EXPECT_LE(dump.code_base, instruction);
  EXPECT_LT(instruction, dump.code_base + dump.code.size());
  EXPECT_EQ(std::memcmp(dump.code.data(), reinterpret_cast<const void*>(dump.code_base), dump.code.size()), 0);
  EXPECT_NE(dump.memory_map.find("crash_tests"), std::string::npos);

  const auto calls = folder.WaitForSenderCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{folder.dump_folder() + "/" + dumps[0], "Mivex", "1.0.0.0"}));
}

TEST_F(FatalSignal, TwoThreadsFaultingAtOnceGiveTwoDumps) {
  CrashTestFolder folder;
  FaultPages pages;
  volatile unsigned char* targets[2] = {pages.base + 8, pages.base + pages.page_size + 8};
  EXPECT_EXIT(
      {
        InstallCrashReportingInChild();
        SetStructuredExceptionHook(ReportWhenBothThreadsFaulted);
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
          threads.emplace_back([&, i] {
            ScopedSeTranslator translator;
            *targets[i] = 1;
          });
        }
        for (auto& thread : threads) thread.join();
      },
      ::testing::KilledBySignal(SIGSEGV), "");

  const std::vector<std::string> dumps = folder.DumpNames();
  ASSERT_EQ(dumps.size(), 2u);
  std::set<uint32_t> requesters;
  std::set<uint64_t> addresses;
  std::set<uint32_t> writers;
  for (const std::string& name : dumps) {
    const CrashDumpContents dump = ReadDump(folder, name);
    requesters.insert(dump.program_info.requesting_thread_id);
    writers.insert(dump.program_info.dump_thread_id);
    addresses.insert(dump.exception.fault_address);
  }
  EXPECT_EQ(requesters.size(), 2u);
  EXPECT_EQ(writers.size(), 1u);  // one handler thread wrote both
  EXPECT_EQ(addresses, (std::set<uint64_t>{reinterpret_cast<uint64_t>(targets[0]),
                                           reinterpret_cast<uint64_t>(targets[1])}));
  EXPECT_EQ(folder.WaitForSenderCalls(2).size(), 2u);
}

TEST_F(FatalSignal, JumpIntoUnmappedMemoryGivesADumpWithoutCode) {
  CrashTestFolder folder;
  FaultPages pages;
  // The middle of three inaccessible pages: nothing around it can be read.
  const uint64_t target = reinterpret_cast<uint64_t>(pages.base + pages.page_size + 64);
  EXPECT_EXIT(
      {
        InstallCrashReportingInChild();
        ScopedSeTranslator translator;
        reinterpret_cast<void (*)()>(target)();
      },
      ::testing::KilledBySignal(SIGSEGV), "");

  const std::vector<std::string> dumps = folder.DumpNames();
  ASSERT_EQ(dumps.size(), 1u);
  const CrashDumpContents dump = ReadDump(folder, dumps[0]);
  EXPECT_EQ(dump.exception.instruction_address, target);
  EXPECT_EQ(dump.stack_trace, std::vector<uint64_t>{target});
  EXPECT_FALSE(HasStream(dump, kCrashDumpCodeStream));
}

// Deep enough recursion to overflow any thread stack.
__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth == 1 << 30) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

TEST_F(FatalSignal, StackOverflowIsReportedFromTheAlternateStack) {
  CrashTestFolder folder;
  EXPECT_EXIT(
      {
        InstallCrashReportingInChild();
        std::thread([] {
          ScopedSeTranslator translator;
          Recurse(0);
        }).join();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  const std::vector<std::string> dumps = folder.DumpNames();
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(ReadDump(folder, dumps[0]).exception.signal_number, SIGSEGV);
}

// Faults with a frame pointer that points nowhere, as after a stack smash:
// walking the stack from the fault reads unmapped memory.
__attribute__((noinline)) void FaultWithCorruptFramePointer(volatile unsigned char* target) {
  // The address is pinned to a register that is not the frame pointer.
#if defined(__x86_64__)
  asm volatile("movq $0x18, %%rbp\n\tmovb $1, (%0)" : : "D"(target) : "memory");
#elif defined(__aarch64__)
  register volatile unsigned char* address asm("x1") = target;
  asm volatile("mov x29, #0x18\n\tstrb wzr, [%0]" : : "r"(address) : "memory");
#else
  *target = 1;
#endif
}

TEST_F(FatalSignal, CorruptStackStillLeavesADumpAndStartsTheSender) {
  CrashTestFolder folder;
  FaultPages pages;
  volatile unsigned char* target = pages.base + 40;
  EXPECT_EXIT(
      {
        InstallCrashReportingInChild();
        ScopedSeTranslator translator;
        FaultWithCorruptFramePointer(target);
      },
      ::testing::KilledBySignal(SIGSEGV), "");

  const std::vector<std::string> dumps = folder.DumpNames();
  ASSERT_EQ(dumps.size(), 1u);
  const CrashDumpContents dump = ReadDump(folder, dumps[0]);
  ASSERT_TRUE(dump.has_exception);
  EXPECT_EQ(dump.exception.fault_address, reinterpret_cast<uint64_t>(target));
  ASSERT_FALSE(dump.stack_trace.empty());
  EXPECT_EQ(dump.stack_trace.front(), dump.exception.instruction_address);
  EXPECT_EQ(folder.WaitForSenderCalls(1).size(), 1u);
}

TEST_F(FatalSignal, UncoveredThreadIsNotReported) {
  CrashTestFolder folder;
  FaultPages pages;
  volatile unsigned char* target = pages.base;
  EXPECT_EXIT(
      {
        InstallCrashReportingInChild();
        *target = 1;
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_TRUE(folder.DumpNames().empty());
}

TEST_F(FatalSignal, BreakpointIsNotReported) {
  CrashTestFolder folder;
  EXPECT_EXIT(
      {
        InstallCrashReportingInChild();
        ScopedSeTranslator translator;
        raise(SIGTRAP);
      },
      ::testing::KilledBySignal(SIGTRAP), "");
  EXPECT_TRUE(folder.DumpNames().empty());
}

}  // namespace
