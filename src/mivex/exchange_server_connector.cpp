/*
 * Opens the administrator session of an Exchange run through the provider of the run's
 * configuration and keeps it, with the administrator's store, for the validators. TryInit checks
 * the run's parameters and keeps the configuration; Connect accepts the connector only after that,
 * so the state goes from created to initialised to connected. When the provider cannot be had or
 * initialised, the state stays at initialised and the outcome holds the code with its message.
 */
#include "mivex/exchange_server_connector.h"

#include <new>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi/profile/profile_interfaces.h"
#include "migration_db/migration_diagnostics_messages.h"
#include "migration/engine/migration_params.h"
#include "mivex/mivex_config.h"
#include "mivex/mivex_provider.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

namespace {

bool IsEmpty(const std::u16string& text) { return text.empty(); }

}  // namespace

// The store goes before the session, and both go before the members' own destructors drop the
// reference to the configuration.
ExchangeServerConnector::~ExchangeServerConnector() {
  admin_store_.Release();
  session_.Release();
}

HRESULT ExchangeServerConnector::CreateInstance(MivexConfig* config, ExchangeServerConnector** connector) {
  FRAME_BEGIN("ExchangeServerConnector::CreateInstance", TRACE_CAT_MIGRATION);
  if (connector != nullptr) *connector = nullptr;
  FRAME_CHECK_ARG(connector != nullptr);
  RefPtr<ExchangeServerConnector> created(new (std::nothrow) ExchangeServerConnector());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR_NO_ASSERT(created->TryInit(config));
  *connector = created.Detach();
  FRAME_RETURN();
}

HRESULT ExchangeServerConnector::TryInit(MivexConfig* config) {
  FRAME_BEGIN("ExchangeServerConnector::TryInit", TRACE_CAT_MIGRATION);
  if (current_state() != kConnectorCreated) FRAME_FAIL(E_UNEXPECTED);
  FRAME_CHECK_ARG(config != nullptr && config->params() != nullptr);
  const ServerMigrationParams* run = config->params();
  FRAME_CHECK_ARG(!IsEmpty(run->outlook_profile) || (!IsEmpty(run->source_server) && !IsEmpty(run->source_admin)));
  switch (run->source_kind) {
    case kSourceKindExchangeServer:
      FRAME_CHECK_HR(source_server_.Assign(run->source_server.c_str()));
      FRAME_CHECK_HR(source_admin_.Assign(run->source_admin.c_str()));
      break;
    case kSourceKindOutlookProfile:
      FRAME_CHECK_HR(outlook_profile_.Assign(run->outlook_profile.c_str()));
      break;
    case kSourceKindPstFolder:
      TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"PST Migration source detected!!");
      FRAME_SUCCEEDED(S_FALSE);
      FRAME_RETURN();
    default: {
      char16_t* text = nullptr;
      if (SUCCEEDED(CoTaskMemStrDup(u"Unknown Exchange migration source type!!", &text))) frame_.SetErrorText(text);
      FRAME_FAIL(E_FAIL);
    }
  }
  // Reached by server and profile runs alone, so an initialised connector has a configuration that
  // Connect can use without a null check.
  config_.Assign(config);
  FRAME_CHECK_HR(set_current_state(kConnectorInitialized));
  FRAME_RETURN();
}

HRESULT ExchangeServerConnector::Connect() {
  FRAME_BEGIN("ExchangeServerConnector::Connect", TRACE_CAT_MIGRATION);
  if (current_state() != kConnectorInitialized) FRAME_FAIL_NO_ASSERT(E_UNEXPECTED);
  // A cancelled run takes the same way out as a failing provider, so it too leaves a code and
  // message as its outcome.
  HRESULT hr = IsCancelled() ? E_ABORT : S_OK;
  RefPtr<IMigrationProvider> provider;
  if (SUCCEEDED(hr)) hr = config_->GetProvider(provider.Receive());
  if (SUCCEEDED(hr)) hr = provider->Init(config_.get());
  // The cast of a null pointer gives null, so it needs no check of its own; exchange is
  // dereferenced further down only after the failure branch has returned.
  auto* exchange = dynamic_cast<MivexProvider*>(provider.get());
  if (SUCCEEDED(hr) && (exchange == nullptr || exchange->session() == nullptr)) hr = HR_INVALID_STATE;
  if (FAILED(hr)) {
    SetOutcome(hr, MigrationDiagnosticsMessages::GetErrorMessage(hr));
    FRAME_FAIL_NO_ASSERT(hr);
  }
  session_.Assign(exchange->session());
  admin_store_.Assign(exchange->admin_store());
  SetOutcome(S_OK, nullptr);
  FRAME_CHECK_HR(set_current_state(kConnectorConnected));
  FRAME_RETURN();
}

HRESULT ExchangeServerConnector::Disconnect() { return set_current_state(kConnectorCreated); }
