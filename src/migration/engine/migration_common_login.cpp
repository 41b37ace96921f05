// The service-account login a migration acts for one user with.
#include <string>

#include "migration/engine/migration_common.h"
#include "migration/engine/migration_config.h"
#include "migration/engine/migration_params.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"
#include "vorlix/auth/migration_scopes.h"
#include "vorlix/auth/service_account_login.h"

namespace {

// The scopes joined by single blanks, then the user; the login is handed out.
HRESULT FinishLogin(RefPtr<ServiceAccountLogin>& created, const char16_t* user_email, VorlixLogin** login) {
  // A blank goes in only once something is there, so entries "a" and "b" give "a b" with none at
  // either end.
  std::u16string scope;
  for (const char16_t* entry : kMigrationScopes) {
    if (!scope.empty()) scope += u' ';
    scope += entry;
  }
  HRESULT hr = created->SetScope(scope.c_str());
  if (SUCCEEDED(hr)) hr = created->SetUserEmail(user_email);
  // Detach moves the reference to the caller, and only after both setters succeeded. On failure
  // the login stays with the caller's RefPtr, which releases it, and the output keeps its earlier
  // null.
  if (SUCCEEDED(hr)) *login = created.Detach();
  return hr;
}

}  // namespace

// Builds the login from the JSON key file alone, which is why no account address or password is
// asked for here, unlike in the P12 variant. FinishLogin then sets the scopes and the user to act
// for.
HRESULT MigrationCommon::CreateVorlixLoginFromJson(const char16_t* user_email, const char16_t* json_key_path,
                                                   VorlixLogin** login) {
  FRAME_BEGIN("MigrationCommon::CreateVorlixLoginFromJson", TRACE_CAT_MIGRATION);
  if (login != nullptr) *login = nullptr;
  FRAME_CHECK_ARG(!IsEmpty(user_email) && !IsEmpty(json_key_path) && login != nullptr);
  RefPtr<ServiceAccountLogin> created;
  FRAME_CHECK_HR_NO_ASSERT(ServiceAccountLogin::CreateInstance(json_key_path, created.Receive()));
  FRAME_CHECK_HR(FinishLogin(created, user_email, login));
  FRAME_RETURN();
}

HRESULT MigrationCommon::CreateVorlixLoginFromP12(const char16_t* user_email, const char16_t* service_account_email,
                                                  const char16_t* key_path, const char16_t* key_password,
                                                  VorlixLogin** login) {
  FRAME_BEGIN("MigrationCommon::CreateVorlixLoginFromP12", TRACE_CAT_MIGRATION);
  if (login != nullptr) *login = nullptr;
  // The password may be empty but not null, whereas the user, the account address and the key path
  // must all have text.
  FRAME_CHECK_ARG(!IsEmpty(user_email) && !IsEmpty(service_account_email) && !IsEmpty(key_path) &&
                  key_password != nullptr && login != nullptr);
  RefPtr<ServiceAccountLogin> created;
  FRAME_CHECK_HR_NO_ASSERT(
      ServiceAccountLogin::CreateInstance(service_account_email, key_path, key_password, created.Receive()));
  FRAME_CHECK_HR(FinishLogin(created, user_email, login));
  FRAME_RETURN();
}

// Chooses the key form from the run's parameters and leaves the creation to one of the two methods
// above. The configuration must have been through Init, as its parameters are null until then.
HRESULT MigrationCommon::CreateVorlixLogin(const char16_t* user_email, MigrationConfig* config, VorlixLogin** login) {
  FRAME_BEGIN("MigrationCommon::CreateVorlixLogin", TRACE_CAT_MIGRATION);
  if (login != nullptr) *login = nullptr;
  FRAME_CHECK_ARG(!IsEmpty(user_email) && config != nullptr && config->params() != nullptr && login != nullptr);
  const ServerMigrationParams* params = config->params();
  // The JSON path wins: when both a JSON file and a P12 key are configured, the P12 settings are
  // not looked at.
  if (!params->service_account_json_path.empty()) {
    FRAME_CHECK_HR_NO_ASSERT(
        CreateVorlixLoginFromJson(user_email, params->service_account_json_path.c_str(), login));
  } else {
    // The strings are never null here, so an unset password goes through as an empty one, while an
    // unset account address or key path is refused by the argument check in the called method.
    FRAME_CHECK_HR_NO_ASSERT(CreateVorlixLoginFromP12(user_email, params->service_account_email.c_str(),
                                                      params->service_account_key_path.c_str(),
                                                      params->service_account_key_password.c_str(), login));
  }
  FRAME_RETURN();
}

// Tries out the P12 key by creating a login from it and dropping it again; no user or scope is
// set. S_OK does not always mean that a key was loaded: with a JSON path configured, or without a
// P12 path, nothing is tried.
HRESULT MigrationCommon::CheckServiceAccountKey(const ServerMigrationParams& params) {
  if (!params.service_account_json_path.empty() || params.service_account_key_path.empty()) return S_OK;
  RefPtr<ServiceAccountLogin> created;
  return ServiceAccountLogin::CreateInstance(params.service_account_email.c_str(),
                                             params.service_account_key_path.c_str(),
                                             params.service_account_key_password.c_str(), created.Receive());
}
