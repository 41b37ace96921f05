#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "trace_fixture.h"
#include "utilities/core/tracer.h"

namespace {

// Exit codes of the traced child.
constexpr int kChildDone = 0;
constexpr int kChildNoPtrace = 3;
constexpr int kChildNoTracer = 4;

// Runs in the child once its parent traces it: standard error goes to a file,
// then the tracer writes lines and reports an assertion.
[[noreturn]] void TracedChild(const std::string& stderr_path, TraceClock* clock) {
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kChildNoPtrace);
  raise(SIGSTOP);  // the parent now traces this process
  const int fd = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(kChildNoTracer);
  if (FAILED(CreateGlobalTracer())) _exit(kChildNoTracer);
  Tracer* tracer = GetGlobalTracer();
  tracer->SetClock(clock);
  Tracer::Trace(tracer, "Probe::Quiet", 7, TRACE_LEVEL_ERROR, TRACE_CAT_GENERIC, true, u"error line");
  Tracer::Trace(tracer, "Probe::Fatal", 8, TRACE_LEVEL_FATAL, TRACE_CAT_GENERIC, true, u"fatal line");
  ReportAssertionFailure("Probe::Assert", "probe.cpp", "9", "0x80004005 Unspecified error.");
  _exit(kChildDone);
}

// Follows a child that traces itself until it ends and answers its wait
// status. Each stop's signal goes to `leave`: true detaches from the child,
// false lets it go on (a break or a stop swallowed, other signals delivered).
int FollowTracedChild(pid_t child, const std::function<bool(int)>& leave) {
  int status = 0;
  while (waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
    const int signal_number = WSTOPSIG(status);
    if (leave(signal_number)) {
      ptrace(PTRACE_DETACH, child, nullptr, nullptr);
      continue;
    }
    const int pass_on = signal_number == SIGTRAP || signal_number == SIGSTOP ? 0 : signal_number;
    ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(pass_on)));
  }
  return status;
}

// With a debugger attached (a tracer process shows in /proc/self/status) every
// written line also goes to standard error, and with "DebugBreakOnAssert" a
// fatal line and an assertion each break (SIGTRAP); an error line breaks only
// with the flag that asks for it.
TEST_F(TraceTest, AttachedDebuggerSeesLinesAndBreaks) {
  SetSetting(u"DebugBreakOnAssert", 1);
  const std::string stderr_path = root_ + "/stderr.txt";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) TracedChild(stderr_path, &clock_);

  int traps = 0;
  const int status = FollowTracedChild(child, [&traps](int signal_number) {
    if (signal_number == SIGTRAP) ++traps;
    return false;
  });
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kChildNoPtrace) GTEST_SKIP() << "ptrace is not permitted here";
  ASSERT_EQ(WEXITSTATUS(status), kChildDone);
  EXPECT_EQ(traps, 2);

  const std::string debugger_output = ReadFile(stderr_path);
  EXPECT_NE(debugger_output.find("!Probe::Quiet @ 7 ()> error line\r\n"), std::string::npos) << debugger_output;
  EXPECT_NE(debugger_output.find("!Probe::Fatal @ 8 ()> fatal line\r\n"), std::string::npos) << debugger_output;
  EXPECT_NE(debugger_output.find("Assertion failure in: Probe::Assert [probe.cpp @ 9]: 0x80004005 Unspecified error.\n"),
            std::string::npos)
      << debugger_output;
  // The trace file holds the two lines, never the assertion text.
  const auto lines = AllLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(debugger_output.find("Assertion"), debugger_output.rfind("Assertion"));
}

// The child traces itself, stops so that its debugger can leave, then asks
// for the breaks: with no debugger left a break would kill it.
[[noreturn]] void ChildLeftByItsDebugger(TraceClock* clock) {
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kChildNoPtrace);
  raise(SIGSTOP);  // the parent now traces this process
  if (FAILED(CreateGlobalTracer())) _exit(kChildNoTracer);
  Tracer* tracer = GetGlobalTracer();
  tracer->SetClock(clock);
  raise(SIGSTOP);  // the parent detaches here
  ReportAssertionFailure("Probe::Assert", "probe.cpp", "9", "0x80004005 Unspecified error.");
  Tracer::Trace(tracer, "Probe::Fatal", 8, TRACE_LEVEL_FATAL, TRACE_CAT_GENERIC, true, u"fatal line");
  _exit(kChildDone);
}

// The tracer learns once, at its start, that a debugger is attached; a break
// looks again, so a debugger that left in the meantime costs no process.
TEST_F(TraceTest, DebuggerThatLeftIsNotBrokenInto) {
  SetSetting(u"DebugBreakOnAssert", 1);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) ChildLeftByItsDebugger(&clock_);

  int stops = 0;
  const int status = FollowTracedChild(child, [&stops](int signal_number) {
    return signal_number == SIGSTOP && ++stops == 2;  // leave at the second stop
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (WEXITSTATUS(status) == kChildNoPtrace) GTEST_SKIP() << "ptrace is not permitted here";
  EXPECT_EQ(WEXITSTATUS(status), kChildDone);
  EXPECT_EQ(stops, 2);
  EXPECT_EQ(AllLines().size(), 1u);  // the fatal line was written before the break was considered
}

}  // namespace
