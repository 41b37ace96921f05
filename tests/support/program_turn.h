// Starts of the real mivex program take its machine-wide single-instance
// guard, which only waits a while and polls: under load, a run that asks
// again and again can lose the guard to newer runs every time. Tests that
// start the program therefore queue for it first, across every test
// process of the machine and in the order they asked, and hold their turn
// for the whole run.
//
// The queue is a folder of entries named by when they were made (taken
// under a lock on the folder, so that the order of names is the order of
// asking) and by the process that made it. A turn comes when no earlier
// entry is left whose process still lives: an entry of a test that was
// killed is skipped and removed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace test_child {

class ProgramTurn {
 public:
  // Waits for the turn; without a queue folder it goes at once.
  ProgramTurn() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error) / "mivex-test-turns";
    if (error) return;
    std::filesystem::create_directories(folder, error);
    const int lock = ::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock < 0) return;
    static std::atomic<unsigned> made{0};
    if (::flock(lock, LOCK_EX) == 0) {
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      char name[96];
      std::snprintf(name, sizeof(name), "%020llu-%d-%u",
                    static_cast<unsigned long long>(now.tv_sec) * 1000000000ull + static_cast<unsigned long long>(now.tv_nsec),
                    static_cast<int>(::getpid()), made.fetch_add(1));
      const std::filesystem::path entry = folder / name;
      const int fd = ::open(entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        ::close(fd);
        entry_ = entry.string();
      }
      ::flock(lock, LOCK_UN);
    }
    while (!entry_.empty() && EarlierEntryLives(folder, lock)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(lock);
  }
  ~ProgramTurn() {
    std::error_code ignored;
    if (!entry_.empty()) std::filesystem::remove(entry_, ignored);
  }
  ProgramTurn(const ProgramTurn&) = delete;
  ProgramTurn& operator=(const ProgramTurn&) = delete;

 private:
  // Whether an entry made before ours is still held by a live process; the
  // entries of processes that ended are removed.
  bool EarlierEntryLives(const std::filesystem::path& folder, int lock) const {
    const std::string own = std::filesystem::path(entry_).filename().string();
    bool earlier_lives = false;
    ::flock(lock, LOCK_SH);
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
      const std::string name = item.path().filename().string();
      if (name.empty() || name[0] == '.' || name >= own) continue;
      const size_t dash = name.find('-');
      const int pid = dash == std::string::npos ? 0 : std::atoi(name.c_str() + dash + 1);
      if (pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH)) {
        earlier_lives = true;
        continue;
      }
      std::error_code ignored;
      std::filesystem::remove(item.path(), ignored);
    }
    ::flock(lock, LOCK_UN);
    return earlier_lives;
  }

  std::string entry_;
};

}  // namespace test_child
