/*
 * Creates the connector and runs its one reachability test. A new object is filled by Init, which
 * copies the credentials and builds the probe URL, and then waits for Connect to send the request.
 * The connector state gates these steps: Init accepts only the created state, Connect only the
 * initialised one, and each success moves it on. The credentials play no part in the probe.
 */
#include "vorlix/auth/vcalvane_oauth_connector.h"

#include <openssl/crypto.h>

#include <new>

#include "migration_db/migration_diagnostics_messages.h"
#include "platform/memory_stream.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"
#include "vorlix/http/http_client.h"
#include "vorlix/http/http_verbs.h"
#include "vorlix/transport/service_url.h"

ServiceAccountCredentials::~ServiceAccountCredentials() {
  // OPENSSL_cleanse is used because a plain memset before the memory is freed may be optimised
  // away. It counts bytes, not characters: a password of 8 characters needs 16. Each copy of the
  // struct wipes its own password.
  if (!key_password.empty()) OPENSSL_cleanse(key_password.data(), key_password.size() * sizeof(char16_t));
}

HRESULT VCalvaneOAuthConnector::CreateInstance(const ServiceAccountCredentials& credentials,
                                               VCalvaneOAuthConnector** out) {
  FRAME_BEGIN("VCalvaneOAuthConnector::CreateInstance", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(out != nullptr);
  *out = nullptr;
  // Until Detach the RefPtr owns the object, so a failing Init releases it.
  RefPtr<VCalvaneOAuthConnector> connector(new (std::nothrow) VCalvaneOAuthConnector());
  if (!connector) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(connector->Init(credentials));
  *out = connector.Detach();
  FRAME_RETURN();
}

HRESULT VCalvaneOAuthConnector::Init(const ServiceAccountCredentials& credentials) {
  FRAME_BEGIN("VCalvaneOAuthConnector::Init", TRACE_CAT_MIGRATION);
  if (current_state() != kConnectorCreated) FRAME_FAIL(HR_INVALID_STATE);
  credentials_.json_key_path = credentials.json_key_path;
  credentials_.service_account_email = credentials.service_account_email;
  credentials_.key_path = credentials.key_path;
  credentials_.key_password = credentials.key_password;
  FRAME_CHECK_HR(ServiceUrl::BuildApiUrl(kProbePath, &probe_url_));
  // Last, so that a failed URL build leaves the state at created.
  FRAME_CHECK_HR(set_current_state(kConnectorInitialized));
  FRAME_RETURN();
}

HRESULT VCalvaneOAuthConnector::Connect() {
  FRAME_BEGIN("VCalvaneOAuthConnector::Connect", TRACE_CAT_MIGRATION);
  if (current_state() != kConnectorInitialized) FRAME_FAIL_NO_ASSERT(HR_INVALID_STATE);
  if (IsCancelled()) {
    // A cancelled run stops before the probe is sent, and the outcome is recorded as well as
    // returned.
    SetOutcome(E_ABORT, MigrationDiagnosticsMessages::GetErrorMessage(E_ABORT));
    FRAME_FAIL_NO_ASSERT(E_ABORT);
  }
  WinHttp http(0);
  uint32_t status = 0;
  CoTaskMemStringW headers;
  RefPtr<MemoryStream> body;
  const HRESULT hr = http.ExecuteHttpRequestIStreamResponse(probe_url_.c_str(), kHttpVerbGet, nullptr, nullptr, false,
                                                            false, nullptr, &status, headers.Receive(),
                                                            body.Receive(), nullptr);
  if (FAILED(hr)) {
    SetOutcome(hr, MigrationDiagnosticsMessages::GetErrorMessage(hr));
    FRAME_FAIL_NO_ASSERT(hr);
  }
  TRACE_FRAME(TRACE_LEVEL_INFO, u"The service answered the probe with HTTP %u.", status);
  SetOutcome(S_OK, nullptr);
  FRAME_CHECK_HR(set_current_state(kConnectorConnected));
  FRAME_RETURN();
}

HRESULT VCalvaneOAuthConnector::Disconnect() { return set_current_state(kConnectorCreated); }
