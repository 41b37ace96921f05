// How the engine reaches a migration source: the provider (one per run
// configuration) and the per-user entity it creates. Each source (Exchange and
// PST, IMAP, the test source) implements both.
//
// Shared rules: out-parameters are cleared on entry and set only on success;
// interface pointers handed out carry a reference for the receiver; results
// of a source are passed on by the engine unchanged.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "platform/ref_counted.h"

class MigrationConfig;
class ServerMigrationTask;
struct StoreEstimation;
struct UserEstimation;

// The source of one user, created for one migration or estimation of that
// user and released by the task when the step ends.
class IMigrationEntity : public RefCounted {
 public:
  // Migrates the whole user for the calling task (its configuration, names,
  // stop event and sync-task references). S_OK is success; any other result
  // is the user's failure code.
  virtual HRESULT Migrate(ServerMigrationTask* task) = 0;
  // No source walks its stores for the engine: E_NOTIMPL (E_INVALIDARG for a
  // null out).
  virtual HRESULT GetStoreIterator(RefCounted** iterator) {
    if (iterator == nullptr) return E_INVALIDARG;
    *iterator = nullptr;
    return E_NOTIMPL;
  }
  // Counts the items of one data type (1 calendar, 2 contacts, 4 e-mail),
  // recording the folders into the store estimation.
  virtual HRESULT GetItemCountToMigrate(int32_t data_type, StoreEstimation* store, uint32_t* count) = 0;
  // Counts every PST file of the user; sources without PST files answer
  // E_NOTIMPL.
  virtual HRESULT GetItemCountToMigrateForPst(UserEstimation* /*user*/, uint32_t* contacts, uint32_t* calendar,
                                              uint32_t* email) {
    if (contacts != nullptr) *contacts = 0;
    if (calendar != nullptr) *calendar = 0;
    if (email != nullptr) *email = 0;
    return E_NOTIMPL;
  }
};

// The source of a run, held by the run's configuration.
class IMigrationProvider : public RefCounted {
 public:
  // The per-user source object; the destination user as the user list gave
  // it. Called from the task-runner threads in parallel.
  virtual HRESULT CreateMigrationEntity(const char16_t* source_user, const char16_t* destination_user,
                                        MigrationConfig* config, IMigrationEntity** entity) = 0;
  // Prepares the source for a run; called again before each pass, so a
  // second call must be accepted.
  virtual HRESULT Init(MigrationConfig* config) = 0;
  // Releases what Init acquired; may be called more than once.
  virtual HRESULT Cleanup() = 0;
};
