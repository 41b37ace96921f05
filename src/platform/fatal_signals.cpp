#include "platform/fatal_signals.h"

#include <errno.h>
#include <execinfo.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/safe_memory_reader.h"
#include "platform/sync.h"

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGSYS, SIGTRAP};
constexpr int kSignalSlots = 65;
constexpr size_t kMinimumSignalStackBytes = 128 * 1024;

// Read inside the signal handler: initial-exec keeps the access free of any
// lazy allocation.
__attribute__((tls_model("initial-exec"))) thread_local SeTranslatorFunction t_translator = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local bool t_in_handler = false;
// Set while the handler walks the stack: a fault inside the walk (a corrupt
// stack) jumps back there instead of killing the process before the report.
__attribute__((tls_model("initial-exec"))) thread_local sigjmp_buf* t_stack_walk_escape = nullptr;

std::mutex g_install_mutex;
int g_install_count = 0;
// Tells whether the faulting instruction can be read before the unwinder
// reads it (a jump to a bad address would fault again inside the handler).
// Made once and never freed: a thread may be inside the handler, holding
// it, while another thread removes the handlers.
std::atomic<SafeMemoryReader*> g_memory{nullptr};
std::atomic<uint32_t> g_wait_milliseconds{kCrashReportWaitMilliseconds};
struct sigaction g_previous_actions[kSignalSlots];

// Threads between the start and the end of their translator call. A thread
// that is done waits for the others, so that two faults at once both get
// reported before the first one ends the process.
std::atomic<int> g_translating_threads{0};

uint64_t InstructionAddressOf(const void* context) {
  if (context == nullptr) return 0;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uint64_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

void CaptureStackTrace(ExceptionPointers* pointers) {
  const SafeMemoryReader* memory = g_memory.load();
  if (memory == nullptr || !memory->IsReadable(pointers->instruction_address)) {
    pointers->frames[0] = pointers->instruction_address;
    pointers->frame_count = 1;
    return;
  }
  void* raw[kMaxStackFrames];
  volatile int count = 0;
  sigjmp_buf escape;
  // The saved mask has the fatal signals as the handler runs them; they are
  // let through during the walk so that a fault in it comes back here.
  if (sigsetjmp(escape, 1) == 0) {
    t_stack_walk_escape = &escape;
    sigset_t fatal;
    sigemptyset(&fatal);
    for (const int signal_number : kFatalSignals) sigaddset(&fatal, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &fatal, nullptr);
    count = backtrace(raw, static_cast<int>(kMaxStackFrames));
  }
  t_stack_walk_escape = nullptr;
  if (count <= 0) {
    pointers->frames[0] = pointers->instruction_address;
    pointers->frame_count = 1;
    return;
  }
  // The first frames belong to this handler; start at the faulting
  // instruction when the unwinder found it.
  int first = 0;
  for (int i = 0; i < count; ++i) {
    if (reinterpret_cast<uint64_t>(raw[i]) == pointers->instruction_address) {
      first = i;
      break;
    }
  }
  pointers->frame_count = 0;
  for (int i = first; i < count; ++i) {
    pointers->frames[pointers->frame_count++] = reinterpret_cast<uint64_t>(raw[i]);
  }
}

void SleepTenMilliseconds() {
  timespec pause{0, 10 * 1000 * 1000};
  nanosleep(&pause, nullptr);
}

// A fault raised by an instruction happens again when the handler returns.
bool RepeatsOnReturn(int signal_number, int signal_code) {
  return signal_code > 0 && (signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGILL ||
                             signal_number == SIGFPE);
}

void PassOn(int signal_number, const siginfo_t* info) {
  struct sigaction previous = g_previous_actions[signal_number];
  if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) previous.sa_handler = SIG_DFL;
  sigaction(signal_number, &previous, nullptr);
  // The signal is blocked while this handler runs; a re-sent one arrives as
  // soon as it returns.
  if (!RepeatsOnReturn(signal_number, info->si_code)) {
    syscall(SYS_tgkill, static_cast<pid_t>(getpid()), static_cast<pid_t>(syscall(SYS_gettid)), signal_number);
  }
}

