/*
 * Checks the IMAP side of a run by trying logins, and builds the provider that carries the parts
 * for it. ImapServerConnector only stores settings and the administrator's credentials.
 * ImapUserConfigurationValidator gets its connectors through AttachConnector and takes both the
 * users and the configuration from the user-list connector, which must have read its file by then.
 * For each login it puts the credentials into that shared configuration before TryLogin connects
 * with it. Failed logins are gathered in the validator's outcome text.
 */
#include "imap_migration/imap_validation.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "imap_migration/imap_migration_config.h"
#include "imap_migration/imap_store_wrapper.h"
#include "imap_migration/imap_user_file_connector.h"
#include "migration_db/migration_diagnostics_messages.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/user_validation_tally.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "utilities/validation/validation_provider.h"
#include "vorlix/auth/vcalvane_oauth_connector.h"

ImapServerConnector::~ImapServerConnector() {
  administrator_password_.Wipe();
  administrator_id_.Free();
  server_.Free();
}

HRESULT ImapServerConnector::CreateInstance(const char16_t* server, int32_t port, int32_t security,
                                            const char16_t* administrator_id,
                                            const char16_t* administrator_password, ImapServerConnector** out) {
  FRAME_BEGIN("ImapServerConnector::CreateInstance", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<ImapServerConnector> created(new (std::nothrow) ImapServerConnector());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  // If Init fails, the RefPtr drops the half-prepared connector and the caller's pointer stays
  // null.
  FRAME_CHECK_HR_NO_ASSERT(created->Init(server, port, security, administrator_id, administrator_password));
  *out = created.Detach();
  FRAME_RETURN();
}

HRESULT ImapServerConnector::Init(const char16_t* server, int32_t port, int32_t security,
                                  const char16_t* administrator_id, const char16_t* administrator_password) {
  FRAME_BEGIN("ImapServerConnector::Init", TRACE_CAT_MIGRATION);
  if (current_state() != kConnectorCreated) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_ARG(server != nullptr);
  FRAME_CHECK_HR(CoTaskMemStrDup(server, server_.Receive()));
  port_ = port;
  security_ = security;
  FRAME_CHECK_HR(set_current_state(kConnectorInitialized));
  // An id without a password, or the reverse, leaves both members null. ValidateAdminUser then
  // finds no administrator and ends with HR_INVALID_STATE.
  if (!IsEmpty(administrator_id) && !IsEmpty(administrator_password)) {
    FRAME_CHECK_HR(CoTaskMemStrDup(administrator_id, administrator_id_.Receive()));
    FRAME_CHECK_HR(CoTaskMemStrDup(administrator_password, administrator_password_.Receive()));
  }
  FRAME_RETURN();
}

HRESULT ImapServerConnector::Connect() {
  FRAME_BEGIN("ImapServerConnector::Connect", TRACE_CAT_MIGRATION);
  if (current_state() != kConnectorInitialized) FRAME_FAIL(E_UNEXPECTED);
  if (IsCancelled()) {
    SetOutcome(E_ABORT, MigrationDiagnosticsMessages::GetErrorMessage(E_ABORT));
    FRAME_FAIL_NO_ASSERT(E_ABORT);
  }
  // The logins are tried by the validator; here the settings are only kept.
  SetOutcome(S_OK, nullptr);
  FRAME_CHECK_HR(set_current_state(kConnectorConnected));
  FRAME_RETURN();
}

// Back to created, so Init has to run again before another Connect. The administrator's strings
// are not freed here.
HRESULT ImapServerConnector::Disconnect() { return set_current_state(kConnectorCreated); }

ImapUserConfigurationValidator::~ImapUserConfigurationValidator() {
  destination_.Release();
  user_list_.Release();
  server_.Release();
}

HRESULT ImapUserConfigurationValidator::CreateInstance(ImapUserConfigurationValidator** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = new (std::nothrow) ImapUserConfigurationValidator();
  // The nothrow new yields null when memory runs out, so the caller's pointer is already null with
  // E_OUTOFMEMORY.
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT ImapUserConfigurationValidator::AttachConnector(IValidationConnector* connector) {
  if (connector == nullptr) return E_INVALIDARG;
  // The reported type picks the slot, and the cast then proves the class, because the validator
  // calls members the interface does not have. A connector that claims a type but is of another
  // class is refused, and the slot keeps what it held.
  switch (connector->GetConnectorType()) {
    case kConnectorImapServer: {
      auto* server = dynamic_cast<ImapServerConnector*>(connector);
      if (server == nullptr) return E_INVALIDARG;
      server_.Assign(server);
      break;
    }
    case kConnectorUserListFile: {
      auto* user_list = dynamic_cast<ImapUserFileConnector*>(connector);
      if (user_list == nullptr) return E_INVALIDARG;
      user_list_.Assign(user_list);
      break;
    }
    // Held through the plain interface, so no cast is needed.
    case kConnectorCloudServiceAccount:
      destination_.Assign(connector);
      break;
    // An unknown type is no error: the result is still S_OK, so a caller may offer connectors this
    // validator has no use for.
    default:
      break;
  }
  return S_OK;
}

// No password is passed: the configuration must already hold the user's, so AddUserInfo comes
// before this call. The login's result is kept before disconnecting, which happens after a failed
// login too.
HRESULT ImapUserConfigurationValidator::TryLogin(const char16_t* user, IMAPMigrationConfig* config) {
  mailstorage* storage = nullptr;
  const HRESULT hr = IMAPStoreWrapper::CreateStorageAndConnectToImapServer(user, config, &storage);
  IMAPStoreWrapper::DisconnectFromImapServer(storage);
  return hr;
}

HRESULT ImapUserConfigurationValidator::FinishWithoutFailure() {
  // Success must not be reported over lines already written, so callers free the outcome text
  // before they start.
  if (!outcome_text().IsNull()) return E_UNEXPECTED;
  SetOutcome(S_OK, nullptr);
  return S_OK;
}

HRESULT ImapUserConfigurationValidator::Validate(bool all_users) {
  FRAME_BEGIN("ImapUserConfigurationValidator::Validate", TRACE_CAT_MIGRATION);
  // A run reports its own logins only: nothing of an earlier run stays.
  outcome_text().Free();
  if (!user_list_) FRAME_FAIL_NO_ASSERT(HR_INVALID_STATE);
  RefPtr<IMAPMigrationConfig> config;
  // This is the run's own configuration, so the credentials added below go into the object the
  // user-list connector holds.
  FRAME_CHECK_HR(user_list_->GetIMAPMigrationConfig(config.Receive()));
  if (config->IsAdminLoginEnabled()) {
    // The administrator's own login first (a wrong administrator is that
    // line alone), then the users' sessions the administrator opens: an
    // administrator who may not act for the users fails every user's run.
    FRAME_CHECK_HR_NO_ASSERT(ValidateAdminUser());
    // FinishWithoutFailure refuses a text that is not null, so whatever the administrator's check
    // left must go before the users are tried.
    outcome_text().Free();
  }
  const std::vector<std::u16string>* users = nullptr;
  const std::vector<std::u16string>* passwords = nullptr;
  HRESULT hr = user_list_->GetImapUsersAndPasswords(&users, &passwords);
  if (SUCCEEDED(hr) && (users == nullptr || passwords == nullptr)) hr = E_UNEXPECTED;
  if (FAILED(hr)) {
    SetOutcome(hr, MigrationDiagnosticsMessages::GetErrorMessage(hr));
    FRAME_FAIL_NO_ASSERT(hr);
  }
  // The minimum keeps a list shorter than the sample from being read past its end: with 3 users
  // listed, count is 3 whatever all_users says.
  const size_t count = all_users ? users->size() : std::min(users->size(), kUserValidationSample);
  // The tally works on this validator's own outcome text, so its lines need no copying afterwards.
  UserValidationTally tally(&outcome_text());
  size_t attempts = 0;
  for (size_t i = 0; i < count; ++i) {
    // Looked at before each login, so one already under way ends first. A cancelled run returns
    // E_ABORT even when earlier users failed.
    if (IsCancelled()) {
      SetOutcome(E_ABORT, MigrationDiagnosticsMessages::GetErrorMessage(E_ABORT));
      FRAME_FAIL_NO_ASSERT(E_ABORT);
    }
    const char16_t* user = (*users)[i].c_str();
    const char16_t* password = i < passwords->size() ? (*passwords)[i].c_str() : u"";
    // Must come before TryLogin, which finds the password through the configuration.
    FRAME_CHECK_HR(config->AddUserInfo(user, password));
    ++attempts;
    const HRESULT login = TryLogin(user, config.get());
    // A refused login does not end the loop; only a failure to record it does. One bad user thus
    // leaves the others still checked.
    if (FAILED(login)) FRAME_CHECK_HR(tally.AddFailure(user, login));
  }
  // An empty list never enters the loop, so it has no failures and ends as a success too.
  if (tally.failures() == 0) {
    FRAME_CHECK_HR(FinishWithoutFailure());
    FRAME_RETURN();
  }
  // Every early exit leaves the method, so attempts equals count here. With 3 users and the second
  // refused, the tally holds 1 failure and is finished with 3 attempts.
  FRAME_CHECK_HR(tally.Finish(attempts));
  FRAME_FAIL_NO_ASSERT(tally.result());
  FRAME_RETURN();
}

HRESULT ImapUserConfigurationValidator::ValidateAdminUser() {
  FRAME_BEGIN("ImapUserConfigurationValidator::ValidateAdminUser", TRACE_CAT_MIGRATION);
  outcome_text().Free();
  if (!user_list_) FRAME_FAIL_NO_ASSERT(HR_INVALID_STATE);
  RefPtr<IMAPMigrationConfig> config;
  FRAME_CHECK_HR_NO_ASSERT(user_list_->GetIMAPMigrationConfig(config.Receive()));
  // The administrator comes from the server connector, not from the user list, so that connector
  // must have been attached first.
  const char16_t* administrator = server_ ? server_->administrator_id() : nullptr;
  if (IsEmpty(administrator)) {
    // Without the server connector's administrator there is nobody to log on.
    SetOutcome(HR_INVALID_STATE, MigrationDiagnosticsMessages::GetErrorMessage(HR_INVALID_STATE));
    FRAME_FAIL_NO_ASSERT(HR_INVALID_STATE);
  }
  // The administrator is logged on the same way as a listed user: credentials into the
  // configuration, then TryLogin.
  FRAME_CHECK_HR(config->AddUserInfo(administrator, server_->administrator_password()));
  const HRESULT login = TryLogin(administrator, config.get());
  if (FAILED(login)) {
    // A single login needs no summary, so Finish is not called: the one line added is the report,
    // and the login's own code is returned.
    UserValidationTally tally(&outcome_text());
    FRAME_CHECK_HR(tally.AddFailure(administrator, login));
    FRAME_FAIL_NO_ASSERT(login);
  }
  FRAME_CHECK_HR(FinishWithoutFailure());
  FRAME_RETURN();
}

HRESULT ImapConfigValidationProvider::CreateInstance(ServerMigrationConfig* config, IValidationProvider** out) {
  FRAME_BEGIN("ImapConfigValidationProvider::CreateInstance", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  auto* imap_config = dynamic_cast<IMAPMigrationConfig*>(config);
  FRAME_CHECK_ARG(imap_config != nullptr && imap_config->params() != nullptr && out != nullptr);
  const ServerMigrationParams* params = imap_config->params();
  RefPtr<ImapServerConnector> server;
  // Until the Detach calls below, each part sits in a RefPtr, so a failure while making a later
  // one releases the earlier ones.
  FRAME_CHECK_HR_NO_ASSERT(ImapServerConnector::CreateInstance(
      params->source_server.c_str(), params->imap_port, params->imap_security, params->imap_admin_id.c_str(),
      params->imap_admin_password.c_str(), server.Receive()));
  RefPtr<ImapUserFileConnector> user_list;
  FRAME_CHECK_HR_NO_ASSERT(ImapUserFileConnector::CreateInstance(imap_config, user_list.Receive()));
  ServiceAccountCredentials credentials;
  credentials.json_key_path = params->service_account_json_path;
  credentials.service_account_email = params->service_account_email;
  credentials.key_path = params->service_account_key_path;
  credentials.key_password = params->service_account_key_password;
  RefPtr<VCalvaneOAuthConnector> destination;
  FRAME_CHECK_HR_NO_ASSERT(VCalvaneOAuthConnector::CreateInstance(credentials, destination.Receive()));
  RefPtr<ImapUserConfigurationValidator> validator;
  FRAME_CHECK_HR(ImapUserConfigurationValidator::CreateInstance(validator.Receive()));
  RefPtr<BaseValidationProvider> provider;
  FRAME_CHECK_HR(BaseValidationProvider::CreateInstance(provider.Receive()));
  // Each reference goes into the provider or is released, whatever fails.
  HRESULT added = S_OK;
  // From here the references are raw pointers, so no step may return early. The first failure is
  // kept in added, and later parts are then released without being offered.
  IValidationConnector* connectors[] = {server.Detach(), user_list.Detach()};
  // The loop variable refers to the array's pointer so that AddToConnectors can clear it. A
  // pointer that is still set was not taken and is released here. If the second call fails, the
  // provider keeps the server connector and the user list is released.
  for (IValidationConnector*& connector : connectors) {
    if (SUCCEEDED(added)) added = provider->AddToConnectors(&connector);
    if (connector != nullptr) connector->Release();
  }
  IValidator* checked = validator.Detach();
  if (SUCCEEDED(added)) added = provider->AddToValidators(&checked);
  if (checked != nullptr) checked->Release();
  IValidationConnector* last = destination.Detach();
  if (SUCCEEDED(added)) added = provider->AddToConnectors(&last);
  if (last != nullptr) last->Release();
  // Checked only now that no raw reference is left. On failure the provider's RefPtr releases it
  // together with the parts it took.
  FRAME_CHECK_HR(added);
  *out = provider.Detach();
  FRAME_RETURN();
}
