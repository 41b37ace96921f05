// The Exchange side of a run's diagnostics: the server and user-list
// connectors with the administrator-rights, user-configuration and (for
// runs that move e-mail) user-folders validators.
#pragma once

#include "platform/hresult.h"

class IValidationProvider;
class ServerMigrationConfig;

class ExchangeConfigValidationProvider {
 public:
  // The provider with the server connector, then the user-list connector;
  // the administrator-rights and the user-configuration validators; and,
  // when e-mail is selected and the run is not a PST run, the user-folders
  // validator. E_INVALIDARG unless the configuration is an Exchange one;
  // E_UNEXPECTED when the run has no user-list file. A failure releases
  // what was made and is returned. The source registry's factory.
  static HRESULT CreateInstance(ServerMigrationConfig* config, IValidationProvider** out);
};
