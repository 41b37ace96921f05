/*
 * Translates between login error types and HRESULTs, and makes the quota id of a user. One table
 * gives the HRESULT of each type, and the network test and the final result of a stopped request
 * are both worked out from it. The way back is a separate chain of tests, so the two must be kept
 * in step by hand.
 */
#include "vorlix/transport/vdata_login.h"

#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/digests.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/task_mem_text.h"
#include "vorlix/http/http_client.h"

namespace {

// Indexed by login error type.
constexpr HRESULT kLoginErrorHresults[] = {
    S_OK,                                // no error
    HR_LOGIN_FAILED,                     // BadAuthentication
    HR_LOGIN_FAILED,                     // NotVerified
    HR_LOGIN_FAILED,                     // TermsNotAgreed
    HR_LOGIN_FAILED,                     // CaptchaRequired
    HR_LOGIN_FAILED,                     // Unknown
    HR_LOGIN_NO_SUCH_USER,               // AccountDeleted
    HR_LOGIN_NO_SUCH_USER,               // AccountDisabled
    HR_LOGIN_SERVICE_DISABLED,           // ServiceDisabled
    HR_LOGIN_SERVICE_UNAVAILABLE,        // ServiceUnavailable
    HR_WINHTTP_CANNOT_CONNECT,           // ConnectionFailure
    HR_WINHTTP_INVALID_SERVER_RESPONSE,  // ResponseParseError: nothing was refused
    HR_LOGIN_USER_CANCELED,              // UserCanceledAuth
    HR_LOGIN_FAILED,                     // change of authentication type
    HR_LOGIN_FAILED,                     // OAuth failure
    HR_LOGIN_NOT_AUTHORIZED_FOR_DOMAIN,  // ServiceAccountNotAuthorized
    HR_LOGIN_MISSING_SCOPES,             // ServiceAccountMissingScopes
    HR_LOGIN_CLOCK_SKEW,                 // ClockSkew
};

}  // namespace

HRESULT HresultFromLoginError(int32_t login_error) {
  // The negative test must precede the cast, which would turn -1 into a huge index. The table has
  // 18 entries, so 17 is the last valid type and 18 gives HR_LOGIN_FAILED.
  if (login_error < 0 || static_cast<size_t>(login_error) >= sizeof(kLoginErrorHresults) / sizeof(HRESULT)) {
    return HR_LOGIN_FAILED;
  }
  return kLoginErrorHresults[login_error];
}

int32_t LoginErrorFromHresult(HRESULT hr) {
  if (SUCCEEDED(hr)) return kLoginErrorNone;
  // An answer that was not understood (an HTML page, a cut document) is a
  // failure of the exchange like a network failure, told apart from one.
  if (hr == HR_WINHTTP_INVALID_SERVER_RESPONSE) return kLoginErrorResponseParseError;
  if (IsNetworkError(hr)) return kLoginErrorConnectionFailure;
  // The way back loses detail, as several types share an HRESULT: AccountDisabled (7) becomes
  // HR_LOGIN_NO_SUCH_USER and returns as AccountDeleted (6).
  switch (hr) {
    case HR_LOGIN_NO_SUCH_USER:
      return kLoginErrorAccountDeleted;
    case HR_LOGIN_SERVICE_UNAVAILABLE:
      return kLoginErrorServiceUnavailable;
    case HR_LOGIN_USER_CANCELED:
      return kLoginErrorUserCanceledAuth;
    case HR_LOGIN_CLOCK_SKEW:
      return kLoginErrorClockSkew;
    case HR_LOGIN_NOT_AUTHORIZED_FOR_DOMAIN:
      return kLoginErrorServiceAccountNotAuthorized;
    case HR_LOGIN_MISSING_SCOPES:
      return kLoginErrorServiceAccountMissingScopes;
    default:
      return kLoginErrorOAuthFailure;
  }
}

bool IsLoginNetworkFailure(int32_t login_error) { return IsNetworkError(HresultFromLoginError(login_error)); }

HRESULT LoginFailureHresult(int32_t login_error) {
  // Meant for a request its login has stopped: even type 0 ends in HR_LOGIN_FAILED here, not in
  // S_OK.
  return IsLoginNetworkFailure(login_error) ? HresultFromLoginError(login_error) : HR_LOGIN_FAILED;
}

HRESULT VorlixLogin::CreateUserQuotaId(const char16_t* user_email, char16_t** quota_id) {
  FRAME_BEGIN("VorlixLogin::CreateUserQuotaId", TRACE_CAT_AUTH);
  if (quota_id != nullptr) *quota_id = nullptr;
  FRAME_CHECK_ARG(user_email != nullptr);
  FRAME_CHECK_ARG(quota_id != nullptr);
  FRAME_CHECK_HR(InitMd5());
  BYTE* digest = nullptr;
  FRAME_CHECK_HR(CalculateMd5Digest(user_email, &digest));
  CoTaskMemStringW hex;
  // The result is held back until the digest is freed, since FRAME_CHECK_HR may leave the method.
  // The 16 bytes give 32 hex characters.
  const HRESULT appended = hex.AppendHex(digest, 16);
  delete[] digest;
  FRAME_CHECK_HR(appended);
  // The out is first written here, so a failure in an earlier step leaves it null.
  FRAME_CHECK_HR(StringToLower(hex.get(), quota_id));
  FRAME_RETURN();
}