void OnFatalSignal(int signal_number, siginfo_t* info, void* context) {
  sigjmp_buf* const escape = t_stack_walk_escape;
  if (escape != nullptr) {
    t_stack_walk_escape = nullptr;
    siglongjmp(*escape, 1);
  }
  const int saved_errno = errno;
  const SeTranslatorFunction translator = t_translator;
  if (translator != nullptr && !t_in_handler) {
    // The report may take this long in all; then the signal goes on even
    // when the dump or another thread's report hangs.
    const uint64_t deadline = GetTickCount64() + g_wait_milliseconds.load();
    t_in_handler = true;
    g_translating_threads.fetch_add(1);
    ExceptionPointers pointers;
    pointers.exception_code = ExceptionCodeFromSignal(signal_number, info->si_code);
    pointers.signal_number = signal_number;
    pointers.signal_code = info->si_code;
    pointers.thread_id = static_cast<uint32_t>(syscall(SYS_gettid));
    pointers.fault_address = reinterpret_cast<uint64_t>(info->si_addr);
    pointers.thread_context = context;
    pointers.instruction_address = InstructionAddressOf(context);
    CaptureStackTrace(&pointers);
    translator(pointers.exception_code, &pointers);
    g_translating_threads.fetch_sub(1);
    while (g_translating_threads.load() > 0 && GetTickCount64() < deadline) SleepTenMilliseconds();
    t_in_handler = false;
  }
  PassOn(signal_number, info);
  errno = saved_errno;
}

}  // namespace

SeTranslatorFunction SetSeTranslator(SeTranslatorFunction translator) {
  const SeTranslatorFunction previous = t_translator;
  t_translator = translator;
  return previous;
}

HRESULT InstallFatalSignalHandlers() {
  std::lock_guard<std::mutex> lock(g_install_mutex);
  if (g_install_count > 0) {
    ++g_install_count;
    return S_OK;
  }
  // The first stack trace loads the unwinder, which allocates; do it now
  // rather than inside a crash.
  void* warm_up[4];
  backtrace(warm_up, 4);
  if (g_memory.load() == nullptr) g_memory.store(new SafeMemoryReader());

  struct sigaction action = {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
    const int signal_number = kFatalSignals[i];
    if (sigaction(signal_number, &action, &g_previous_actions[signal_number]) != 0) {
      const HRESULT hr = HresultFromLastErrno();
      for (size_t j = 0; j < i; ++j) sigaction(kFatalSignals[j], &g_previous_actions[kFatalSignals[j]], nullptr);
      return hr;
    }
  }
  g_install_count = 1;
  return S_OK;
}

void RemoveFatalSignalHandlers() {
  std::lock_guard<std::mutex> lock(g_install_mutex);
  if (g_install_count == 0 || --g_install_count > 0) return;
  for (const int signal_number : kFatalSignals) sigaction(signal_number, &g_previous_actions[signal_number], nullptr);
}

void SetFatalSignalWaitMilliseconds(uint32_t milliseconds) { g_wait_milliseconds.store(milliseconds); }

const SafeMemoryReader* FatalSignalMemoryReader() { return g_memory.load(); }

uint32_t ExceptionCodeFromSignal(int signal_number, int signal_code) {
  switch (signal_number) {
    case SIGSEGV:
      return kExceptionAccessViolation;
    case SIGBUS:
      return kExceptionInPageError;
    case SIGILL:
      return kExceptionIllegalInstruction;
    case SIGSYS:
      return kExceptionInvalidSystemService;
    case SIGFPE:
      if (signal_code == FPE_INTDIV) return kExceptionIntDivideByZero;
      if (signal_code == FPE_INTOVF) return kExceptionIntOverflow;
      return kExceptionFloatInvalidOperation;
    case SIGTRAP:
      return signal_code == TRAP_TRACE ? kExceptionSingleStep : kExceptionBreakpoint;
    default:
      return kExceptionAccessViolation;
  }
}

AlternateSignalStack::AlternateSignalStack() {
  const long page = sysconf(_SC_PAGESIZE);
  const long suggested = sysconf(_SC_SIGSTKSZ);
  size_t size = std::max(kMinimumSignalStackBytes, suggested > 0 ? static_cast<size_t>(suggested) : 0);
  if (page > 0) size = (size + static_cast<size_t>(page) - 1) / static_cast<size_t>(page) * static_cast<size_t>(page);
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack = {};
  stack.ss_sp = memory;
  stack.ss_size = size;
  stack_t previous = {};
  if (sigaltstack(&stack, &previous) != 0) {
    munmap(memory, size);
    return;
  }
  memory_ = memory;
  size_ = size;
  previous_base_ = previous.ss_sp;
  previous_size_ = previous.ss_size;
  previous_flags_ = previous.ss_flags;
}

AlternateSignalStack::~AlternateSignalStack() {
  if (memory_ == nullptr) return;
  stack_t previous = {};
  previous.ss_sp = previous_base_;
  previous.ss_size = previous_size_;
  previous.ss_flags = (previous_flags_ & SS_DISABLE) != 0 ? SS_DISABLE : 0;
  sigaltstack(&previous, nullptr);
  munmap(memory_, size_);
}
