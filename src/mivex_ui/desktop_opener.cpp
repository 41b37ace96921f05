/*
 * Opens files, web addresses and the local reports page by starting other programs. OpenTarget
 * sorts the request; RunAndWait and StartDetached both go through Spawn and differ in whether the
 * child gets its own session and is waited for. Children not yet collected are kept in left_over_,
 * guarded by lock_. They are reaped without blocking at the next OpenTarget and in the destructor.
 */
#include "mivex_ui/desktop_opener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/code_page.h"
#include "platform/known_folders.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

extern char** environ;

namespace {

constexpr char16_t kNotepad[] = u"notepad.exe";
constexpr char16_t kServerScript[] = u"server.bat";
constexpr uint32_t kPollMs = 20;

bool StartsWith(const std::u16string& text, std::u16string_view start) {
  return text.size() >= start.size() && std::u16string_view(text).substr(0, start.size()) == start;
}

// A text that cannot be taken for an option or a relative name by the
// program it is handed to, and carries no control characters.
bool IsSafeArgument(const std::u16string& text) {
  // The empty test must come first, since the next one reads text[0].
  if (text.empty() || text[0] == u'-') return false;
  for (char16_t c : text) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool IsAbsoluteProgram(const std::string& program) { return !program.empty() && program[0] == '/'; }

}  // namespace

SystemDesktopOpener::SystemDesktopOpener(DesktopOpenerOptions options) : options_(std::move(options)) {}

// Does not wait for or end children that are still running; it only collects those that have
// finished.
SystemDesktopOpener::~SystemDesktopOpener() { ReapLeftOvers(); }

HRESULT SystemDesktopOpener::Open(const std::u16string& address) { return OpenTarget(address, u""); }

HRESULT SystemDesktopOpener::OpenTarget(const std::u16string& target, const std::u16string& parameters) {
  FRAME_BEGIN("SystemDesktopOpener::OpenTarget", TRACE_CAT_MIGRATION);
  ReapLeftOvers();
  // A failure leaves here with its error; on success the next line ends the call. The parameters
  // play no part for this target.
  if (target == kServerScript) FRAME_CHECK_HR_NO_ASSERT(OpenReportsServer());
  if (target == kServerScript) FRAME_RETURN();
  std::u16string argument;
  if (target == kNotepad) {
    // A file: only by its absolute path.
    FRAME_CHECK_ARG(IsSafeArgument(parameters) && parameters[0] == u'/');
    argument = parameters;
  } else {
    // An address: only a web address, and nothing passed along with it.
    FRAME_CHECK_ARG(parameters.empty() && IsSafeArgument(target) && StartsWith(target, u"https://"));
    argument = target;
  }
  // The text travels as one element of the argument vector, so blanks in a path need no quoting.
  FRAME_CHECK_HR_NO_ASSERT(RunAndWait(options_.opener_program, {Utf16ToUtf8(argument)}));
  FRAME_RETURN();
}

HRESULT SystemDesktopOpener::OpenReportsServer() {
  FRAME_BEGIN("SystemDesktopOpener::OpenReportsServer", TRACE_CAT_MIGRATION);
  const uint16_t port = options_.reports_port;
  // A server that already listens is reused, so repeated calls do not start a second one.
  if (!PortAnswers(port)) {
    std::string folder = options_.program_folder;
    if (folder.empty()) FRAME_CHECK_HR(GetKnownFolderPath(KnownFolder::kProgram, &folder));
    FRAME_CHECK_HR_NO_ASSERT(StartDetached(JoinPath(folder, "dashery"), {"-port=" + std::to_string(port)}));
    // The steady clock keeps the limit right even if the system time is changed while waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.port_wait_ms);
    while (!PortAnswers(port)) {
      // The port is probed before the clock is read, so a server that answers just at the limit
      // still counts. With 10000 ms and a 20 ms pause there are at most about 500 rounds.
      if (std::chrono::steady_clock::now() >= deadline) {
        TRACE_FRAME(TRACE_LEVEL_ERROR, u"The reports server did not answer on port %d.", static_cast<int>(port));
        FRAME_FAIL_NO_ASSERT(HR_TIMEOUT);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
  }
  // Goes straight to RunAndWait, because OpenTarget accepts only addresses that start with https.
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/main.html?run_id=0";
  FRAME_CHECK_HR_NO_ASSERT(RunAndWait(options_.opener_program, {address}));
  FRAME_RETURN();
}

HRESULT SystemDesktopOpener::Spawn(const std::string& program, const std::vector<std::string>& arguments,
                                   bool own_session, pid_t* pid) {
  *pid = -1;
  // posix_spawn does not search PATH, and a relative name would be resolved against the current
  // folder.
  if (!IsAbsoluteProgram(program)) return E_INVALIDARG;
  // The vector only borrows the strings' memory, so the program and arguments must live until
  // posix_spawn returns. The closing null marks the end of the list.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // No input from the wizard's terminal; a started server keeps no output
  // channel of ours.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (own_session) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Ignored signals stay ignored across exec. Resetting these two lets the child die on a broken
  // pipe and wait for its own children as usual.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The signal mask is inherited as well; an empty one keeps signals blocked in the calling thread
  // from staying blocked in the child.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (own_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attributes, flags);
  // Returns the error number itself rather than setting errno. Both helper objects are destroyed
  // before it is examined, so neither leaks on failure.
  const int error = posix_spawn(pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    *pid = -1;
    return HresultFromErrno(error);
  }
  return S_OK;
}

HRESULT SystemDesktopOpener::RunAndWait(const std::string& program, const std::vector<std::string>& arguments) {
  FRAME_BEGIN("SystemDesktopOpener::RunAndWait", TRACE_CAT_MIGRATION);
  pid_t pid = -1;
  FRAME_CHECK_HR_NO_ASSERT(Spawn(program, arguments, false, &pid));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.exit_wait_ms);
  for (;;) {
    int status = 0;
    // Gives the pid once the child has ended, 0 while it runs and -1 on an error. An interrupted
    // call simply leads to another round.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) FRAME_RETURN();
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"%S ended with status 0x%x.", program.c_str(), status);
      FRAME_FAIL_NO_ASSERT(E_FAIL);
    }
    if (done < 0 && errno != EINTR) FRAME_FAIL_NO_ASSERT(HresultFromErrno(errno));
    // Comes after the poll, so the child's state is looked at least once even with a limit of 0.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  // Still running: it took the request; it is reaped once it ends.
  std::lock_guard<std::mutex> guard(lock_);
  left_over_.push_back(pid);
  FRAME_RETURN();
}

HRESULT SystemDesktopOpener::StartDetached(const std::string& program, const std::vector<std::string>& arguments) {
  FRAME_BEGIN("SystemDesktopOpener::StartDetached", TRACE_CAT_MIGRATION);
  pid_t pid = -1;
  FRAME_CHECK_HR_NO_ASSERT(Spawn(program, arguments, true, &pid));
  std::lock_guard<std::mutex> guard(lock_);
  // Nobody waits for this child, so its pid is recorded here to keep it from staying a zombie
  // after it ends.
  left_over_.push_back(pid);
  FRAME_RETURN();
}

void SystemDesktopOpener::ReapLeftOvers() {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto it = left_over_.begin(); it != left_over_.end();) {
    int status = 0;
    const pid_t done = waitpid(*it, &status, WNOHANG);
    // ECHILD means there is no such child left to collect; without this case the entry would stay
    // in the list forever. erase returns the next element, so only the other branch advances.
    if (done == *it || (done < 0 && errno == ECHILD)) {
      it = left_over_.erase(it);
    } else {
      ++it;
    }
  }
}

bool SystemDesktopOpener::PortAnswers(uint16_t port) {
  // The close-on-exec flag keeps a child started meanwhile from another thread from inheriting
  // this socket.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool answered = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return answered;
}
