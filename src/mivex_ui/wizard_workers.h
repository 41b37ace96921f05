// The wizard's worker threads (estimation, diagnostics, migration, opening a
// link): started from the UI thread, owned here and joined, never detached.
// A finished thread is joined by the next start; JoinAll waits for the rest.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class WizardWorkers {
 public:
  WizardWorkers() = default;
  ~WizardWorkers() { JoinAll(); }
  WizardWorkers(const WizardWorkers&) = delete;
  WizardWorkers& operator=(const WizardWorkers&) = delete;

  // Runs the body on a new thread; false when the thread cannot be made.
  bool Start(std::function<void()> body);
  // Waits for every thread started so far.
  void JoinAll();
  // The threads still running.
  size_t Running();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void JoinFinished();

  std::mutex lock_;
  std::vector<Worker> workers_;
};
