// The authoriser that acts for every migrated user through one service
// account with domain-wide delegation: it signs a JWT (RS256) for one user
// and one set of scopes with the account's RSA key, exchanges it at the
// OAuth 2.0 token endpoint for a bearer token, keeps the token until shortly
// before it expires and adds it, with the user's quota id, to every request.
// Neither the key, the JWT, the token nor a passphrase is ever traced.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"
#include "vorlix/auth/openssl_holder.h"
#include "vorlix/transport/vdata_login.h"

class MemoryStream;
class ExponentialOverloadProtectionEntry;
class WinHttp;

// A held token is used while the time is at most its expiry minus this.
constexpr int64_t kTokenRenewalMarginSeconds = 300;

class ServiceAccountLogin : public VorlixLogin {
 public:
  // Seconds since 1970-01-01 UTC; a negative value means the clock cannot
  // be read.
  using Clock = std::function<int64_t()>;

  // The key of a PKCS#12 file and its passphrase (P12FileToRsaKey's failure
  // when it cannot be read).
  static HRESULT CreateInstance(const char16_t* service_account_email, const char16_t* key_path,
                                const char16_t* passphrase, ServiceAccountLogin** out);
  // The service account's JSON key file: the loader's failure, 0x80041013
  // for a file that is not JSON, lacks a required key or whose
  // "private_key" is not a PEM RSA key (PKCS#1 or PKCS#8, not encrypted):
  // a damaged key file.
  static HRESULT CreateInstance(const char16_t* json_key_path, ServiceAccountLogin** out);

  // Replace the scope (space-separated scope URLs) or the user the login acts
  // for. A token held for the previous value is dropped.
  HRESULT SetScope(const char16_t* scope);
  HRESULT SetUserEmail(const char16_t* user_email);

  // A copy of the held token while it is valid for at least five more
  // minutes; otherwise a new one is obtained first.
  HRESULT GetAccessToken(char16_t** token);

  HRESULT TryAuthorizeRequest(uint32_t pass_kind, uint32_t service_number, const char16_t* verb,
                              const char16_t* url, const char16_t* account, const char16_t* headers,
                              MemoryStream* request_body, char16_t** out_url, char16_t** out_headers,
                              int32_t* login_error) override;
  // Both a copy of the user e-mail.
  HRESULT GetAuthenticationEmailId(char16_t** email) override;
  HRESULT GetStoreOwnerEmailId(char16_t** email) override;
  // The back-off of the token requests after network failures.
  uint32_t GetRetryDelaySeconds() override;

  // The clock of token expiry and of the JWT's times.
  void SetClockForTesting(Clock clock) { clock_ = std::move(clock); }

  // The error answer's failure code (error compared without regard to case).
  static HRESULT GetErrorCode(const char16_t* error, const char16_t* error_description);

 private:
  ServiceAccountLogin();
  ~ServiceAccountLogin() override;

  HRESULT Initialize(const char16_t* service_account_email, EVP_PKEY* key);
  HRESULT Now(int64_t* seconds) const;
  bool HoldsUsableToken() const;
  void DropToken();
  // Obtains a token for the scope and user and keeps it with both.
  HRESULT Authenticate(const char16_t* scope, const char16_t* user);
  // The signed JWT (a narrow text) of the user, scope and issuer.
  HRESULT BuildJwt(const char16_t* user, const char16_t* scope, const char16_t* service_account_email,
                   EVP_PKEY* key, std::string* jwt);
  // POSTs the JWT bearer grant to the token endpoint through the login's
  // own client; neither body is traced.
  HRESULT RequestAccessToken(const std::string& jwt, uint32_t* status, char16_t** response_headers,
                             MemoryStream** response_body);

  OpenSslHolder<EVP_PKEY, EVP_PKEY_free> key_;
  CoTaskMemStringW service_account_email_;
  CoTaskMemStringW user_email_;
  CoTaskMemStringW quota_id_;
  CoTaskMemStringW scope_;
  CoTaskMemStringW access_token_;
  int64_t token_expiry_ = 0;
  std::u16string token_url_;
  Clock clock_;
  // The token requests' client, kept between them, and their back-off after
  // refused or reset connections (2, 4, 8 ... seconds, ended by an answer):
  // until it ends no token request is tried. A server failure (5xx) is
  // retried as before.
  std::unique_ptr<WinHttp> token_http_;
  std::unique_ptr<ExponentialOverloadProtectionEntry> token_backoff_;
};
