/*
 * Bundles the three creation functions of the IMAP source and registers them under
 * kMigrationSourceImap. Only function addresses are stored, so a configuration, connector or
 * validation provider comes into being when its factory is called, not at registration.
 */
#include "imap_migration/imap_source_registration.h"

#include "imap_migration/imap_migration_config.h"
#include "imap_migration/imap_user_file_connector.h"
#include "imap_migration/imap_validation.h"

MigrationSourceFactories ImapMigrationSourceFactories() {
  MigrationSourceFactories factories;
  factories.create_config = &IMAPMigrationConfig::CreateForRegistry;
  factories.create_user_file_connector = &ImapUserFileConnector::CreateForRegistry;
  factories.create_validation_provider = &ImapConfigValidationProvider::CreateInstance;
  return factories;
}

HRESULT RegisterImapMigrationSource(MigrationSourceFactories* previous) {
  return MigrationSourceRegistry::Register(kMigrationSourceImap, ImapMigrationSourceFactories(), previous);
}
