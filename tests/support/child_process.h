// Child programs started by tests: the program and its arguments, its
// standard output and error into one file, standard input from /dev/null;
// or run to its end with the test's own standard streams.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace test_child {

// Starts args[0] with the rest of args; `env` replaces the environment when
// given. Answers the child's id, or -1 when it cannot be started.
inline pid_t Spawn(std::vector<std::string> args, const std::string& out_file,
                   std::vector<std::string>* env = nullptr) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (env != nullptr) {
    for (std::string& entry : *env) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = -1;
  const int error =
      posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), env != nullptr ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? child : -1;
}

// Waits for the child: its exit code, 128 + the signal that ended it, or -1.
inline int Wait(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Children started through it that still run when it goes are killed and
// waited for: a test that returns early on a failed assertion must not leave
// a program behind that holds the machine's single-instance lock, a port or a
// window for the tests after it.
class Children {
 public:
  Children() = default;
  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;
  ~Children() {
    for (const pid_t pid : started_) {
      int status = 0;
      // Not 0: already waited for (and so no longer this process's child).
      if (waitpid(pid, &status, WNOHANG) != 0) continue;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }

  pid_t Spawn(std::vector<std::string> args, const std::string& out_file,
              std::vector<std::string>* env = nullptr) {
    const pid_t child = test_child::Spawn(std::move(args), out_file, env);
    if (child > 0) started_.push_back(child);
    return child;
  }

 private:
  std::vector<pid_t> started_;
};

// Runs args[0] with the rest of args, its standard streams the test's own,
// and waits for it: its exit code, or -1 when it cannot be started or does
// not exit normally.
inline int RunToExit(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace test_child
