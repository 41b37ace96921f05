// The test source's user: its mailbox (test_mailbox.h) migrated through the
// engine's order of data types, with scripted contacts and calendar steps
// and a real e-mail step that uploads every item under its folder's label
// through the mail REST client with the user's login, recording each outcome
// in the status tree, the user's database, the progress events and the
// output log. The counts of the estimation come from the same mailbox.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "fakes/source/test_mailbox.h"
#include "migration/engine/migration_provider_i.h"
#include "utilities/threading/task_base.h"

class MigrationConfig;

// The contacts or calendar worker of the test source: each run answers the
// next scripted result (the last one repeats) and counts its attempts.
class ScriptedSyncTask : public TaskBase {
 public:
  ScriptedSyncTask(int32_t type, std::vector<HRESULT> results, std::function<void(int)> on_attempt)
      : TaskBase(type), results_(std::move(results)), on_attempt_(std::move(on_attempt)) {}
  HRESULT DoWork() override;
  int attempts() const { return attempts_; }

 private:
  std::vector<HRESULT> results_;
  std::function<void(int)> on_attempt_;
  int attempts_ = 0;
};

class TestSourceEntity : public IMigrationEntity {
 public:
  static HRESULT CreateInstance(const char16_t* source_user, const char16_t* destination_user,
                                MigrationConfig* config, const TestMailboxSpec& spec, TestSourceEntity** entity);

  // RunUserSteps over the scripted contacts and calendar steps and the
  // e-mail upload, each under the retry rule with the run's retry count.
  HRESULT Migrate(ServerMigrationTask* task) override;
  // E-mail: GetEmailCount over the mailbox (its rows into the user's
  // database); contacts and calendar: the scripted counts.
  HRESULT GetItemCountToMigrate(int32_t data_type, StoreEstimation* store, uint32_t* count) override;

 private:
  TestSourceEntity() = default;

  std::u16string source_user_;
  std::u16string destination_user_;
  MigrationConfig* config_ = nullptr;  // borrowed: the run outlives its entities
  TestMailboxSpec spec_;
};
