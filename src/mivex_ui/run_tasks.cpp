/*
 * Keeps counted references to a run's tasks and a lasting stop request under one lock, so that
 * Take and StopAll may come in either order from different threads.
 */
#include "mivex_ui/run_tasks.h"

void RunTasks::Take(ServerMigrationConfig* config) {
  std::lock_guard<std::mutex> guard(lock_);
  tasks_.clear();
  if (config == nullptr) return;
  MigrationTaskList* list = config->task_list();
  for (unsigned i = 0; i < list->GetCount(); ++i) {
    RefPtr<ServerMigrationTask> task;
    task.Assign((*list)[i]);
    tasks_.push_back(std::move(task));
  }
  // Catches up on a StopAll that came before these tasks were taken.
  if (stop_) {
    for (RefPtr<ServerMigrationTask>& task : tasks_) task->StopSyncTasks();
  }
}

void RunTasks::StopAll() {
  std::lock_guard<std::mutex> guard(lock_);
  stop_ = true;
  for (RefPtr<ServerMigrationTask>& task : tasks_) task->StopSyncTasks();
}

bool RunTasks::StopRequested() {
  std::lock_guard<std::mutex> guard(lock_);
  return stop_;
}

void RunTasks::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  tasks_.clear();
  stop_ = false;
}
