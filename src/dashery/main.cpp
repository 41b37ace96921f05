// Dashery: serves read-only HTML reports of the migration databases to a
// browser on the same machine. Start-up (tracer, crash reporting, the
// single-instance guard, the command line), the request loop, shut-down.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utilities/commandlineflags/flags.h"
#include "dashery/http_server.h"
#include "migration/single_instance/single_instance_limit.h"
#include "platform/code_page.h"
#include "platform/process_heap.h"
#include "utilities/core/printable_text.h"
#include "utilities/core/crash_reporter.h"
#include "utilities/core/tracer.h"

DEFINE_int32(port, 12345, u"Reports server port number.");

namespace {

constexpr char kOnlyOneInstance[] = "Only one instance of Dashery.exe allowed.";

// Exit codes; the system keeps their low 8 bits (-1 is 255, 1152 is 128).
constexpr int kExitNormal = 0;
constexpr int kExitServiceFailed = 1;
constexpr int kExitBadCommandLine = 2;
constexpr int kExitSetUpFailed = -1;
constexpr int kExitAnotherInstance = 1152;

void OnStopSignal(int) { HttpServer::RequestStopFromSignal(); }

// SIGINT and SIGTERM end the request loop after the current reply; a client
// that went away is an error of one send, never a signal that ends the
// process.
void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// The usage: every flag this program reads, with its default.
std::string UsageText() {
  std::u16string text =
      u"Usage: dashery [-port <port>]\n"
      u"Serves the reports of the migration runs on http://127.0.0.1:<port>/main.html?run_id=0 until Ctrl-C.\n"
      u"Flags (-name value or -name=value; a switch -[no]name):\n";
  std::vector<const Flag*> flags;
  for (const Flag* flag = FlagListHead; flag != nullptr; flag = flag->next) flags.push_back(flag);
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) {
    // The port first, the others by name.
    const bool a_port = std::u16string_view(a->name) == u"port";
    const bool b_port = std::u16string_view(b->name) == u"port";
    if (a_port != b_port) return a_port;
    return std::u16string_view(a->name) < std::u16string_view(b->name);
  });
  for (const Flag* flag : flags) {
    text += u"  " + FlagSyntaxText(*flag) + u"\n      " + flag->help + u" Default: " + FlagDefaultText(*flag) +
            u".\n";
  }
  if (FindFlag(u"help") == nullptr) text += u"  -[no]help\n      Prints this text and ends. Default: false.\n";
  return Utf16ToUtf8(text);
}

bool IsHelpArgument(const char* argument) {
  const std::string_view text(argument);
  return text == "-help" || text == "--help" || text == "-h" || text == "--h";
}

// Steps after the crash reporting: the command line, the guard and the
// service; the exit code. Help and a bad command line answer at once, even
// while another Dashery runs.
int GuardAndServe(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (IsHelpArgument(argv[i])) {
      std::fputs(UsageText().c_str(), stdout);
      std::fflush(stdout);
      return kExitNormal;
    }
  }
  // The parser removes the flags it read from the list it is given: it gets
  // a copy, so the converted arguments (which string flags point into) stay
  // listed where they were made.
  char16_t** converted = ConvertArgvToWide(argc, argv);
  std::vector<char16_t*> arguments(converted, converted + argc + 1);
  int count = argc;
  if (ParseCommandLineFlags(&count, arguments.data()) != 0) {
    std::fputs(UsageText().c_str(), stderr);
    return kExitBadCommandLine;
  }
  if (count > 1) {
    std::fprintf(stderr, "Error: unexpected argument %s\n", Utf16ToUtf8(MakePrintable(arguments[1])).c_str());
    std::fputs(UsageText().c_str(), stderr);
    return kExitBadCommandLine;
  }
  SingleInstanceLimit* created = nullptr;
  if (FAILED(SingleInstanceLimit::CreateInstance(kDasheryInstanceMutexName, &created))) return kExitSetUpFailed;
  const std::unique_ptr<SingleInstanceLimit> guard(created);
  if (guard->IsAnotherInstanceRunning(kDasheryInstanceWaitMilliseconds)) {
    // The administrator's message goes to the console this program runs in.
    std::fprintf(stderr, "Error: %s\n", kOnlyOneInstance);
    return kExitAnotherInstance;
  }
  InstallSignalHandlers();
  return SUCCEEDED(HttpServer::StartHttpService(FLAGS_port)) ? kExitNormal : kExitServiceFailed;
}

}  // namespace

int main(int argc, char** argv) {
  KeepFreedBuffersForReuse();
  if (FAILED(CreateGlobalTracer())) return kExitSetUpFailed;
  CrashReporter reporter;
  PublishCrashReporter(&reporter);
  SetStructuredExceptionHook(&OnStructuredException);
  SetUncaughtExceptionHook(&OnUncaughtException);
  (void)reporter.Install();
  const int exit_code = GuardAndServe(argc, argv);
  DestroyGlobalTracer();
  PublishCrashReporter(nullptr);
  return exit_code;
}
