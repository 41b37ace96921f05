// The diagnostics of a configured run: the source's and the destination's
// validation providers run step by step (connect, validate, disconnect),
// and every connector's and validator's title with its outcome written to
// the trace and the output log. The console run calls DoDiagnostics when
// asked to (Register installs it as the driver's diagnostics step); the
// wizard drives the steps itself.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "utilities/validation/validation_provider.h"

class ServerMigrationConfig;

enum ValidationStep : int32_t {
  kValidationStepConnect = 0,
  kValidationStepValidate = 1,
  kValidationStepDisconnect = 2,
};

class MigrationDiagnostics {
 public:
  // The source provider from the factory of the run's slot (the IMAP slot
  // unless exchange; none for a PST-only run) and the destination provider.
  // A provider that cannot be created stays null; S_FALSE when the
  // destination provider is missing, else S_OK.
  static HRESULT CreateValidationProviders(ServerMigrationConfig* config, bool exchange, bool pst_only,
                                           IValidationProvider** source, IValidationProvider** destination);
  // Step 0 connects and logs the connectors, step 1 validates and logs the
  // validators, step 2 disconnects; the step's code. S_FALSE without a
  // provider; S_OK for any other step.
  static HRESULT RunValidationStep(IValidationProvider* provider, int32_t step);
  // Every title with the outcome at the same index ("" when there is none):
  // traced "%s -- %s" and sent as output message 76.
  static HRESULT LogValidationErrors(IValidationProvider* provider, bool connectors);
  // The provider's Init, then the source provider and the destination
  // provider with error logging on, each run by RunProvider. A failure on
  // the source side (its Init, which also leaves out the source's own
  // checks, or a step) does not stop the destination's checks: every listed
  // destination is checked whatever the source's state. The first failure,
  // or S_OK.
  static HRESULT DoDiagnostics(ServerMigrationConfig* config, bool exchange, bool pst_only);
  // Steps 0 and 1 (1 only when 0 succeeded), then step 2 always: the first
  // failing step's code, or the disconnect's. S_FALSE without a provider.
  static HRESULT RunProvider(IValidationProvider* provider);

  // Installs DoDiagnostics as the console run's diagnostics step.
  static void Register();
};
