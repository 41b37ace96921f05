// Fatal signals (segmentation faults, bus errors, illegal instructions,
// arithmetic faults, bad system calls, traps) in place of structured
// exceptions. The process-wide handler runs on the faulting thread, on the
// thread's alternate stack when it has one, and calls that thread's
// translator; threads without a translator are not covered. When the
// translator returns, the signal goes on to its previous disposition, which
// normally ends the process: a signal cannot safely become a C++ exception.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/hresult.h"

// Exception codes of the faults, as the rest of the system knows them.
constexpr uint32_t kExceptionAccessViolation = 0xC0000005;
constexpr uint32_t kExceptionInPageError = 0xC0000006;
constexpr uint32_t kExceptionInvalidSystemService = 0xC000001C;
constexpr uint32_t kExceptionIllegalInstruction = 0xC000001D;
constexpr uint32_t kExceptionFloatInvalidOperation = 0xC0000090;
constexpr uint32_t kExceptionIntDivideByZero = 0xC0000094;
constexpr uint32_t kExceptionIntOverflow = 0xC0000095;
constexpr uint32_t kExceptionBreakpoint = 0x80000003;
constexpr uint32_t kExceptionSingleStep = 0x80000004;

constexpr size_t kMaxStackFrames = 64;

// How long a faulting thread waits for its crash report (the dump, and the
// reports of other threads that fault at the same time) before it lets the
// signal end the process.
constexpr uint32_t kCrashReportWaitMilliseconds = 30000;

class SafeMemoryReader;

// What the handler learnt about a fault. It lives on the faulting thread's
// signal stack and stays valid while that thread waits in the handler.
struct ExceptionPointers {
  uint32_t exception_code = 0;
  int32_t signal_number = 0;
  int32_t signal_code = 0;  // the kernel's si_code
  uint32_t thread_id = 0;   // the faulting thread
  uint64_t fault_address = 0;
  uint64_t instruction_address = 0;
  // The interrupted thread's machine context (a ucontext_t); null when the
  // fault did not come from a signal.
  const void* thread_context = nullptr;
  // Return addresses from the faulting instruction outwards.
  uint32_t frame_count = 0;
  uint64_t frames[kMaxStackFrames] = {};
};

// Called on the faulting thread inside the signal handler, so it must keep to
// what is safe there (no allocation, no ordinary locks).
using SeTranslatorFunction = void (*)(uint32_t code, ExceptionPointers* pointers);

// Sets the calling thread's translator (null: none) and answers the previous one.
SeTranslatorFunction SetSeTranslator(SeTranslatorFunction translator);

// Installs the process-wide handler of the fatal signals. Calls are counted;
// the last RemoveFatalSignalHandlers puts the previous dispositions back.
HRESULT InstallFatalSignalHandlers();
void RemoveFatalSignalHandlers();

// How long a thread that finished its report waits for the reports of other
// faulting threads, counted from its own fault (kCrashReportWaitMilliseconds
// unless changed).
void SetFatalSignalWaitMilliseconds(uint32_t milliseconds);

// The reader the handler checks code addresses with: made by the first
// install and never freed, since a thread may still be inside the handler
// while another one removes it. Null before the first install.
const SafeMemoryReader* FatalSignalMemoryReader();

// The exception code of a signal and its si_code.
uint32_t ExceptionCodeFromSignal(int signal_number, int signal_code);

// A signal stack for the calling thread, so that a handler still runs after
// the thread's own stack overflowed. Destroy it on the thread that made it;
// the thread's previous signal stack is then put back.
class AlternateSignalStack {
 public:
  AlternateSignalStack();
  ~AlternateSignalStack();
  AlternateSignalStack(const AlternateSignalStack&) = delete;
  AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

  bool installed() const { return memory_ != nullptr; }

 private:
  void* memory_ = nullptr;
  size_t size_ = 0;
  void* previous_base_ = nullptr;
  size_t previous_size_ = 0;
  int previous_flags_ = 0;
};
