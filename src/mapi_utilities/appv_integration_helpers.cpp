/*
 * Makes sure the MIME converter can be created in this process, and otherwise tries two ways to
 * virtualize. TryVirtualizeIfNeeded drives the sequence: it probes the converter, loads the
 * just-in-time module and probes again, then starts this program anew through the launcher and
 * waits for it. A command-line flag added to the relaunched copy keeps that copy from virtualizing
 * again. The loaded module and the launcher wait are process-wide state, guarded by a mutex and an
 * atomic.
 */
#include "mapi_utilities/appv_integration_helpers.h"

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "utilities/commandlineflags/flags.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/module_loader.h"
#include "mapi_utilities/outlook_helpers.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

extern char** environ;

DEFINE_bool(virtualize, true,
            u"Attempt to run virtualized for Click-To-Run.  Tries JIT virtualization first, then AppVLP.");
DEFINE_bool(appvlp_virtualized, false,
            u"The process is being virtualized by AppVLP, so it should restrain from attempting JITV or AppVLP.  "
            u"This flag is only set internally when re-launching via AppVLP.");

namespace {

constexpr int kDefaultLaunchWaitMs = 10000;
std::atomic<int> g_launch_wait_ms{kDefaultLaunchWaitMs};

// The process-wide just-in-time module; loading it again releases the
// earlier one, and it is released at process exit.
struct ScopedModule {
  std::mutex lock;
  void* module = nullptr;
  ~ScopedModule() { Reset(nullptr); }
  void Reset(void* replacement) {
    std::lock_guard<std::mutex> guard(lock);
    // Runs under the lock, so two threads replacing the module cannot both free the same earlier
    // handle.
    if (module != nullptr) FreeModule(module);
    module = replacement;
  }
};
ScopedModule g_jitv_module;

// The program's own arguments as it was started.
std::vector<std::string> OwnArguments() {
  std::string text;
  std::vector<std::string> arguments;
  // The kernel gives the arguments as one text with a NUL after each. "a\0b\0" yields "a" (start
  // 0, end 1) and "b" (start 2, end 3), then start 4 equals the size and the loop ends. An
  // unreadable file yields an empty list.
  if (ReadWholeFile("/proc/self/cmdline", &text) != 0) return arguments;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\0', start);
    arguments.push_back(text.substr(start, end - start));
    // Without a closing NUL the rest of the text is the last argument. Going on would wrap npos +
    // 1 to 0 and read the text from its beginning again.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

void SleepMilliseconds(int milliseconds) {
  // Split because nanosleep rejects a nanosecond part of a full second or more: 1500 ms becomes 1
  // s and 500000000 ns.
  timespec pause{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

}  // namespace

void AppVIntegration::SetLaunchWaitForTesting(int milliseconds) {
  // Negative values restore the default as well, so the limit of the polling loop stays positive.
  g_launch_wait_ms.store(milliseconds > 0 ? milliseconds : kDefaultLaunchWaitMs);
}

HRESULT AppVIntegration::InitializeJITVirtualization() {
  FRAME_BEGIN("AppVIntegration::InitializeJITVirtualization", TRACE_CAT_GENERIC);
  CoTaskMemStringW path;
  FRAME_CHECK_HR(GetJitvDllPath(path.Receive()));
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Loading '%s'.", path.get());
  void* module = nullptr;
  FRAME_CHECK_HR(LoadModule(Utf16ToUtf8(path.get()), &module));
  // Handed over before the export is looked up, so a module without that export still has an owner
  // that frees it.
  g_jitv_module.Reset(module);
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Successfully loaded '%s': handle = 0x%p.", path.get(), module);
  void* address = nullptr;
  FRAME_CHECK_HR(GetModuleExport(module, "EnableFullVirtualization", &address));
  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"::GetProcAddress(0x%p, '%S'): SUCCESS! address = 0x%p.", module,
              "EnableFullVirtualization", address);
  // The result is only traced. TryVirtualizeIfNeeded judges the outcome by trying the converter
  // again.
  const HRESULT enabled = reinterpret_cast<HRESULT (*)()>(address)();
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Call to %S() returned: 0x%08x.", "EnableFullVirtualization",
              static_cast<unsigned>(enabled));
  FRAME_RETURN();
}

HRESULT AppVIntegration::LaunchVirtualized() {
  FRAME_BEGIN("AppVIntegration::LaunchVirtualized", TRACE_CAT_GENERIC);
  CoTaskMemStringW path;
  FRAME_CHECK_HR(GetAppVLPExePath(path.Receive()));
  const std::string launcher = Utf16ToUtf8(path.get());
  std::vector<std::string> arguments = OwnArguments();
  // The launcher becomes argv[0], and this program's own path and arguments follow as the
  // launcher's arguments.
  arguments.insert(arguments.begin(), launcher);
  // Stops the relaunched copy at the flag check in TryVirtualizeIfNeeded; without it, a copy whose
  // converter still fails would launch yet another one.
  arguments.push_back("--appvlp_virtualized");
  std::string command_line;
  // Built for the trace line only, with just the launcher in quotes; the child gets its arguments
  // from argv.
  for (const std::string& argument : arguments) command_line += (command_line.empty() ? "\"" : " ") + argument +
                                                                (command_line.empty() ? "\"" : "");
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Creating new process for '%s' with command line '%S'.", path.get(),
              command_line.c_str());
  // These pointers lead into the strings of arguments, which must not change until the spawn has
  // returned. The closing null marks the end of the list.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int error = posix_spawn(&child, launcher.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns its error number instead of setting errno, unlike waitpid below.
  if (error != 0) FRAME_FAIL(HresultFromErrno(error));
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Process Re-Launched using AppVLP (handle: 0x%08x, PID: %d).",
              static_cast<unsigned>(child), static_cast<int>(child));
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Waiting for child process to terminate...");
  // Polled so the wait has a limit; a launcher still running is left running.
  constexpr int kPollMs = 10;
  int status = 0;
  bool ended = false;
  // With the default limit, waited runs through 0, 10 and so on up to 10000, which makes 1001
  // checks. It counts the planned pauses, not the time that really passed.
  for (int waited = 0; waited <= g_launch_wait_ms.load(); waited += kPollMs) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      ended = true;
      break;
    }
    if (done < 0) FRAME_FAIL(HresultFromLastErrno());
    SleepMilliseconds(kPollMs);
  }
  // A child ended by a signal has no exit code and gets 259; being nonzero, that counts as a
  // failed launch.
  const int exit_code = ended && WIFEXITED(status) ? WEXITSTATUS(status) : 259;
  if (!ended || exit_code != 0) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"There was a problem running AppVLP; wait_result = %d, exit_code = %d.",
                ended ? 0 : 258, exit_code);
    FRAME_FAIL(E_APPVLP_LAUNCH_FAILED);
  }
  FRAME_RETURN();
}

