/*
 * Assembles the validation provider for the destination side of a run. The run's parameters supply
 * the service account's credentials, the selected data types, the administrator and the domain,
 * from which two connectors and two validators are made. All four are created before the first is
 * added, and the caller receives the provider only after every addition succeeded.
 */
#include "migration/diagnostics/vcalvane_config_validation_provider.h"

#include "migration/diagnostics/vcalvane_oauth_validator.h"
#include "migration/diagnostics/vcalvane_user_configuration_validator.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/server_migration_config.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"
#include "vorlix/auth/vcalvane_oauth_connector.h"

HRESULT VCalvaneConfigValidationProvider::CreateInstance(ServerMigrationConfig* config,
                                                         MigrationSourceSlot source_slot,
                                                         IValidationProvider** out) {
  FRAME_BEGIN("VCalvaneConfigValidationProvider::CreateInstance", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(config != nullptr && config->params() != nullptr && out != nullptr);
  const ServerMigrationParams* params = config->params();
  ServiceAccountCredentials credentials;
  // Both forms of the key are copied without choosing between them.
  // VCalvaneDestinationValidator::CreateLogin chooses later: a non-empty service account e-mail
  // selects the key file, otherwise the JSON path is used.
  credentials.json_key_path = params->service_account_json_path;
  credentials.service_account_email = params->service_account_email;
  credentials.key_path = params->service_account_key_path;
  credentials.key_password = params->service_account_key_password;
  RefPtr<VCalvaneOAuthConnector> service_account;
  FRAME_CHECK_HR_NO_ASSERT(VCalvaneOAuthConnector::CreateInstance(credentials, service_account.Receive()));
  RefPtr<IValidationConnector> user_list;
  FRAME_CHECK_HR_NO_ASSERT(MigrationSourceRegistry::CreateUserFileConnector(source_slot, config, user_list.Receive()));
  // The data types are bit flags, so several can be set at once; each becomes one switch of the
  // access checks.
  const bool email = (params->data_types & kDataTypeEmail) != 0;
  const bool calendar = (params->data_types & kDataTypeCalendar) != 0;
  const bool contacts = (params->data_types & kDataTypeContacts) != 0;
  RefPtr<VCalvaneOAuthValidator> oauth;
  FRAME_CHECK_HR(VCalvaneOAuthValidator::CreateInstance(email, calendar, contacts, params->destination_admin.c_str(),
                                                        params->destination_domain.c_str(),
                                                        params->archive_destination, oauth.Receive()));
  RefPtr<VCalvaneUserConfigurationValidator> users;
  FRAME_CHECK_HR(VCalvaneUserConfigurationValidator::CreateInstance(
      params->destination_admin.c_str(), params->destination_domain.c_str(), users.Receive()));
  RefPtr<BaseValidationProvider> provider;
  FRAME_CHECK_HR(BaseValidationProvider::CreateInstance(provider.Receive()));
  // Each reference goes into the provider or is released, whatever fails.
  HRESULT added = S_OK;
  // Detach hands the references to plain pointers, so from here on no holder releases them and the
  // loops must account for each one.
  IValidationConnector* connectors[] = {service_account.Detach(), user_list.Detach()};
  for (IValidationConnector*& connector : connectors) {
    // The address of the pointer is passed so that a reference taken over leaves null behind.
    // After a failure the remaining additions are skipped, and whatever is still non-null is
    // released on the next line.
    if (SUCCEEDED(added)) added = provider->AddToConnectors(&connector);
    if (connector != nullptr) connector->Release();
  }
  IValidator* validators[] = {oauth.Detach(), users.Detach()};
  for (IValidator*& validator : validators) {
    // The same result variable carries over from the connectors: if a connector could not be
    // added, neither validator is added and both are just released.
    if (SUCCEEDED(added)) added = provider->AddToValidators(&validator);
    if (validator != nullptr) validator->Release();
  }
  // Tested only after both loops, because returning earlier would leak the references not yet
  // handled.
  FRAME_CHECK_HR(added);
  *out = provider.Detach();
  FRAME_RETURN();
}
