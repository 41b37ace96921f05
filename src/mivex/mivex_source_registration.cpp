#include "mivex/mivex_source_registration.h"

#include "mivex/groups_migration.h"
#include "mivex/mivex_config.h"

MigrationSourceFactories ExchangeMigrationSourceFactories() {
  MigrationSourceFactories factories;
  factories.create_config = &MivexConfig::CreateForRegistry;
  factories.run_public_folders = &RunPublicFoldersToGroups;
  return factories;
}

HRESULT RegisterExchangeMigrationSource(MigrationSourceFactories* previous) {
  return MigrationSourceRegistry::Register(kMigrationSourceExchangePst, ExchangeMigrationSourceFactories(), previous);
}
