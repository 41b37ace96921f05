/*
 * Connects the migration engine to IMAP accounts: the provider makes an entity for a user, and the
 * entity migrates or counts that user's mail. Creation follows a fixed order, since the login and
 * the user database are both built from the destination address worked out just before them.
 * Migrate and CountEmail both begin with OneTimeConfigForUser, which supplies the migration GUID
 * that the later calls take. Outcomes are recorded as well as returned: Migrate marks the store
 * status, GetItemCountToMigrate the user status.
 */
#include "imap_migration/imap_migration_provider.h"

#include <new>

#include "imap_migration/imap_email_upload_controller.h"
#include "imap_migration/imap_migration.h"
#include "imap_migration/imap_migration_config.h"
#include "imap_migration/imap_server_types.h"
#include "migration/engine/common_utils.h"
#include "migration/engine/estimation_status.h"
#include "migration/engine/migration_common.h"
#include "migration_db/migration_db.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/migration_store_status.h"
#include "migration_db/migration_user_db_i.h"
#include "migration/engine/migration_user_status.h"
#include "migration/engine/server_migration_task.h"
#include "platform/guid.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "vorlix/transport/vdata_login.h"

HRESULT IMAPMigrationProvider::CreateInstance(IMAPMigrationProvider** provider) {
  if (provider == nullptr) return E_INVALIDARG;
  *provider = new (std::nothrow) IMAPMigrationProvider();
  return *provider != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT IMAPMigrationProvider::Init(MigrationConfig* config) { return config == nullptr ? E_INVALIDARG : S_OK; }

HRESULT IMAPMigrationProvider::CreateMigrationEntity(const char16_t* source_user, const char16_t* destination_user,
                                                     MigrationConfig* config, IMigrationEntity** entity) {
  FRAME_BEGIN("IMAPMigrationProvider::CreateMigrationEntity", TRACE_CAT_MIGRATION);
  if (entity != nullptr) *entity = nullptr;
  // Null for a null configuration and for one of another kind; the check below refuses both.
  auto* imap_config = dynamic_cast<IMAPMigrationConfig*>(config);
  FRAME_CHECK_ARG(!IsEmpty(source_user) && !IsEmpty(destination_user) && imap_config != nullptr &&
                  entity != nullptr);
  CoTaskMemStringW password;
  FRAME_CHECK_HR_NO_ASSERT(imap_config->GetPasswordForUser(source_user, password.Receive()));
  IMAPMigrationEntity* created = nullptr;
  const HRESULT hr =
      IMAPMigrationEntity::CreateInstance(source_user, password.get(), destination_user, imap_config, &created);
  // Wiped before hr is checked, so that the failure path does not skip it. On success the entity
  // already has its own copy.
  password.Wipe();
  FRAME_CHECK_HR_NO_ASSERT(hr);
  *entity = created;
  FRAME_RETURN();
}

// The password is wiped before its string member is destroyed. user_status_ belongs to the
// configuration, so nothing may use it once config_ is released.
IMAPMigrationEntity::~IMAPMigrationEntity() {
  password_.Wipe();
  user_db_.Release();
  login_.Release();
  config_.Release();
}

HRESULT IMAPMigrationEntity::CreateInstance(const char16_t* source_user, const char16_t* password,
                                            const char16_t* destination_user, IMAPMigrationConfig* config,
                                            IMAPMigrationEntity** entity) {
  FRAME_BEGIN("IMAPMigrationEntity::CreateInstance", TRACE_CAT_MIGRATION);
  if (entity != nullptr) *entity = nullptr;
  FRAME_CHECK_ARG(!IsEmpty(source_user));
  // Checked before the password rule, which reads params(). The source user is checked earlier
  // still, because the trace below prints it.
  FRAME_CHECK_ARG(config != nullptr && config->params() != nullptr);
  const bool letro = config->params()->imap_server_type == kImapServerTypes[kLetroImapServerType].long_name;
  if (IsEmpty(password) && !config->IsAdminLoginEnabled() && !letro) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"No password for the user %s.", source_user);
    FRAME_FAIL_NO_ASSERT(E_INVALIDARG);
  }
  FRAME_CHECK_ARG(!IsEmpty(destination_user) && entity != nullptr);
  // A failed step below drops the part-built entity through this holder, and the destructor then
  // wipes the password copy.
  RefPtr<IMAPMigrationEntity> created(new (std::nothrow) IMAPMigrationEntity());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(CoTaskMemStrDup(source_user, created->source_user_.Receive()));
  // A null password, acceptable with an administrator login, is stored as an empty string, so
  // password_ holds a string either way.
  FRAME_CHECK_HR(CoTaskMemStrDup(password != nullptr ? password : u"", created->password_.Receive()));
  FRAME_CHECK_HR(CoTaskMemStrDup(destination_user, created->destination_user_.Receive()));
  created->config_.Assign(config);
  FRAME_CHECK_HR_NO_ASSERT(config->GetMigrationUserStatus(source_user, &created->user_status_));
  // The destination side: address, login and the user's database.
  FRAME_CHECK_HR(GetEmailFromUserAndDomain(destination_user, config->params()->destination_domain.c_str(),
                                           created->destination_email_.Receive()));
  FRAME_CHECK_HR_NO_ASSERT(
      MigrationCommon::CreateVorlixLogin(created->destination_email_.get(), config, created->login_.Receive()));
  CoTaskMemStringW folder;
  FRAME_CHECK_HR(MigrationDb::GetMigrationDbPath(folder.Receive()));
  FRAME_CHECK_HR_NO_ASSERT(
      config->CreateUserDb(folder.get(), created->destination_email_.get(), created->user_db_.Receive()));
  *entity = created.Detach();
  FRAME_RETURN();
}

