#include "mivex/mivex_source_registration.h"

#include "migration/mapi_migration/email/mapi_email_step.h"
#include "mivex/groups_migration.h"
#include "mivex/mivex_config.h"

MigrationSourceFactories ExchangeMigrationSourceFactories() {
  MigrationSourceFactories factories;
  factories.create_config = &MivexConfig::CreateForRegistry;
  factories.run_public_folders = &RunPublicFoldersToGroups;
  return factories;
}

HRESULT RegisterExchangeMigrationSource(MigrationSourceFactories* previous) {
  // The source's stores migrate their mail through the MAPI mail source.
  RegisterMapiEmailStep();
  return MigrationSourceRegistry::Register(kMigrationSourceExchangePst, ExchangeMigrationSourceFactories(), previous);
}
