/*
 * Runs each body on its own thread and keeps the thread until it is joined. Both join methods
 * first move workers out of the list under the lock and join them after letting it go, so a long
 * wait does not block Running or a body that needs the lock.
 */
#include "mivex_ui/wizard_workers.h"

#include <system_error>

bool WizardWorkers::Start(std::function<void()> body) {
  JoinFinished();
  // The flag is shared because the Worker moves about inside the vector while the thread still has
  // to set it.
  auto done = std::make_shared<std::atomic<bool>>(false);
  Worker worker;
  worker.done = done;
  try {
    worker.thread = std::thread([body = std::move(body), done] {
      body();
      done->store(true);
    });
  } catch (const std::system_error&) {
    return false;
  }
  std::lock_guard<std::mutex> guard(lock_);
  workers_.push_back(std::move(worker));
  return true;
}

void WizardWorkers::JoinFinished() {
  std::vector<Worker> finished;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(*it));
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Worker& worker : finished) worker.thread.join();
}

void WizardWorkers::JoinAll() {
  std::vector<Worker> all;
  {
    std::lock_guard<std::mutex> guard(lock_);
    all.swap(workers_);
  }
  for (Worker& worker : all) worker.thread.join();
}

size_t WizardWorkers::Running() {
  std::lock_guard<std::mutex> guard(lock_);
  size_t running = 0;
  for (const Worker& worker : workers_) running += worker.done->load() ? 0 : 1;
  return running;
}