HRESULT AppVIntegration::TryVirtualizeIfNeeded() {
  FRAME_BEGIN("AppVIntegration::TryVirtualizeIfNeeded", TRACE_CAT_GENERIC);
  HRESULT hr = TryInitializeIConverterSession();
  if (SUCCEEDED(hr)) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"IConverterSession initialized; hr=0x%08x.", static_cast<unsigned>(hr));
    TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"No need to virtualize.");
    FRAME_RETURN();
  }
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Failed to initialize IConverterSession; hr=0x%08x.", static_cast<unsigned>(hr));
  // Both ways are barred by either flag, but only after the first probe, so a process with a
  // working converter succeeds whatever the flags say.
  if (!FLAGS_virtualize || FLAGS_appvlp_virtualized) {
    if (FLAGS_appvlp_virtualized) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Already virtualized by AppVLP.");
    } else {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Virtualization disabled from command line.");
    }
    FRAME_FAIL_NO_ASSERT(E_VIRTUALIZATION_UNAVAILABLE);
  }
  hr = InitializeJITVirtualization();
  if (FAILED(hr)) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Just-In-Time Virtualization failed; hr=0x%08x.", static_cast<unsigned>(hr));
  } else {
    // A loaded module alone proves nothing; only a converter that now initializes ends the
    // sequence here. Otherwise the launcher is tried next, as it is when loading failed.
    hr = TryInitializeIConverterSession();
    if (SUCCEEDED(hr)) {
      TRACE_FRAME(TRACE_LEVEL_INFO, u"IConverterSession initialized; hr=0x%08x.", static_cast<unsigned>(hr));
      TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"Just-In-Time Virtualization succeeded.");
      FRAME_RETURN();
    }
    TRACE_FRAME(TRACE_LEVEL_WARNING,
                u"Failed to initialize IConverterSession after Just-In-Time Virtualization; hr=0x%08x.",
                static_cast<unsigned>(hr));
  }
  hr = LaunchVirtualized();
  if (FAILED(hr)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Failed to launch virtualized process with AppVLP, hr=0x%08x.",
                static_cast<unsigned>(hr));
    FRAME_FAIL(hr);
  }
  TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"New process launched with AppVLP. Exiting.");
  FRAME_SUCCEEDED(S_FALSE);
  FRAME_RETURN();
}
