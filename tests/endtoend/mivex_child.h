// The real mivex program started as a child process whose settings, data
// and runtime folders ("config", "data" and "runtime") lie below a folder of
// the test's own. Every start takes the machine-wide single-instance guard:
// a start that finds it held by another checkout's run is tried again.
// MIVEX_PATH names the program.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/file_probe.h"
#include "support/program_turn.h"

extern char** environ;

namespace endtoend {

inline constexpr char kOnlyOneInstance[] = "Only one instance of Mivex.exe allowed.";

// The outcome of one start of a program.
struct ProgramRun {
  int exit_code = -1;  // 128 + signal when killed
  std::string output;  // standard output and error together
};

// Read through the stream buffer in blocks: the runs' trace files reach
// megabytes, and a character at a time costs seconds per scan.
inline std::string FileText(const std::string& path) { return ReadFileBytes(path); }

// The environment of a child: the folders below `root` in place of the XDG
// ones, and no display (these runs never open the wizard's window).
inline std::vector<std::string> ChildEnvironmentBelow(const std::string& root) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("XDG_CONFIG_HOME=", 0) == 0 || text.rfind("XDG_DATA_HOME=", 0) == 0 ||
        text.rfind("XDG_RUNTIME_DIR=", 0) == 0 || text.rfind("DISPLAY=", 0) == 0 ||
        text.rfind("WAYLAND_DISPLAY=", 0) == 0) {
      continue;
    }
    env.push_back(text);
  }
  env.push_back("XDG_CONFIG_HOME=" + root + "/config");
  env.push_back("XDG_DATA_HOME=" + root + "/data");
  env.push_back("XDG_RUNTIME_DIR=" + root + "/runtime");
  return env;
}

// Builds a local store file from a mailbox document with the mapistore tool
// (`tool`): the document is written to json_file, the tool's output to
// json_file + ".out". "" on success, else what went wrong.
inline std::string ImportMailboxStore(const std::string& tool, const std::string& document,
                                      const std::string& json_file, const std::string& store) {
  std::ofstream(json_file, std::ios::binary) << document;
  const pid_t child = test_child::Spawn({tool, "import", json_file, store}, json_file + ".out");
  if (child <= 0) return "the mapistore tool did not start";
  const int status = test_child::Wait(child);
  if (status == 0) return "";
  return "the mapistore tool ended with " + std::to_string(status) + ": " + FileText(json_file + ".out");
}

// A whole start of mivex with the folders below `root`, its output kept in
// "<root>/run<N>.txt" (`runs` counts the starts). `watch` (when given) is
// called every few milliseconds with the child's id while it runs. Each
// start waits for its turn among the tests' runs (ProgramTurn); a start
// that still found the guard held by another run is tried again.
inline ProgramRun RunMivexBelow(const std::string& root, const std::vector<std::string>& args, int* runs,
                                const std::function<void(pid_t)>& watch = nullptr,
                                const std::string& program = MIVEX_PATH) {
  ProgramRun run;
  for (int attempt = 0; attempt < 18; ++attempt) {
    // The tests' runs take the guard one after another, in the order they
    // asked; a retry is for a run started outside the queue.
    const test_child::ProgramTurn turn;
    const std::string file = root + "/run" + std::to_string(++*runs) + ".txt";
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> env = ChildEnvironmentBelow(root);
    const pid_t child = test_child::Spawn(std::move(all), file, &env);
    if (child <= 0) return run;
    if (watch) {
      int status = 0;
      while (waitpid(child, &status, WNOHANG) == 0) {
        watch(child);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
      run.exit_code = test_child::Wait(child);
    }
    run.output = FileText(file);
    if (run.exit_code != 1 || run.output.find(kOnlyOneInstance) == std::string::npos) return run;
  }
  return run;
}

}  // namespace endtoend
