// The per-user tasks of a run as the wizard's cancel sees them: counted
// copies taken when a worker starts, so that a stop from the UI thread never
// walks the configuration's task list while the engine changes it.
#pragma once

#include <mutex>
#include <vector>

#include "migration/engine/server_migration_config.h"
#include "utilities/core/holders.h"

class RunTasks {
 public:
  // Takes copies of the configuration's tasks; when a stop was asked
  // already, they are stopped at once.
  void Take(ServerMigrationConfig* config);
  // Asks every held task (and each one's sync tasks) to stop, and every
  // task taken later.
  void StopAll();
  bool StopRequested();
  // Drops the copies and the stop request.
  void Clear();

 private:
  std::mutex lock_;
  std::vector<RefPtr<ServerMigrationTask>> tasks_;
  bool stop_ = false;
};
