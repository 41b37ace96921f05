/*
 * Gives the Exchange validators their shared footing: it keeps the connectors they draw on, starts
 * a run and opens one user's mailbox. AttachConnector has to receive both the server and the
 * user-list connector, and the server has to be connected, before StartRun succeeds; the session,
 * store and user list it then lends belong to those connectors.
 */
#include "mivex/exchange_validator_base.h"

#include "mapi/profile/profile_interfaces.h"
#include "migration_db/migration_diagnostics_messages.h"
#include "mivex/exchange_server_connector.h"
#include "mivex/exchange_user_file_connector.h"
#include "mivex/mivex.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

ExchangeValidatorBase::ExchangeValidatorBase() = default;

ExchangeValidatorBase::~ExchangeValidatorBase() {
  user_list_.Release();
  server_.Release();
}

HRESULT ExchangeValidatorBase::AttachConnector(IValidationConnector* connector) {
  if (connector == nullptr) return E_INVALIDARG;
  switch (connector->GetConnectorType()) {
    case kConnectorExchangeServer: {
      auto* server = dynamic_cast<ExchangeServerConnector*>(connector);
      // The type number alone does not prove the class, so a connector of another class that
      // reports this number is turned down.
      if (server == nullptr) return E_INVALIDARG;
      server_.Assign(server);
      break;
    }
    case kConnectorUserListFile: {
      auto* user_list = dynamic_cast<ExchangeUserFileConnector*>(connector);
      if (user_list == nullptr) return E_INVALIDARG;
      user_list_.Assign(user_list);
      break;
    }
    // Connectors of other types are passed over with success, so a caller may offer those as well.
    default:
      break;
  }
  return S_OK;
}

HRESULT ExchangeValidatorBase::StartRun(IMAPISession** session, IMsgStore** admin_store,
                                        const std::vector<std::u16string>** users) {
  if (session == nullptr || admin_store == nullptr || users == nullptr) return E_INVALIDARG;
  *session = nullptr;
  *admin_store = nullptr;
  *users = nullptr;
  // A run reports its own users only: nothing of an earlier run stays.
  outcome_text().Free();
  // A server connector that has not connected has a null session and is treated like a missing
  // one.
  if (!server_ || !user_list_ || server_->session() == nullptr) return FailWith(HR_INVALID_STATE);
  const HRESULT hr = user_list_->GetExchangeUsers(users);
  if (FAILED(hr)) return FailWith(hr);
  *session = server_->session();
  *admin_store = server_->admin_store();
  return S_OK;
}

HRESULT ExchangeValidatorBase::OpenMailbox(const char16_t* user, IMAPISession* session, IMsgStore* admin_store,
                                           IMsgStore** mailbox) {
  FRAME_BEGIN("ExchangeValidatorBase::OpenMailbox", TRACE_CAT_MIGRATION);
  GUID migration_guid{};
  const HRESULT hr = Mivex::OneTimeConfigForUser(user, session, admin_store, false, mailbox, &migration_guid);
  // The failure is only logged and returned, which leaves the outcome text to the caller, who may
  // go on with the next user.
  if (FAILED(hr)) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"The mailbox of %s did not open: 0x%08x", user, hr);
    FRAME_FAIL_NO_ASSERT(hr);
  }
  FRAME_RETURN();
}

HRESULT ExchangeValidatorBase::FailWith(HRESULT hr) {
  SetOutcome(hr, MigrationDiagnosticsMessages::GetErrorMessage(hr));
  return hr;
}
