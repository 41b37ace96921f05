// The authoriser interface of the cloud clients (VorlixLogin), the quota id
// of a user and the translation between HRESULTs and login error types.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "platform/ref_counted.h"

class MemoryStream;

// Why an authoriser cannot authorise a request (0: no error).
enum LoginErrorType : int32_t {
  kLoginErrorNone = 0,
  kLoginErrorBadAuthentication = 1,
  kLoginErrorNotVerified = 2,
  kLoginErrorTermsNotAgreed = 3,
  kLoginErrorCaptchaRequired = 4,
  kLoginErrorUnknown = 5,
  kLoginErrorAccountDeleted = 6,
  kLoginErrorAccountDisabled = 7,
  kLoginErrorServiceDisabled = 8,
  kLoginErrorServiceUnavailable = 9,
  kLoginErrorConnectionFailure = 10,
  kLoginErrorResponseParseError = 11,
  kLoginErrorUserCanceledAuth = 12,
  kLoginErrorAuthTypeChanged = 13,
  kLoginErrorOAuthFailure = 14,
  kLoginErrorServiceAccountNotAuthorized = 15,
  kLoginErrorServiceAccountMissingScopes = 16,
  kLoginErrorClockSkew = 17,
};

// The HRESULT a login error stands for (S_OK for none; 0x80041001 for a
// value outside the table).
HRESULT HresultFromLoginError(int32_t login_error);
// The login error of a failure: 0 for a success, 10 for a network error,
// 14 for any failure without a type of its own.
int32_t LoginErrorFromHresult(HRESULT hr);
// True when the login error says the token endpoint could not be reached
// (or was not available): nothing was refused, the request is retried like
// any network failure.
bool IsLoginNetworkFailure(int32_t login_error);
// What a request stopped by its login ends with: the network failure for
// IsLoginNetworkFailure, else 0x80041001 (the credentials were refused).
HRESULT LoginFailureHresult(int32_t login_error);

class VorlixLogin : public RefCounted {
 public:
  // Pass kind 0 is an ordinary pass, 1 the pass after a 401 (credentials are
  // renewed, not reused). On S_OK with login error 0 the out URL and headers
  // are the complete URL and header block to send (task-memory texts); on
  // S_OK with another login error nothing may be sent. The account is handed
  // through for authorisers that need it.
  virtual HRESULT TryAuthorizeRequest(uint32_t pass_kind, uint32_t service_number, const char16_t* verb,
                                      const char16_t* url, const char16_t* account, const char16_t* headers,
                                      MemoryStream* request_body, char16_t** out_url, char16_t** out_headers,
                                      int32_t* login_error) = 0;
  // The account the requests are made for.
  virtual HRESULT GetAuthenticationEmailId(char16_t** email) = 0;
  // The owner of the mailbox being written.
  virtual HRESULT GetStoreOwnerEmailId(char16_t** email) = 0;
  // Seconds the authoriser's own requests (a token endpoint) still back off
  // after network failures; a request made sooner would only fail again.
  virtual uint32_t GetRetryDelaySeconds() { return 0; }

  // The lower-case hexadecimal MD5 of the address's Windows-1252 bytes
  // (32 characters), sent as "quotaUser" so that each user's requests count
  // against that user's quota.
  static HRESULT CreateUserQuotaId(const char16_t* user_email, char16_t** quota_id);
};
