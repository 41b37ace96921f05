// Dashery: serves read-only HTML reports of the migration databases to a
// browser on the same machine. Start-up (tracer, crash reporting, the
// single-instance guard, the command line), the request loop, shut-down.
#include <signal.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "commandlineflags/flags.h"
#include "dashery/http_server.h"
#include "migration/single_instance/single_instance_limit.h"
#include "utilities/core/crash_reporter.h"
#include "utilities/core/tracer.h"

DEFINE_int32(port, 12345, u"Reports server port number.");

namespace {

constexpr char kUsage[] = "Dashery.exe\n  [-port <port_number>]\n";
constexpr char kOnlyOneInstance[] = "Only one instance of Dashery.exe allowed.";

// Exit codes; the system keeps their low 8 bits (-1 is 255, 1152 is 128).
constexpr int kExitNormal = 0;
constexpr int kExitServiceFailed = 1;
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

// Steps after the crash reporting: the guard, the command line and the
// service; the exit code.
int GuardAndServe(int argc, char** argv) {
  SingleInstanceLimit* created = nullptr;
  if (FAILED(SingleInstanceLimit::CreateInstance(kDasheryInstanceMutexName, &created))) return kExitSetUpFailed;
  const std::unique_ptr<SingleInstanceLimit> guard(created);
  if (guard->IsAnotherInstanceRunning(kDasheryInstanceWaitMilliseconds)) {
    // The administrator's message goes to the console this program runs in.
    std::fprintf(stderr, "Error: %s\n", kOnlyOneInstance);
    return kExitAnotherInstance;
  }
  // The parser removes the flags it read from the list it is given: it gets
  // a copy, so the converted arguments (which string flags point into) stay
  // listed where they were made.
  char16_t** converted = ConvertArgvToWide(argc, argv);
  std::vector<char16_t*> arguments(converted, converted + argc + 1);
  int count = argc;
  if (ParseCommandLineFlags(&count, arguments.data()) != 0) {
    std::printf("%s\n", kUsage);
    std::fflush(stdout);
    return kExitNormal;
  }
  InstallSignalHandlers();
  return SUCCEEDED(HttpServer::StartHttpService(FLAGS_port)) ? kExitNormal : kExitServiceFailed;
}

}  // namespace

int main(int argc, char** argv) {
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
