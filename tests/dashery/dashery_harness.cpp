/*
 * Runs the programs under test as child processes, talks to the server over plain loopback sockets
 * and loads pages in headless Chromium. Each child writes its output to files, and the serving
 * port and the error texts are read back from those. The sample must be written before the server
 * starts, and the port is known only once the server has printed it. The sample writer and the
 * server get the same environment, so both work on the same data directories. The waits for a
 * child's port or exit have deadlines, and passing one is recorded as a test failure.
 */
#include "dashery_harness.h"

#include "browser_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// POSIX leaves the declaration of this variable to the program; ChildProcess::Start copies the
// inherited environment from it.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStartDeadline = std::chrono::seconds(30);
constexpr auto kStopDeadline = std::chrono::seconds(30);
constexpr auto kBrowserDeadline = std::chrono::seconds(60);
// Applies to each single send or receive, not to the whole exchange.
constexpr int kSocketTimeoutSeconds = 20;

// A file that cannot be opened reads as "", so a caller can poll for output that is not there yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Lower(std::string text) {
  // The cast matters: tolower is undefined for negative values other than EOF, which a plain char
  // above 127 may be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Parses what the socket delivered; true once the reply is complete.
bool ParseReply(const std::string& data, bool closed, RawReply* reply) {
  // SendRaw calls this after every receive with all the data so far, so parsing starts afresh each
  // time. Until the blank line has arrived the reply is left untouched.
  const size_t header_end = data.find("\r\n\r\n");
  if (header_end == std::string::npos) return false;
  *reply = RawReply();
  std::istringstream head(data.substr(0, header_end));
  std::string line;
  std::getline(head, line);
  // "HTTP/1.1 200" is 12 characters with the status at index 9, so a shorter line cannot hold a
  // full status and leaves `received` false.
  if (line.rfind("HTTP/1.", 0) != 0 || line.size() < 12) return false;
  reply->received = true;
  reply->status = std::atoi(line.c_str() + 9);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t value = colon + 1;
    while (value < line.size() && line[value] == ' ') ++value;
    // Names are stored in lower case to match Header(), and a repeated header keeps its last
    // value.
    reply->headers[Lower(line.substr(0, colon))] = line.substr(value);
  }
  reply->body = data.substr(header_end + 4);
  const auto length = reply->headers.find("content-length");
  if (length != reply->headers.end()) {
    const size_t expected = std::stoul(length->second);
    // With a length of 10 and 4 bytes so far, the reply is incomplete while the connection is
    // open; once it has closed, the short body is handed over as it is. Bytes beyond the length
    // are cut off below.
    if (reply->body.size() < expected) return closed;
    reply->body.resize(expected);
    return true;
  }
  // Without a length, only the close of the connection marks the end of the body.
  return closed;
}

}  // namespace

std::string RawReply::Header(const std::string& name) const {
  const auto found = headers.find(Lower(name));
  return found == headers.end() ? std::string("<none>") : found->second;
}

// Returns a connected descriptor that the caller must close, or -1.
int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval timeout{kSocketTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

RawReply SendRaw(int port, const std::string& request) {
  RawReply reply;
  const int fd = ConnectLoopback(port);
  if (fd < 0) return reply;
  size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a connection the server has already closed into an error here instead of
    // a SIGPIPE that would end the test program. A reply sent before that close can still be read
    // below.
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  // A HEAD reply announces a length but carries no body.
  const bool head = request.rfind("HEAD ", 0) == 0;
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n > 0) data.append(buffer, static_cast<size_t>(n));
    // A receive error or timeout counts as a close too, so the loop cannot wait forever on a
    // silent server.
    const bool closed = n <= 0;
    if (head && data.find("\r\n\r\n") != std::string::npos) {
      // Passing `closed` as true makes the headers alone a complete reply; otherwise the announced
      // length would keep the loop waiting for a body.
      ParseReply(data, true, &reply);
      break;
    }
    if (ParseReply(data, closed, &reply) || closed) break;
  }
  close(fd);
  return reply;
}

RawReply Get(int port, const std::string& target) {
  return SendRaw(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nConnection: close\r\n\r\n");
}

// Port 0 in the zeroed address lets the kernel choose, and getsockname tells which port it chose.
// Returns 0 on failure.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  socklen_t length = sizeof(address);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    // The negative number addresses the whole process group made in Start. Wait sets pid_ to -1
    // once the child is reaped, so a number the system may have reused is not signalled.
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment, const std::string& output_prefix,
                         const std::vector<std::pair<int, int>>& descriptors) {
  stdout_path_ = output_prefix + ".out";
  stderr_path_ = output_prefix + ".err";
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers refer into argv_text, which must therefore be complete before they are taken and
  // outlive the spawn; env_text below likewise.
  for (std::string& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals != nullptr) merged[std::string(*entry, static_cast<size_t>(equals - *entry))] = equals + 1;
  }
  // Applied after the inherited variables, so the caller's values win.
  for (const auto& [name, value] : environment) merged[name] = value;
  std::vector<std::string> env_text;
  for (const auto& [name, value] : merged) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // O_TRUNC empties the file of an earlier process with the same prefix, so its output is not
  // taken for this one's.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The duplicate does not carry the close-on-exec flag, so the child keeps `to` even if `from` is
  // closed on exec.
  for (const auto& [from, to] : descriptors) posix_spawn_file_actions_adddup2(&actions, from, to);
  // Its own process group, so that a program and what it starts end together.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group numbered like the child, which is what kill(-pid_) relies on.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(error);
    return false;
  }
  pid_ = pid;
  return true;
}

