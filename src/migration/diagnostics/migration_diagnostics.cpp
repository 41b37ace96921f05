/*
 * Runs the source's and the destination's validation providers and reports what they found.
 * DoDiagnostics opens the migration source, has both providers created, and hands each to
 * RunProvider, which connects, validates and disconnects through RunValidationStep. The first two
 * steps write their titles and outcomes through LogValidationErrors. The class keeps no state of
 * its own: a missing provider is a null pointer that passes through as S_FALSE, and the two sides
 * meet only in the final result code.
 */
#include "migration/diagnostics/migration_diagnostics.h"

#include "migration/diagnostics/vcalvane_config_validation_provider.h"
#include "migration/engine/migration_main.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/migration_provider_i.h"
#include "migration/engine/migration_source_registry.h"
#include "migration/engine/server_migration_config.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/printable_text.h"
#include "utilities/core/tracer.h"

namespace {

// The source provider of the slot's factory; S_FALSE (none) when the slot
// has no factory.
HRESULT CreateSourceProvider(ServerMigrationConfig* config, MigrationSourceSlot slot, IValidationProvider** source) {
  MigrationSourceFactories factories;
  HRESULT hr = MigrationSourceRegistry::Get(slot, &factories);
  if (FAILED(hr)) return hr;
  // S_FALSE counts as a success, so a caller that tells "no factory" from "created" has to compare
  // with it before it tests FAILED.
  if (factories.create_validation_provider == nullptr) return S_FALSE;
  return factories.create_validation_provider(config, source);
}

}  // namespace

HRESULT MigrationDiagnostics::CreateValidationProviders(ServerMigrationConfig* config, bool exchange, bool pst_only,
                                                        IValidationProvider** source,
                                                        IValidationProvider** destination) {
  FRAME_BEGIN("MigrationDiagnostics::CreateValidationProviders", TRACE_CAT_MIGRATION);
  // Both outputs are cleared before the arguments are checked, so even a rejected call leaves null
  // in whichever pointer was given.
  if (source != nullptr) *source = nullptr;
  if (destination != nullptr) *destination = nullptr;
  FRAME_CHECK_ARG(config != nullptr && source != nullptr && destination != nullptr);
  const MigrationSourceSlot slot = exchange ? kMigrationSourceExchangePst : kMigrationSourceImap;
  // Only an Exchange run limited to PST files skips the source provider. The slot is still needed
  // below, where it selects the user-list connector of the destination's provider.
  if (!(exchange && pst_only)) {
    const HRESULT hr = CreateSourceProvider(config, slot, source);
    if (hr == S_FALSE) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"The source has no diagnostics of its own.");
    } else if (FAILED(hr)) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"The source's validation provider was not created: 0x%08x", hr);
    }
  }
  // Reached whatever happened to the source: its failure is traced above but changes neither this
  // call nor the result.
  const HRESULT hr = VCalvaneConfigValidationProvider::CreateInstance(config, slot, destination);
  if (FAILED(hr)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"The destination's validation provider was not created: 0x%08x", hr);
    // S_FALSE passes a FAILED test, so the source provider can still be used; the caller has to
    // expect a null destination.
    FRAME_SUCCEEDED(S_FALSE);
  }
  FRAME_RETURN();
}

HRESULT MigrationDiagnostics::RunValidationStep(IValidationProvider* provider, int32_t step) {
  if (provider == nullptr) return S_FALSE;
  HRESULT hr = S_OK;
  switch (step) {
    case kValidationStepConnect:
      hr = provider->InitiateConnections();
      // The outcomes are logged even when connecting failed, since they are what tells the user
      // the reason. The result of the logging is dropped so that the step returns the provider's
      // own code.
      LogValidationErrors(provider, true);
      return hr;
    case kValidationStepValidate:
      hr = provider->ExecuteValidations();
      LogValidationErrors(provider, false);
      return hr;
    case kValidationStepDisconnect:
      return provider->Uninitialize();
    default:
      return S_OK;
  }
}

