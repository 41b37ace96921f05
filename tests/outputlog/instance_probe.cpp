// A program that takes a single-instance guard, for the guard tests.
//
//   instance_probe <mivex|dashery> <wait ms> <hold|exit|spawn|wait>
//
// Prints "busy" and ends with 3 when another instance runs, else prints
// "running <ms waited>" and then: hold - keeps the guard until its standard
// input closes; exit - ends at once; spawn - starts a long-lived child
// (printing "child <pid>") and ends; wait - as exit, but first tries the
// guard once without waiting and prints "waiting" when another holds it, so
// that a test knows the wait has begun. "instance_probe sleep <ms>" only sleeps.
// MIVEX_PROBE_LOCK_FOLDER, when set, is where the guard's lock file lives in
// place of the machine's folder.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "migration/single_instance/single_instance_limit.h"
#include "platform/named_mutex.h"

extern char** environ;

namespace {

int Spawn(const char* self) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char sleep_arg[] = "sleep";
  char ms_arg[] = "60000";
  char* argv[] = {const_cast<char*>(self), sleep_arg, ms_arg, nullptr};
  pid_t child = 0;
  const int error = posix_spawn(&child, self, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? child : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "sleep") == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return 0;
  }
  if (argc != 4) return 2;
  const char16_t* name = std::strcmp(argv[1], "dashery") == 0 ? kDasheryInstanceMutexName : kMivexInstanceMutexName;
  const uint32_t wait_ms = static_cast<uint32_t>(std::atoi(argv[2]));
  const std::string mode = argv[3];

  if (const char* folder = std::getenv("MIVEX_PROBE_LOCK_FOLDER")) SetNamedMutexFoldersForTesting(folder, folder);
  SingleInstanceLimit* guard = nullptr;
  if (SingleInstanceLimit::CreateInstance(name, &guard) != S_OK) return 4;
  const auto start = std::chrono::steady_clock::now();
  if (mode == "wait" && guard->IsAnotherInstanceRunning(0)) {
    std::printf("waiting\n");
    std::fflush(stdout);
  }
  const bool busy = guard->IsAnotherInstanceRunning(wait_ms);
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  if (busy) {
    std::printf("busy\n");
    std::fflush(stdout);
    delete guard;
    return 3;
  }
  std::printf("running %lld\n", static_cast<long long>(waited));
  std::fflush(stdout);
  if (mode == "hold") {
    char c;
    while (read(0, &c, 1) > 0) {
    }
  } else if (mode == "spawn") {
    std::printf("child %d\n", Spawn(argv[0]));
    std::fflush(stdout);
  }
  delete guard;
  return 0;
}
