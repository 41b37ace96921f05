// The Exchange server connector: proves before a migration that the run's
// administrator session can be opened, by initialising the run's provider,
// and lends the validators that session and the administrator's store.
#pragma once

#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"
#include "utilities/validation/base_connector.h"

class IMAPISession;
class IMsgStore;
class MivexConfig;

class ExchangeServerConnector : public BaseConnector {
 public:
  // Created and TryInit over the configuration; a PST run's S_FALSE is
  // handed on with the connector left uninitialised.
  static HRESULT CreateInstance(MivexConfig* config, ExchangeServerConnector** connector);
  // E_UNEXPECTED unless just created; E_INVALIDARG unless
  // the run names an Outlook profile, or a source server and administrator.
  // A server run keeps the server and administrator, a profile run the
  // profile name (both end initialised); a PST run answers S_FALSE and stays
  // created; any other kind is E_FAIL.
  HRESULT TryInit(MivexConfig* config);

  const char16_t* GetTitle() override { return u"Connecting to Exchange server"; }
  int32_t GetConnectorType() override { return kConnectorExchangeServer; }
  // E_UNEXPECTED unless initialised; E_ABORT when cancelled; else the
  // provider's Init (which opens the administrator session) and counted
  // copies of its session and store; connected on success.
  HRESULT Connect() override;
  HRESULT Disconnect() override;

  // Borrowed; null until connected.
  IMAPISession* session() const { return session_.get(); }
  IMsgStore* admin_store() const { return admin_store_.get(); }

 private:
  ExchangeServerConnector() = default;
  ~ExchangeServerConnector() override;

  CoTaskMemStringW outlook_profile_;
  CoTaskMemStringW source_server_;
  CoTaskMemStringW source_admin_;
  RefPtr<IMAPISession> session_;
  RefPtr<IMsgStore> admin_store_;
  RefPtr<MivexConfig> config_;
};