// Returns the exit code, or the negated signal number (-9 for SIGKILL), or -1000 when there is no
// process or it had to be killed at the deadline.
int ChildProcess::Wait(std::chrono::milliseconds deadline) {
  if (pid_ <= 0) return -1000;
  const auto end = Clock::now() + deadline;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 || Clock::now() >= end) {
      ADD_FAILURE() << "process " << pid_ << " did not end in time";
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return -1000;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -WTERMSIG(status);
}

// Reaches the process alone, not its group.
bool ChildProcess::Signal(int signal_number) const { return pid_ > 0 && kill(pid_, signal_number) == 0; }

std::string ChildProcess::Stdout() const { return ReadFile(stdout_path_); }
std::string ChildProcess::Stderr() const { return ReadFile(stderr_path_); }

DasheryHarness::DasheryHarness() {
  mkdir(temp_.File("data").c_str(), 0700);
  mkdir(temp_.File("config").c_str(), 0700);
  mkdir(temp_.File("run").c_str(), 0700);
}

DasheryHarness::~DasheryHarness() {
  if (browser_ && browser_->started()) {
    // This runs before the members are destroyed, so the browser closes while temp_, which names
    // its profile directory, still exists.
    EXPECT_EQ(0, browser_->Close());
  }
}

std::map<std::string, std::string> DasheryHarness::Environment() const {
  return {{"XDG_DATA_HOME", temp_.File("data")},
          {"XDG_CONFIG_HOME", temp_.File("config")},
          {"XDG_RUNTIME_DIR", temp_.File("run")},
          {"TZ", "UTC"}};
}

bool DasheryHarness::WriteSample(const std::vector<std::string>& arguments) {
  ChildProcess writer;
  if (!writer.Start(MAKE_SAMPLE_REPORTS_PROGRAM, arguments, Environment(), temp_.File("sample"))) return false;
  const int code = writer.Wait(kStartDeadline);
  EXPECT_EQ(0, code) << writer.Stderr();
  return code == 0;
}

int DasheryHarness::WaitForServingPort(const ChildProcess& process) {
  static constexpr char kServing[] = "Dashery is serving http://127.0.0.1:";
  const auto end = Clock::now() + kStartDeadline;
  while (Clock::now() < end) {
    const std::string out = process.Stdout();
    const size_t at = out.rfind(kServing);
    // The newline shows that the number is complete: without it, a half-written "41" of "41234"
    // could be read as the port.
    if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
      return std::atoi(out.c_str() + at + sizeof(kServing) - 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "no serving line; output:\n" << process.Stdout() << process.Stderr();
  return 0;
}

bool DasheryHarness::StartDashery(ChildProcess* process, const std::vector<std::string>& arguments, bool serving) {
  const std::string prefix = temp_.File("dashery-" + std::to_string(++processes_));
  if (!process->Start(DASHERY_PROGRAM, arguments, Environment(), prefix)) return false;
  return !serving || WaitForServingPort(*process) != 0;
}

// The error output is checked as well as the exit code, because some sanitizer reports, such as
// the undefined behaviour ones, do not by default end the program.
int DasheryHarness::Stop(ChildProcess* process) {
  EXPECT_TRUE(process->Signal(SIGTERM));
  const int code = process->Wait(kStopDeadline);
  const std::string errors = process->Stderr();
  EXPECT_EQ(std::string::npos, errors.find("Sanitizer")) << errors;
  EXPECT_EQ(std::string::npos, errors.find("runtime error")) << errors;
  return code;
}

std::vector<std::string> DasheryHarness::BrowserArguments(std::string* profile) {
  *profile = temp_.File("browser-" + std::to_string(++processes_));
  // Chromium refuses to run as root with its sandbox on, and /dev/shm is often too small for it in
  // containers.
  return {"--headless", "--no-sandbox", "--disable-dev-shm-usage", "--disable-background-networking",
          "--disable-gpu", "--user-data-dir=" + *profile};
}

// Starts a browser for this one call and waits for it to exit, unlike BrowserDom, which keeps one
// open. The profile path doubles as the prefix of the output files.
bool DasheryHarness::RunBrowser(const std::vector<std::string>& arguments, std::string* output) {
  std::string profile;
  std::vector<std::string> all = BrowserArguments(&profile);
  all.insert(all.end(), arguments.begin(), arguments.end());
  ChildProcess browser;
  // A missing browser is a failure of the test, never a skip.
  if (!browser.Start("chromium", all, {{"HOME", temp_.path()}}, profile)) return false;
  const int code = browser.Wait(kBrowserDeadline);
  EXPECT_EQ(0, code) << browser.Stderr();
  *output = browser.Stdout();
  return code == 0;
}

std::string DasheryHarness::BrowserDom(const std::string& url) {
  // The first call starts the browser, later ones reuse it, and the destructor closes it.
  if (!browser_) {
    browser_ = std::make_unique<BrowserSession>();
    std::string profile;
    // A missing browser is a failure of the test, never a skip.
    if (!browser_->Start(BrowserArguments(&profile), {{"HOME", temp_.path()}}, profile)) return "";
  }
  const std::string dom = browser_->Dom(url);
  EXPECT_FALSE(dom.empty()) << url;
  return dom;
}

bool DasheryHarness::BrowserScreenshot(const std::string& url, const std::string& png_path) {
  std::string ignored;
  return RunBrowser({"--screenshot=" + png_path, "--window-size=1024,768", url}, &ignored);
}
