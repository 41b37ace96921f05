/*
 * Prepares and runs the mail migration of one IMAP user. OneTimeConfigForUser belongs before the
 * run, as it can delete the user's database of migrated messages. MigrateIMAPUser then builds a
 * chain in which later objects need earlier ones: notifier, mail client, upload controller, the
 * store taken from that controller, and the listeners. MigrationCommon::MigrateEmail drives the
 * upload with them. The methods are static and keep no state between calls; what they share comes
 * in through the configuration and its parameters.
 */
#include <memory>
#include <string>

#include "imap_migration/imap_email_upload_controller.h"
#include "imap_migration/imap_migration.h"
#include "imap_migration/imap_migration_adapters.h"
#include "imap_migration/imap_migration_config.h"
#include "imap_migration/imap_migration_db.h"
#include "migration/email/migration_email_upload_listener.h"
#include "migration/engine/migration_common.h"
#include "migration/engine/migration_db_listener.h"
#include "migration/engine/migration_event_notifier.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/migration_store_status.h"
#include "migration/engine/server_migration_task.h"
#include "platform/code_page.h"
#include "platform/guid.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"
#include "vorlix/mail/letro_api_connection.h"
#include "vorlix/transport/vdata_login.h"

// The pointer is borrowed from the configuration's parameters, so it is valid only while they live
// unchanged. With the switch on, "Old" gives "Old"; an empty prefix or the switch off gives null.
const char16_t* IMAPMigration::LabelPrefixOf(IMAPMigrationConfig* config) {
  if (config == nullptr || config->params() == nullptr) return nullptr;
  const ServerMigrationParams* params = config->params();
  return params->label_prefix && !params->custom_label_prefix.empty() ? params->custom_label_prefix.c_str()
                                                                      : nullptr;
}

HRESULT IMAPMigration::OneTimeConfigForUser(const char16_t* source_user, bool force_restart, GUID* migration_guid) {
  FRAME_BEGIN("IMAPMigration::OneTimeConfigForUser", TRACE_CAT_MIGRATION);
  if (migration_guid != nullptr) *migration_guid = GUID{};
  FRAME_CHECK_ARG(!IsEmpty(source_user) && migration_guid != nullptr);
  // Without a forced restart the database is left alone, so the record of messages already
  // migrated survives into this run.
  if (!force_restart) FRAME_RETURN();
  CoTaskMemStringW folder;
  FRAME_CHECK_HR(IMAPMigrationDB::GetDbPath(folder.Receive()));
  const std::string user = Utf16ToUtf8(source_user);
  const std::string folder_text = Utf16ToUtf8(folder.get());
  // The result is kept so that the trace shows it whether the deletion worked or not, and so that
  // S_FALSE is not flattened to S_OK.
  const HRESULT deleted = IMAPMigrationDB::DeleteDb(user.c_str(), folder_text.c_str());
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Force restart: the IMAP database of %s deleted (0x%08x).", source_user, deleted);
  FRAME_SUCCEEDED(deleted);
  FRAME_RETURN();
}

HRESULT IMAPMigration::MigrateIMAPUser(const char16_t* source_user, const char16_t* destination_user,
                                       const char16_t* label_prefix, const GUID* migration_guid, VorlixLogin* login,
                                       const char16_t* destination_email, IMAPMigrationConfig* config,
                                       MigrationStoreStatus* store_status, IMigrationUserDb* user_db,
                                       ServerMigrationTask* task) {
  FRAME_BEGIN("IMAPMigration::MigrateIMAPUser", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(!IsEmpty(source_user) && !IsEmpty(destination_user) && !IsEmpty(destination_email));
  FRAME_CHECK_ARG(migration_guid != nullptr && login != nullptr && config != nullptr && config->params() != nullptr &&
                  store_status != nullptr && task != nullptr);
  const ServerMigrationParams* params = config->params();
  RefPtr<EventNotifier> notifier;
  FRAME_CHECK_HR(config->GetMigrationEventNotifier(notifier.Receive()));
  // The call above can succeed and still give no notifier, so the pointer is tested separately.
  if (!notifier) FRAME_FAIL_NO_ASSERT(HR_INVALID_STATE);

  CoTaskMemStringW user_agent;
  FRAME_CHECK_HR(user_agent.Format(u"VorlixIMAPMigration-%s/1.0.0.0", params->imap_server_type.c_str()));
  LetroApiConnection* client = nullptr;
  FRAME_CHECK_HR(LetroApiConnection::CreateInstance(login, destination_email, user_agent.get(),
                                                    params->archive_destination, params->log_secure_data, &client));
  // The client goes to the upload, or is deleted here.
  std::unique_ptr<LetroApiConnection> owned_client(client);
  RefPtr<IMAPEmailUploadController> controller;
  // This step connects to the IMAP server and lists the folders, so it can fail in ordinary use;
  // the failure is returned without an assert.
  FRAME_CHECK_HR_NO_ASSERT(IMAPEmailUploadController::CreateInstance(
      source_user, destination_email, params->destination_domain.c_str(), label_prefix, migration_guid,
      &params->email_start_date, &params->email_end_date, static_cast<uint32_t>(params->extra_mail_folders), config,
      controller.Receive()));
  RefPtr<IMAPMigrationSupport> support;
  FRAME_CHECK_HR(IMAPMigrationSupport::CreateInstance(support.Receive()));
  RefPtr<IMigrationStore> store;
  // The listener gets the controller's own store, so no second connection is opened for it. That
  // is why the controller has to exist first.
  FRAME_CHECK_HR(controller->GetStore(store.Receive()));
  RefPtr<MigrationDbListener> db_listener;
  FRAME_CHECK_HR(MigrationDbListener::CreateInstance(config->migration_id(), store_status->store_name(), store.get(),
                                                     user_db, db_listener.Receive()));
  RefPtr<MigrationEmailUploadListener> listener;
  FRAME_CHECK_HR(MigrationEmailUploadListener::CreateInstance(migration_guid, store_status, notifier.get(), config,
                                                              support.get(), db_listener.get(), listener.Receive()));
  // Tested only after the setup, so a run without e-mail still connects and returns any setup
  // failure. The client is not handed over on this path and is deleted when owned_client goes out
  // of scope.
  if ((params->data_types & kDataTypeEmail) == 0) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"E-mail is not selected: nothing is uploaded for %s.", source_user);
    FRAME_RETURN();
  }
  // release() gives up ownership in the call itself, so the client must not be used or deleted
  // here afterwards. The controller and listener are only lent; the references held here keep them
  // alive until the upload returns.
  const HRESULT result = MigrationCommon::MigrateEmail(task, params->retry_count, controller.get(), listener.get(),
                                                       owned_client.release());
  if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
  FRAME_SUCCEEDED(result);
  FRAME_RETURN();
}
