// How the engine reaches the IMAP source: the provider the IMAP run
// configuration holds, and the entity of one user that prepares the
// destination side (address, service-account login, per-user database) and
// runs the user's mail through IMAPMigration::MigrateIMAPUser, or counts it
// for the estimation. IMAP users migrate mail only.
#pragma once

#include <cstdint>

#include "migration/engine/migration_provider_i.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"

class IMAPMigrationConfig;
class IMigrationUserDb;
class MigrationUserStatus;
class VorlixLogin;

class IMAPMigrationProvider : public IMigrationProvider {
 public:
  static HRESULT CreateInstance(IMAPMigrationProvider** provider);

  // The user's password from the configuration (E_FAIL for a user the
  // user list did not register), then the entity. E_INVALIDARG for an
  // empty user or a configuration that is not an IMAP one.
  HRESULT CreateMigrationEntity(const char16_t* source_user, const char16_t* destination_user,
                                MigrationConfig* config, IMigrationEntity** entity) override;
  // Nothing to prepare or release.
  HRESULT Init(MigrationConfig* config) override;
  HRESULT Cleanup() override { return S_OK; }

 private:
  IMAPMigrationProvider() = default;
};

class IMAPMigrationEntity : public IMigrationEntity {
 public:
  // E_INVALIDARG for an empty user or destination, a null configuration or
  // out, and for a user without password unless the administrator logs on
  // for the users or the server is the mail service itself.
  static HRESULT CreateInstance(const char16_t* source_user, const char16_t* password,
                                const char16_t* destination_user, IMAPMigrationConfig* config,
                                IMAPMigrationEntity** entity);

  // The store status of the user's mailbox around MigrateIMAPUser: success,
  // or failure with the code, which is returned. The user's own marks are
  // the task's.
  HRESULT Migrate(ServerMigrationTask* task) override;
  // E-mail: the upload folders' messages still to migrate, recorded into
  // the store estimation; other data types: 0 without connecting. A
  // failure is also the user's estimation failure.
  HRESULT GetItemCountToMigrate(int32_t data_type, StoreEstimation* store, uint32_t* count) override;

 private:
  IMAPMigrationEntity() = default;
  ~IMAPMigrationEntity() override;

  HRESULT CountEmail(StoreEstimation* store, uint32_t* count);

  CoTaskMemStringW source_user_;
  CoTaskMemStringW password_;
  CoTaskMemStringW destination_user_;
  MigrationUserStatus* user_status_ = nullptr;  // owned by the configuration
  RefPtr<IMAPMigrationConfig> config_;
  RefPtr<VorlixLogin> login_;
  CoTaskMemStringW destination_email_;
  RefPtr<IMigrationUserDb> user_db_;
};
