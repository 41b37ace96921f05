// Which configuration a run gets: one slot per kind of source, each holding
// the factory of the source's run configuration, the factory of its
// user-list file connector (which the diagnostics read the user list
// through) and the factory of its validation provider (the source side of
// the diagnostics). The sources fill their slot at start-up; tests fill a slot with
// the test source.
#pragma once

#include "platform/hresult.h"

class IValidationConnector;
class IValidationProvider;
class ServerMigrationConfig;
class ServerMigrationParams;

enum MigrationSourceSlot : int {
  kMigrationSourceExchangePst = 0,
  kMigrationSourceImap = 1,
  kMigrationSourceSlotCount = 2,
};

// Creates the source's configuration over the parameters (its provider set,
// the parameters checked by InitServerMigrationConfig).
using MigrationConfigFactory = HRESULT (*)(ServerMigrationParams* params, ServerMigrationConfig** config);
// Creates the connector that reads the user-list file of the configuration.
using UserFileConnectorFactory = HRESULT (*)(ServerMigrationConfig* config, IValidationConnector** connector);
// Creates the validation provider that checks the configuration's source.
using ValidationProviderFactory = HRESULT (*)(ServerMigrationConfig* config, IValidationProvider** provider);
// Migrates the public folders of the configuration's source into groups
// (the Exchange source only).
using PublicFoldersRunner = HRESULT (*)(ServerMigrationConfig* config);

struct MigrationSourceFactories {
  MigrationConfigFactory create_config = nullptr;
  UserFileConnectorFactory create_user_file_connector = nullptr;
  PublicFoldersRunner run_public_folders = nullptr;
  // Null when the source has no diagnostics of its own.
  ValidationProviderFactory create_validation_provider = nullptr;
};

class MigrationSourceRegistry {
 public:
  // Fills the slot (replacing what it held) and hands out what it held
  // before, when asked. E_INVALIDARG for a slot outside the list.
  static HRESULT Register(MigrationSourceSlot slot, const MigrationSourceFactories& factories,
                          MigrationSourceFactories* previous = nullptr);
  // What the slot holds; E_INVALIDARG for a slot outside the list.
  static HRESULT Get(MigrationSourceSlot slot, MigrationSourceFactories* factories);

  // The configuration of the slot's source. A slot without a configuration
  // factory traces why and answers E_NOTIMPL.
  static HRESULT CreateConfig(MigrationSourceSlot slot, ServerMigrationParams* params, ServerMigrationConfig** config);
  // The user-file connector of the slot's source; E_NOTIMPL (traced) without
  // a connector factory.
  static HRESULT CreateUserFileConnector(MigrationSourceSlot slot, ServerMigrationConfig* config,
                                         IValidationConnector** connector);
};
