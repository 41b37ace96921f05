/*
 * Assembles the Exchange diagnostics of a run into one provider. The configuration is checked
 * first, then every connector and validator is created, and only after that are they handed over
 * one by one. Hand carries the first error through the remaining calls, so a failed step stops
 * further additions while the references still get released. The caller receives the provider only
 * when every part went in.
 */
#include "mivex/exchange_config_validation_provider.h"

#include "migration/engine/migration_params.h"
#include "mivex/exchange_admin_rights_validator.h"
#include "mivex/exchange_server_connector.h"
#include "mivex/exchange_user_configuration_validator.h"
#include "mivex/exchange_user_file_connector.h"
#include "mivex/exchange_user_folders_validator.h"
#include "mivex/mivex_config.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/validation/validation_provider.h"

namespace {

// Moves the reference into the provider's next slot once everything before
// it went in; otherwise (or when the slot refuses it) releases it.
template <typename Base, typename Item>
HRESULT Hand(HRESULT so_far, BaseValidationProvider* provider, HRESULT (BaseValidationProvider::*add)(Base**),
             RefPtr<Item>* item) {
  // Detach empties the RefPtr, so this pointer now carries the reference. The separate variable
  // also converts to the base type, since the add method wants the address of a Base pointer.
  Base* raw = item->Detach();
  if (SUCCEEDED(so_far)) so_far = (provider->*add)(&raw);
  // The slot sets the pointer to null when it takes the reference. If it is still set, the add was
  // skipped or refused, and the reference must be given up here or it would leak.
  if (raw != nullptr) raw->Release();
  return so_far;
}

}  // namespace

HRESULT ExchangeConfigValidationProvider::CreateInstance(ServerMigrationConfig* config, IValidationProvider** out) {
  FRAME_BEGIN("ExchangeConfigValidationProvider::CreateInstance", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  // The cast yields null both for a null configuration and for one of another kind, so the next
  // check covers the two cases together.
  auto* exchange = dynamic_cast<MivexConfig*>(config);
  FRAME_CHECK_ARG(exchange != nullptr && exchange->params() != nullptr && out != nullptr);
  const ServerMigrationParams* run = exchange->params();
  // Either source of users is enough; the run fails only when it has neither a list file nor
  // names.
  if (run->user_list_file.empty() && run->user_names.empty()) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"The run has no user list to validate.");
    FRAME_FAIL_NO_ASSERT(E_UNEXPECTED);
  }
  RefPtr<ExchangeServerConnector> server;
  FRAME_CHECK_HR_NO_ASSERT(ExchangeServerConnector::CreateInstance(exchange, server.Receive()));
  // The user-list file, else the run's user names.
  RefPtr<ExchangeUserFileConnector> user_list;
  {
    IValidationConnector* created = nullptr;
    FRAME_CHECK_HR(ExchangeUserFileConnector::CreateForConfig(exchange, &created));
    // The factory returns the connector through its interface. This cast is unchecked, so
    // CreateForConfig must keep making an ExchangeUserFileConnector.
    user_list.Attach(static_cast<ExchangeUserFileConnector*>(created));
  }
  RefPtr<ExchangeAdminRightsValidator> admin_rights;
  FRAME_CHECK_HR(ExchangeAdminRightsValidator::CreateInstance(admin_rights.Receive()));
  RefPtr<ExchangeUserConfigurationValidator> users;
  FRAME_CHECK_HR(ExchangeUserConfigurationValidator::CreateInstance(users.Receive()));
  RefPtr<BaseValidationProvider> provider;
  FRAME_CHECK_HR(BaseValidationProvider::CreateInstance(provider.Receive()));
  RefPtr<ExchangeUserFoldersValidator> folders;
  // Tests the e-mail bit alone, so other selected types make no difference. When the condition
  // fails, the pointer stays empty and the adding step below passes over it.
  if ((run->data_types & kDataTypeEmail) != 0 && run->source_kind != kSourceKindPstFolder) {
    FRAME_CHECK_HR(ExchangeUserFoldersValidator::CreateInstance(run->excluded_folders, run->data_types,
                                                                run->extra_mail_folders, folders.Receive()));
  }
  BaseValidationProvider* held = provider.get();
  const auto connector = &BaseValidationProvider::AddToConnectors;
  const auto validator = &BaseValidationProvider::AddToValidators;
  // If adding the user list fails, for example, the calls after it add nothing and only release
  // their validators, and that first error is what the check below returns.
  HRESULT added = Hand(S_OK, held, connector, &server);
  added = Hand(added, held, connector, &user_list);
  added = Hand(added, held, validator, &admin_rights);
  added = Hand(added, held, validator, &users);
  if (folders) added = Hand(added, held, validator, &folders);
  FRAME_CHECK_HR(added);
  *out = provider.Detach();
  FRAME_RETURN();
}