HRESULT MigrationDiagnostics::LogValidationErrors(IValidationProvider* provider, bool connectors) {
  FRAME_BEGIN("MigrationDiagnostics::LogValidationErrors", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(provider != nullptr);
  const ValidationTextList* titles = nullptr;
  const ValidationTextList* outcomes = nullptr;
  if (connectors) {
    FRAME_CHECK_HR(provider->GetConnectorDescriptions(&titles));
    FRAME_CHECK_HR(provider->GetConnectorErrorDescriptions(&outcomes));
  } else {
    FRAME_CHECK_HR(provider->GetValidatorDescriptions(&titles));
    FRAME_CHECK_HR(provider->GetValidatorErrorDescriptions(&outcomes));
  }
  if (titles == nullptr || outcomes == nullptr) FRAME_FAIL(E_UNEXPECTED);
  for (unsigned i = 0; i < titles->GetCount(); ++i) {
    const char16_t* title = (*titles)[i] != nullptr ? (*titles)[i] : u"";
    // The outcome list may be shorter than the title list or hold null entries. With three titles
    // and two outcomes, the third title is written with an empty outcome instead of reading past
    // the end.
    const char16_t* outcome = i < outcomes->GetCount() && (*outcomes)[i] != nullptr ? (*outcomes)[i] : u"";
    TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"%s -- %s", title, outcome);
    // One line per user: each escaped on its own, so a name cannot break its
    // line while the outcome keeps its own line ends.
    NotifyGlobalOutputWriter(76, MakePrintableEachLine(title).c_str(), MakePrintableEachLine(outcome).c_str());
  }
  FRAME_RETURN();
}

HRESULT MigrationDiagnostics::DoDiagnostics(ServerMigrationConfig* config, bool exchange, bool pst_only) {
  FRAME_BEGIN("MigrationDiagnostics::DoDiagnostics", TRACE_CAT_MIGRATION);
  TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"****Initiating diagnostics:****");
  // A null config skips the whole block, yet the closing trace line is still written before the
  // failure is returned.
  HRESULT hr = config != nullptr ? S_OK : E_INVALIDARG;
  RefPtr<IMigrationProvider> migration_provider;
  if (SUCCEEDED(hr)) hr = config->GetProvider(migration_provider.Receive());
  if (SUCCEEDED(hr)) {
    // A source that cannot be opened has nothing for its own checks to
    // work on; the destinations are still checked.
    const HRESULT source_ready = migration_provider->Init(config);
    if (FAILED(source_ready)) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"The source could not be opened: 0x%08x", source_ready);
      // Kept as the overall result while the destination still runs; the loop below replaces hr
      // only while it is a success.
      hr = source_ready;
    }
    RefPtr<IValidationProvider> providers[2];
    // The return value is not needed: a provider that could not be created is null here, and the
    // loops below handle null.
    CreateValidationProviders(config, exchange, pst_only, providers[0].Receive(), providers[1].Receive());
    // Dropping the reference leaves a null entry, which RunProvider answers with S_FALSE, so the
    // source's checks are skipped without a special case in the loops.
    if (FAILED(source_ready)) providers[0].Release();
    for (RefPtr<IValidationProvider>& provider : providers) {
      if (provider) provider->SetErrorLogging(true);
    }
    for (RefPtr<IValidationProvider>& provider : providers) {
      const HRESULT checked = RunProvider(provider.get());
      // The first failure wins. A missing source gives S_FALSE, which is a success, so a later
      // failure of the destination still becomes the result.
      if (SUCCEEDED(hr)) hr = checked;
    }
  }
  TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"****Completing diagnostics:****");
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
  FRAME_RETURN();
}

HRESULT MigrationDiagnostics::RunProvider(IValidationProvider* provider) {
  if (provider == nullptr) return S_FALSE;
  HRESULT hr = RunValidationStep(provider, kValidationStepConnect);
  // Validators need their connections: a failed connect skips them.
  if (SUCCEEDED(hr)) hr = RunValidationStep(provider, kValidationStepValidate);
  // Disconnecting also follows a failed connect, as some connections may have been opened before
  // the failure. Its own code is returned only when the earlier steps succeeded, so it cannot hide
  // their failure.
  const HRESULT closed = RunValidationStep(provider, kValidationStepDisconnect);
  return FAILED(hr) ? hr : closed;
}

void MigrationDiagnostics::Register() { MigrationMain::SetDiagnosticsStep(&MigrationDiagnostics::DoDiagnostics); }
