// The test source of the engine: a run configuration, a provider and a
// user-list reader that need no mail server, for tests and benchmarks of the
// engine, the tasks and the front end.
//
// - TestSourceConfig: a ServerMigrationConfig over the parameters; its
//   CreateTaskList reads the run's user-list file (or user names) through
//   TestSourceUserList, which applies the shared user-list line format.
// - TestSourceProvider: counts Init and Cleanup, and answers what the test
//   scripted (the results of Init and Cleanup); its users are
//   TestSourceEntity objects over the mailbox spec (a user of its own when
//   user_mailboxes names it), unless an entity factory replaces them.
// - ScopedTestSourceRegistration: puts TestSourceConfig, the test source's
//   user-list connector and its validation provider (test_source_validation.h)
//   into a slot of the source registry for its lifetime and then restores
//   the slot.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>

#include "fakes/source/test_mailbox.h"
#include "migration/engine/migration_provider_i.h"
#include "migration/engine/migration_source_registry.h"
#include "migration/engine/server_migration_config.h"
#include "migration/engine/server_migration_source.h"
#include "utilities/core/holders.h"

class TestSourceProvider : public IMigrationProvider {
 public:
  // Creates the entity of one user in place of the test source's own.
  using EntityFactory = std::function<HRESULT(const char16_t* source_user, const char16_t* destination_user,
                                              MigrationConfig* config, IMigrationEntity** entity)>;

  static HRESULT CreateInstance(TestSourceProvider** provider);

  HRESULT CreateMigrationEntity(const char16_t* source_user, const char16_t* destination_user,
                                MigrationConfig* config, IMigrationEntity** entity) override;
  // Counts the call and answers init_result.
  HRESULT Init(MigrationConfig* config) override;
  // Counts the call and answers cleanup_result.
  HRESULT Cleanup() override;

  int init_count() const { return init_count_.load(); }
  int cleanup_count() const { return cleanup_count_.load(); }

  // Scripted answers; set before the run starts.
  HRESULT init_result = S_OK;
  HRESULT cleanup_result = S_OK;
  EntityFactory entity_factory;
  TestMailboxSpec mailbox;
  std::map<std::u16string, TestMailboxSpec> user_mailboxes;

 private:
  TestSourceProvider() = default;

  std::atomic<int> init_count_{0};
  std::atomic<int> cleanup_count_{0};
};

class TestSourceConfig : public ServerMigrationConfig {
 public:
  // Checks the parameters (InitServerMigrationConfig) and sets a new
  // TestSourceProvider as the provider.
  static HRESULT CreateInstance(ServerMigrationParams* params, TestSourceConfig** config);

  // The run's user-list file, else its user names, through
  // TestSourceUserList.
  HRESULT CreateTaskList(std::u16string* error_text) override;
  // Null before CreateInstance finished; borrowed.
  TestSourceProvider* test_provider() const { return provider_.get(); }

  // The factory of the source registry's slot.
  static HRESULT CreateForRegistry(ServerMigrationParams* params, ServerMigrationConfig** config);
  // The mailbox spec the configurations made from now on start with (for
  // runs whose configuration the driver creates).
  static void SetDefaultMailbox(const TestMailboxSpec& spec);

 protected:
  TestSourceConfig() = default;

 private:
  RefPtr<TestSourceProvider> provider_;
};

class TestSourceUserList : public ServerMigrationSource {
 public:
  // Reads the configuration's user-list file, or its user names when no
  // file is given.
  static HRESULT CreateInstance(ServerMigrationConfig* config, TestSourceUserList** source);

  // The shared user-list format, repeats refused.
  HRESULT ProcessCsvData(const std::u16string& text, MigrationTaskList* tasks, std::u16string* error_text) override;
  // The names split at ":" and ",", repeats refused.
  HRESULT ProcessMigrationUserList(MigrationTaskList* tasks, std::u16string* error_text) override;

 private:
  TestSourceUserList() = default;
};

// Installs TestSourceConfig in a slot of the source registry (the
// Exchange/PST slot unless told otherwise) and restores the slot's earlier
// factories when it goes.
class ScopedTestSourceRegistration {
 public:
  explicit ScopedTestSourceRegistration(MigrationSourceSlot slot = kMigrationSourceExchangePst);
  ~ScopedTestSourceRegistration();
  ScopedTestSourceRegistration(const ScopedTestSourceRegistration&) = delete;
  ScopedTestSourceRegistration& operator=(const ScopedTestSourceRegistration&) = delete;

 private:
  MigrationSourceSlot slot_;
  MigrationSourceFactories previous_;
};
