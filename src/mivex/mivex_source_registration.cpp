/*
 * Connects the Exchange and PST source to the migration engine by collecting its factory functions
 * and putting them in the registry's slot for this source. The engine can then create the source's
 * parts through these pointers.
 */
#include "mivex/mivex_source_registration.h"

#include "mivex/mapi_migration/email/mapi_email_step.h"
#include "mivex/exchange_config_validation_provider.h"
#include "mivex/exchange_user_file_connector.h"
#include "mivex/groups_migration.h"
#include "mivex/mivex_config.h"

MigrationSourceFactories ExchangeMigrationSourceFactories() {
  MigrationSourceFactories factories;
  factories.create_config = &MivexConfig::CreateForRegistry;
  factories.create_user_file_connector = &ExchangeUserFileConnector::CreateForConfig;
  factories.create_validation_provider = &ExchangeConfigValidationProvider::CreateInstance;
  factories.run_public_folders = &RunPublicFoldersToGroups;
  return factories;
}

// The result is that of the registry alone; the mail step is registered first, whatever the
// registry then returns.
HRESULT RegisterExchangeMigrationSource(MigrationSourceFactories* previous) {
  // The source's stores migrate their mail through the MAPI mail source.
  RegisterMapiEmailStep();
  return MigrationSourceRegistry::Register(kMigrationSourceExchangePst, ExchangeMigrationSourceFactories(), previous);
}
