// What the program tests do from outside the program, as another X client:
// xdotool commands (windows found by process and title, keys sent to a
// window), and the wait for the program's exit with a limit.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/child_process.h"

namespace x_client {

// Runs an xdotool command; its first output line.
inline std::string XdoTool(const std::string& arguments) {
  const std::string command = "xdotool " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char line[256] = {0};
  const bool got = fgets(line, sizeof(line), pipe) != nullptr;
  pclose(pipe);
  std::string text = got ? line : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Waits for a window of the process whose title matches the pattern
// (anchored; looked for at least once); its id or "".
inline std::string WaitForWindow(pid_t pid, const std::string& title, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::string id = XdoTool("search --all --pid " + std::to_string(pid) + " --name '^" + title + "$'");
    if (!id.empty()) return id;
    if (std::chrono::steady_clock::now() >= end) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Sends the keys (xdotool's names, e.g. "alt+n Return") to the window.
inline void Keys(const std::string& window, const std::string& keys) { XdoTool("key --window " + window + " " + keys); }

// The child's exit code within the limit; kills it and answers -1 after.
inline int WaitExit(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  test_child::Wait(pid);
  return -1;
}

}  // namespace x_client