HRESULT IMAPMigrationEntity::Migrate(ServerMigrationTask* task) {
  FRAME_BEGIN("IMAPMigrationEntity::Migrate", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(task != nullptr);
  MigrationStoreStatus* store_status = nullptr;
  HRESULT hr = MigrationStoreStatus::CreateInstance(source_user_.get(), destination_email_.get(), &store_status);
  GUID migration_guid{};
  if (SUCCEEDED(hr)) {
    // A failure here does not return at once: the store status is still handed to the user's
    // status, so that SetMigrationFailure below can record the code there.
    hr = IMAPMigration::OneTimeConfigForUser(source_user_.get(), config_->params()->force_restart, &migration_guid);
    if (SUCCEEDED(hr)) store_status->SetMigrationStart();
    // The user's status owns the store status from here; it stays usable.
    MigrationStoreStatus* handed = store_status;
    // The call gets a second pointer, so store_status keeps its value whatever is done to handed.
    // If the call fails, ownership stays here, hence the delete; an error already in hr is kept in
    // preference to this one.
    const HRESULT added = user_status_->AddMigrationStoreStatus(&handed);
    if (FAILED(added)) {
      delete store_status;
      store_status = nullptr;
      if (SUCCEEDED(hr)) hr = added;
    }
  }
  if (SUCCEEDED(hr)) {
    hr = IMAPMigration::MigrateIMAPUser(source_user_.get(), destination_user_.get(),
                                        IMAPMigration::LabelPrefixOf(config_.get()), &migration_guid, login_.get(),
                                        destination_email_.get(), config_.get(), store_status, user_db_.get(), task);
  }
  if (store_status != nullptr) {
    // Compared with S_OK rather than tested with SUCCEEDED: another success code, such as S_FALSE,
    // is recorded as a failure although the caller does not get an error.
    if (hr == S_OK) {
      store_status->SetMigrationSuccess();
    } else {
      store_status->SetMigrationFailure(hr);
    }
  }
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
  FRAME_SUCCEEDED(hr);
  FRAME_RETURN();
}

HRESULT IMAPMigrationEntity::GetItemCountToMigrate(int32_t data_type, StoreEstimation* store, uint32_t* count) {
  FRAME_BEGIN("IMAPMigrationEntity::GetItemCountToMigrate", TRACE_CAT_MIGRATION);
  if (count != nullptr) *count = 0;
  HRESULT hr = E_INVALIDARG;
  if (store != nullptr && count != nullptr) {
    // Leaves before the failure handling below, so the user's status is not touched and count
    // stays 0.
    if (data_type != kDataTypeEmail) FRAME_RETURN();
    hr = CountEmail(store, count);
  }
  // Missing arguments arrive here too, with E_INVALIDARG. A success code other than S_OK also
  // marks the user's estimation as failed, yet does not become an error for the caller.
  if (hr != S_OK) {
    if (user_status_ != nullptr) user_status_->SetMigrationFailureWhileEstimation(hr);
    if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
    FRAME_SUCCEEDED(hr);
  }
  FRAME_RETURN();
}

HRESULT IMAPMigrationEntity::CountEmail(StoreEstimation* store, uint32_t* count) {
  GUID migration_guid{};
  HRESULT hr =
      IMAPMigration::OneTimeConfigForUser(source_user_.get(), config_->params()->force_restart, &migration_guid);
  if (FAILED(hr)) return hr;
  const ServerMigrationParams* params = config_->params();
  // Declared after migration_guid, so it is released first, while the GUID whose address it was
  // given still exists.
  RefPtr<IMAPEmailUploadController> controller;
  hr = IMAPEmailUploadController::CreateInstance(
      source_user_.get(), destination_email_.get(), params->destination_domain.c_str(),
      IMAPMigration::LabelPrefixOf(config_.get()), &migration_guid, &params->email_start_date,
      &params->email_end_date, static_cast<uint32_t>(params->extra_mail_folders), config_.get(), controller.Receive());
  if (FAILED(hr)) return hr;
  return MigrationCommon::GetEmailCount(controller.get(), config_->migration_id(), user_db_.get(), store, count);
}
