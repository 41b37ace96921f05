// The destination side of a run's diagnostics: a validation provider with
// the cloud service-account connector, the user-list connector of the run's
// source, the access checks of the first destination user and the account
// checks of the destination users, in that order.
#pragma once

#include "migration/engine/migration_source_registry.h"
#include "platform/hresult.h"
#include "utilities/validation/validation_provider.h"

class ServerMigrationConfig;

class VCalvaneConfigValidationProvider {
 public:
  // The provider over the run's parameters; the user-list connector comes
  // from the factory the source's slot registered. A failure returns its
  // code with nothing handed out.
  static HRESULT CreateInstance(ServerMigrationConfig* config, MigrationSourceSlot source_slot,
                                IValidationProvider** out);
};
