// The per-user task of a run built from a user list: the user's source name,
// the run's configuration and the estimation state, queued first as an
// estimation task and then as a migration task.
#pragma once

#include <cstdint>
#include <string>

#include "migration/engine/base_migration_task.h"
#include "utilities/core/dynamic_array.h"
#include "utilities/core/holders.h"

class EventNotifier;
class IMigrationEntity;
class ServerMigrationConfig;
struct UserEstimation;

class ServerMigrationTask : public BaseMigrationTask {
 public:
  // E_INVALIDARG for an empty name or a null configuration; the task comes
  // out initialised (InitEx), its events not signalled.
  static HRESULT CreateInstance(const char16_t* source_user, const char16_t* destination_user,
                                ServerMigrationConfig* config, ServerMigrationTask** task);

  // Creates both events not signalled and copies the names. The destination
  // address is the destination user when it is an e-mail address, else
  // "<destination user>@<destination domain>".
  HRESULT InitEx(const char16_t* source_user, const char16_t* destination_user, ServerMigrationConfig* config);

  HRESULT GetMigrationConfig(MigrationConfig** config) override;
  // Calendar, contacts and e-mail.
  virtual bool IsDataTypeSupported(int32_t data_type);

  // A stop requested before the run: "Halting email upload by request." and
  // HR_RUN_HALTED. Otherwise the estimation step when the task
  // was made an estimation task (which clears the mark), else the migration
  // step.
  HRESULT DoWork() override;
  // Makes the next run an estimation reporting to the notifier.
  HRESULT MakeEstimationTask(EventNotifier* notifier);
  // The user's source object through the configuration's provider; E_FAIL
  // without a provider.
  HRESULT CreateMigrationEntity(IMigrationEntity** entity);
  // With force restart, deletes the user's migration database once per run
  // (message 75 when another program holds it).
  HRESULT PurgeUserData();

  // Hands the estimation of the last estimation run to the caller (null
  // when it made none); the task keeps nothing.
  UserEstimation* TakeUserEstimation();
  // Borrowed; null when none is held.
  UserEstimation* user_estimation() const { return user_estimation_.get(); }

  const char16_t* source_user() const { return source_user_.c_str(); }
  // Borrowed.
  ServerMigrationConfig* config() const { return config_; }
  bool is_estimation_task() const { return estimation_; }
  HRESULT estimation_result() const { return estimation_result_; }

 protected:
  ServerMigrationTask() = default;
  ~ServerMigrationTask() override;

  // The two steps of a run. The estimation: purge (force restart), then the
  // configuration's ProcessEstimation, whose result becomes the estimation
  // result; event 25 on every way out. The migration: the status object,
  // master status 4, purge, the entity's Migrate; then, whatever happened,
  // the user's totals are rolled up and the user ends with status 5 (S_OK)
  // or 6 (any other result, S_FALSE too) with messages 18 or 19.
  virtual HRESULT DoEstimation();
  virtual HRESULT DoMigration();

 private:
  // Borrowed, not counted: the configuration owns its tasks (its task list),
  // and a counted reference back would keep both alive for ever. The
  // configuration outlives every run of its tasks, as the driver waits for
  // them before it lets the configuration go.
  ServerMigrationConfig* config_ = nullptr;
  std::u16string source_user_;
  bool estimation_ = false;
  HRESULT estimation_result_ = S_FALSE;
  OwnedPtr<UserEstimation> user_estimation_;
  RefPtr<EventNotifier> estimation_notifier_;
  bool purged_ = false;
};

// A task is freed by its last Release, also when a task list drops it.
template <>
struct OwnedPtrDeleter<ServerMigrationTask> {
  static void Delete(ServerMigrationTask* task) { task->Release(); }
};

// The per-user tasks of a run; the list holds one reference of each.
using MigrationTaskList = OwnedPtrArray<ServerMigrationTask>;
