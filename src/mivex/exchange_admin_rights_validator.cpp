/*
 * Tests administrator access by trying it on one mailbox: the user list gives the first user, the
 * server connector gives the session and the admin store, and opening the mailbox decides the
 * result. Both connectors must be present before Validate runs.
 */
#include "mivex/exchange_admin_rights_validator.h"

#include <new>

#include "mapi/objects/mapi_interfaces.h"
#include "mivex/exchange_server_connector.h"
#include "mivex/exchange_user_file_connector.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

HRESULT ExchangeAdminRightsValidator::CreateInstance(ExchangeAdminRightsValidator** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = new (std::nothrow) ExchangeAdminRightsValidator();
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT ExchangeAdminRightsValidator::Validate(bool /*error_logging*/) {
  FRAME_BEGIN("ExchangeAdminRightsValidator::Validate", TRACE_CAT_MIGRATION);
  if (IsCancelled()) FRAME_FAIL_NO_ASSERT(FailWith(E_ABORT));
  if (user_list() == nullptr || server() == nullptr) FRAME_FAIL_NO_ASSERT(FailWith(HR_INVALID_STATE));
  const char16_t* first_user = nullptr;
  HRESULT hr = user_list()->GetFirstExchangeUser(&first_user);
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(FailWith(hr));
  // Tested after the user list, so a list without a first user is reported as such even when there
  // is no session.
  if (server()->session() == nullptr) FRAME_FAIL_NO_ASSERT(FailWith(HR_INVALID_STATE));
  RefPtr<IMsgStore> mailbox;
  hr = OpenMailbox(first_user, server()->session(), server()->admin_store(), mailbox.Receive());
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(FailWith(hr));
  SetOutcome(S_OK, nullptr);
  FRAME_RETURN();
}
