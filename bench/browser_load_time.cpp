/*
 * Measures one page load by starting Chromium with two pipes as its descriptors 3 and 4 and
 * sending it DevTools commands as JSON text. MeasureBrowserLoad looks after the process, the pipes
 * and the profile folder, while Drive holds the conversation: open a blank target, attach to it,
 * navigate, wait for the load event, then evaluate a script that returns both times. The order is
 * fixed, since later commands use ids and state from earlier ones.
 */
#include "browser_load_time.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

extern "C" char** environ;

namespace {

// The limit of a single poll, not of a whole wait: every chunk that arrives starts it anew.
constexpr int kSilenceMs = 120000;

// Both ends of the browser's pipe: it reads commands on its descriptor 3 and
// writes answers and events on its descriptor 4, each message a JSON text
// ended by a zero byte.
class DevToolsPipe {
 public:
  DevToolsPipe(int to_browser, int from_browser) : to_(to_browser), from_(from_browser) {}
  ~DevToolsPipe() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
  }
  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;

  bool Send(const std::string& message) {
    // The zero byte travels with the text, and the loop resumes after a short write, so the
    // browser gets whole messages.
    const std::string framed = message + '\0';
    size_t sent = 0;
    while (sent < framed.size()) {
      const ssize_t n = write(to_, framed.data() + sent, framed.size() - sent);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // The next message that holds `needle`; false when the browser closed the
  // pipe first or stayed silent for two minutes.
  bool WaitFor(std::string_view needle, std::string* message) {
    for (;;) {
      // One read can bring several messages or only part of one, so the buffer is used up before
      // the pipe is read again.
      const size_t end = buffer_.find('\0');
      if (end != std::string::npos) {
        message->assign(buffer_, 0, end);
        // A message that does not match is dropped for good, so callers must wait for answers in
        // the order they arrive.
        buffer_.erase(0, end + 1);
        if (message->find(needle) != std::string::npos) return true;
        continue;
      }
      pollfd ready = {from_, POLLIN, 0};
      if (poll(&ready, 1, kSilenceMs) != 1) return false;
      char chunk[65536];
      const ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int to_;
  int from_;
  std::string buffer_;
};

// The text of a string field ("name":"text") of a message; empty when absent.
std::string StringField(const std::string& message, const std::string& name) {
  // Matches only compact JSON, without spaces around the colon; the text ends at the next quote
  // and its escapes stay undecoded.
  const std::string key = "\"" + name + "\":\"";
  const size_t start = message.find(key);
  if (start == std::string::npos) return std::string();
  const size_t from = start + key.size();
  const size_t end = message.find('"', from);
  return end == std::string::npos ? std::string() : message.substr(from, end - from);
}

// After the load event, the next frame: its layout forced, then the times
// since the navigation started.
constexpr char kTimesExpression[] =
    "new Promise(done => requestAnimationFrame(() => { document.body.offsetHeight; "
    "done((performance.timing.loadEventStart - performance.timing.navigationStart) + ' ' + "
    "performance.now()); }))";

bool Drive(DevToolsPipe* pipe, const std::string& url, BrowserLoadTimes* times) {
  std::string message;
  if (!pipe->Send(R"({"id":1,"method":"Target.createTarget","params":{"url":"about:blank"}})") ||
      !pipe->WaitFor(R"("id":1,)", &message)) {
    return false;
  }
  const std::string target = StringField(message, "targetId");
  if (target.empty() ||
      !pipe->Send(R"({"id":2,"method":"Target.attachToTarget","params":{"targetId":")" + target +
                  R"(","flatten":true}})") ||
      !pipe->WaitFor(R"("id":2,)", &message)) {
    return false;
  }
  const std::string session = StringField(message, "sessionId");
  // With a flattened attachment, a command reaches the page by the session id it carries; without
  // one it goes to the browser itself.
  const std::string in_session = R"(,"sessionId":")" + session + "\"";
  // Page events are enabled before the navigation, or the load event would not be reported. The
  // answer to command 4 is not awaited but skipped while waiting for that event.
  if (session.empty() || !pipe->Send(R"({"id":3,"method":"Page.enable")" + in_session + "}") ||
      !pipe->WaitFor(R"("id":3,)", &message) ||
      !pipe->Send(R"({"id":4,"method":"Page.navigate","params":{"url":")" + url + "\"}" + in_session + "}") ||
      !pipe->WaitFor("\"Page.loadEventFired\"", &message) ||
      !pipe->Send(R"({"id":5,"method":"Runtime.evaluate","params":{"expression":")" +
                  std::string(kTimesExpression) + R"(","awaitPromise":true,"returnByValue":true})" + in_session +
                  "}") ||
      !pipe->WaitFor(R"("id":5,)", &message)) {
    return false;
  }
  const std::string value = StringField(message, "value");
  // The script returns both times as one string: "412 530.5" gives load_ms 412 and shown_ms 530.5.
  // An empty value, as after a failed evaluation, converts nothing and counts as a failure.
  if (std::sscanf(value.c_str(), "%lf %lf", &times->load_ms, &times->shown_ms) != 2) return false;
  pipe->Send(R"({"id":6,"method":"Browser.close"})");
  return true;
}

}  // namespace

bool MeasureBrowserLoad(const std::string& url, const std::string& profile, BrowserLoadTimes* times) {
  std::filesystem::remove_all(profile);
  int to_browser[2];
  int from_browser[2];
  if (pipe2(to_browser, O_CLOEXEC) != 0) return false;
  if (pipe2(from_browser, O_CLOEXEC) != 0) {
    close(to_browser[0]);
    close(to_browser[1]);
    return false;
  }
  // The browser's ends go to 3 and 4: moved above both first, so that
  // placing one cannot overwrite the other.
  for (int* end : {&to_browser[0], &from_browser[1]}) {
    // Takes the lowest free descriptor from 10 up, so neither source can be 3 or 4.
    const int moved = fcntl(*end, F_DUPFD_CLOEXEC, 10);
    if (moved >= 0) {
      close(*end);
      *end = moved;
    }
  }
  const std::vector<std::string> arguments = {
      "chromium", "--headless", "--no-sandbox", "--disable-dev-shm-usage", "--disable-background-networking",
      "--disable-gpu", "--remote-debugging-pipe", "--user-data-dir=" + profile, "about:blank"};
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lose the close-on-exec flag, so the browser keeps 3 and 4 while the
  // original pipe ends close as it starts.
  posix_spawn_file_actions_adddup2(&actions, to_browser[0], 3);
  posix_spawn_file_actions_adddup2(&actions, from_browser[1], 4);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "chromium", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copies of the browser's ends: while it held the write end, a read
  // would never see the end of the pipe after the browser exits.
  close(to_browser[0]);
  close(from_browser[1]);
  bool measured = false;
  {
    // The inner scope closes the remaining ends before waitpid below, which blocks until the
    // browser has exited.
    DevToolsPipe pipe(to_browser[1], from_browser[0]);
    measured = spawned == 0 && Drive(&pipe, url, times);
  }
  if (spawned == 0) {
    // Closing the pipe ends a browser that did not take the close command.
    if (!measured) kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  std::filesystem::remove_all(profile);
  return measured;
}
