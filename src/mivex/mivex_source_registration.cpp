#include "mivex/mivex_source_registration.h"

#include "mivex/mivex_config.h"

MigrationSourceFactories ExchangeMigrationSourceFactories() {
  MigrationSourceFactories factories;
  factories.create_config = &MivexConfig::CreateForRegistry;
  return factories;
}

HRESULT RegisterExchangeMigrationSource(MigrationSourceFactories* previous) {
  return MigrationSourceRegistry::Register(kMigrationSourceExchangePst, ExchangeMigrationSourceFactories(), previous);
}
