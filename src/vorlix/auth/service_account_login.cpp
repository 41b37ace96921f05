/*
 * Logs in to the token endpoint as a service account acting for one user and adds the resulting
 * token to outgoing requests. A factory loads the key from a PKCS#12 or JSON file; the scope and
 * user must then be set before the first token is asked for. A login builds and signs a JWT, posts
 * it, and stores the token with its expiry and quota id. The held token serves until it nears
 * expiry, is renewed on demand, or is dropped because the scope or user changed.
 */
#include "vorlix/auth/service_account_login.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <ctime>
#include <memory>
#include <new>
#include <string_view>

#include "platform/code_page.h"
#include "platform/memory_stream.h"
#include "platform/task_memory.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/peer_text.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "utilities/json_parser.h"
#include "utilities/stream_helpers.h"
#include "vorlix/auth/encryption_utils.h"
#include "vorlix/auth/oauth_login_data.h"
#include "vorlix/auth/service_account_data.h"
#include "vorlix/http/http_client.h"
#include "vorlix/http/http_verbs.h"
#include "vorlix/http/overload_protection.h"
#include "vorlix/transport/service_url.h"

namespace {

constexpr char16_t kJwtBearerGrantType[] = u"urn:ietf:params:oauth:grant-type:jwt-bearer";
// Each header ends in a line feed, the same form TryAuthorizeRequest uses for the line it adds.
constexpr char16_t kTokenRequestHeaders[] = u"Content-Type: application/x-www-form-urlencoded\n";
// GetErrorCode compares the endpoint's whole description with this text, ignoring case. With any
// other wording a clock problem is reported as a plain failed login.
constexpr char16_t kClockSkewDescription[] =
    u"Invalid JWT: Token must be a short-lived token (60 minutes) and in a reasonable timeframe. Check your iat and "
    u"exp values and use a clock with skew to account for clock differences between systems.";

// The bytes must be overwritten before clear(), which drops the size and leaves the characters in
// memory.
void WipeString(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

void WipeTaskString(CoTaskMemStringW& text) {
  text.Wipe();
  text.Free();
}

// Zeroes a stream's memory (it held a key, an assertion or a token).
void WipeStream(MemoryStream* stream) {
  // Callers wipe before they look at a result, so the stream may be null after a request that
  // failed.
  if (stream == nullptr) return;
  ScopedGlobalLock lock;
  uint64_t size = 0;
  if (SUCCEEDED(lock.Lock(stream, &size)) && lock.get() != nullptr) OPENSSL_cleanse(lock.get(), size);
}

// Two nulls are the same, but null and an empty text are not: setting u"" on a login that has no
// scope yet counts as a change and is stored.
bool SameText(const CoTaskMemStringW& held, const char16_t* text) {
  if (held.IsNull() || text == nullptr) return held.IsNull() && text == nullptr;
  return std::u16string_view(held.get()) == std::u16string_view(text);
}

// No passphrase is asked for: an encrypted PEM key fails to read.
int NoPassphrase(char* /*buffer*/, int /*size*/, int /*rwflag*/, void* /*user*/) { return 0; }

// The RSA key of a PEM text (PKCS#1 or PKCS#8). A text that holds no such
// key (damaged, cut, encrypted or of another kind) is a damaged key file.
HRESULT PemTextToRsaKey(const std::string& pem, EVP_PKEY** key) {
  *key = nullptr;
  // The BIO reads straight from the string's memory up to its terminating zero, so the string must
  // outlive it.
  OpenSslHolder<BIO, BIO_free_all> bio(BIO_new_mem_buf(pem.c_str(), -1));
  if (!bio) return E_OUTOFMEMORY;
  // Without a callback of its own, OpenSSL would ask for the passphrase on the terminal when the
  // key is encrypted, and the program would wait there.
  OpenSslHolder<EVP_PKEY, EVP_PKEY_free> read(PEM_read_bio_PrivateKey(bio.get(), nullptr, &NoPassphrase, nullptr));
  if (!read || EVP_PKEY_get_base_id(read.get()) != EVP_PKEY_RSA) {
    // Clears this thread's error queue, so the failed read is not taken for the result of a later
    // OpenSSL call.
    ERR_clear_error();
    TRACE_LINE("PemTextToRsaKey", TRACE_LEVEL_ERROR, TRACE_CAT_AUTH,
               u"The key file is damaged: its \"private_key\" holds no readable RSA key in PEM form.");
    return HR_LOGIN_BAD_SERVICE_ACCOUNT_JSON;
  }
  *key = read.release();
  return S_OK;
}

}  // namespace

// The time goes through a replaceable function, read by Now(); the default is the system clock in
// seconds since 1970.
ServiceAccountLogin::ServiceAccountLogin() : clock_([] { return static_cast<int64_t>(std::time(nullptr)); }) {}

ServiceAccountLogin::~ServiceAccountLogin() { DropToken(); }

HRESULT ServiceAccountLogin::Initialize(const char16_t* service_account_email, EVP_PKEY* key) {
  FRAME_BEGIN("ServiceAccountLogin::Initialize", TRACE_CAT_AUTH);
  FRAME_CHECK_HR(service_account_email_.Assign(service_account_email));
  // This one URL serves both as the JWT's audience and as the address the request is posted to,
  // which keeps the two in agreement.
  FRAME_CHECK_HR(ServiceUrl::GetOAuthTokenUrl(&token_url_));
  key_.reset(key);
  FRAME_RETURN();
}

// Builds a login from a PKCS#12 file. The code from reading the file reaches the caller, so a
// refused passphrase can be told from a damaged file. Scope and user are still unset in the new
// login.
HRESULT ServiceAccountLogin::CreateInstance(const char16_t* service_account_email, const char16_t* key_path,
                                            const char16_t* passphrase, ServiceAccountLogin** out) {
  FRAME_BEGIN("ServiceAccountLogin::CreateInstance", TRACE_CAT_AUTH);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(service_account_email != nullptr);
  FRAME_CHECK_ARG(key_path != nullptr);
  FRAME_CHECK_ARG(passphrase != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<ServiceAccountLogin> login(new (std::nothrow) ServiceAccountLogin());
  if (!login) FRAME_FAIL(E_OUTOFMEMORY);
  std::string passphrase_utf8 = Utf16ToUtf8(passphrase);
  EVP_PKEY* key = nullptr;
  const HRESULT read = P12FileToRsaKey(Utf16ToUtf8(key_path).c_str(), passphrase_utf8.c_str(), &key);
  // Wiped before the result is checked, so a failed read does not leave the passphrase behind.
  WipeString(passphrase_utf8);
  FRAME_CHECK_HR(read);
  FRAME_CHECK_HR(login->Initialize(service_account_email, key));
  *out = login.Detach();
  FRAME_RETURN();
}

// Builds a login from a JSON key file, which supplies both the account's address and the key. The
// private key passes through a stream, a parsed object and a PEM string, and each of them is
// wiped.
HRESULT ServiceAccountLogin::CreateInstance(const char16_t* json_key_path, ServiceAccountLogin** out) {
  FRAME_BEGIN("ServiceAccountLogin::CreateInstance", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(json_key_path != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<MemoryStream> file;
  FRAME_CHECK_HR(LoadFileToIStream(json_key_path, file.Receive()));
  ServiceAccountJsonKey* parsed = nullptr;
  // The key file holds the private key: a failure must not trace its text.
  const HRESULT hr = JsonParser::ParseSecretObjectFromJson(file.get(), &parsed);
  // The stream is wiped before the parse result is looked at, as the raw file text holds the key
  // even when it does not parse.
  WipeStream(file.get());
  OwnedPtr<ServiceAccountJsonKey> json_key(parsed);
  if (FAILED(hr)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Parsing the service account JSON failed with error 0x%08x.", hr);
    // Every parse failure becomes this one code; the original is kept only in the trace.
    FRAME_FAIL_NO_ASSERT(HR_LOGIN_BAD_SERVICE_ACCOUNT_JSON);
  }
  std::string pem = Utf16ToUtf8(json_key->private_key.view());
  EVP_PKEY* key = nullptr;
  const HRESULT read = PemTextToRsaKey(pem, &key);
  WipeString(pem);
  FRAME_CHECK_HR(read);
  RefPtr<ServiceAccountLogin> login(new (std::nothrow) ServiceAccountLogin());
  if (!login) {
    // No login exists yet to own the key, so it is freed by hand.
    EVP_PKEY_free(key);
    FRAME_FAIL(E_OUTOFMEMORY);
  }
  // The copy supplies a terminating zero, which a view does not promise, and lives until the call
  // returns.
  FRAME_CHECK_HR(login->Initialize(std::u16string(json_key->client_email.view()).c_str(), key));
  *out = login.Detach();
  FRAME_RETURN();
}

// Setting the scope already held keeps the token and costs no new login.
HRESULT ServiceAccountLogin::SetScope(const char16_t* scope) {
  if (scope == nullptr) return E_INVALIDARG;
  if (SameText(scope_, scope)) return S_OK;
  // A token granted for other scopes must not serve this one.
  DropToken();
  return scope_.Assign(scope);
}

HRESULT ServiceAccountLogin::SetUserEmail(const char16_t* user_email) {
  if (user_email == nullptr) return E_INVALIDARG;
  if (SameText(user_email_, user_email)) return S_OK;
  // The held token and quota id belong to the previous user.
  DropToken();
  return user_email_.Assign(user_email);
}

// Forgets the token, its quota id and its expiry together, since they come from the same login.
// Scope and user stay, so the next request can log in again.
void ServiceAccountLogin::DropToken() {
  WipeTaskString(access_token_);
  quota_id_.Free();
  token_expiry_ = 0;
}

// An empty clock function and a negative reading both end as E_FAIL, so callers never calculate
// with -1.
HRESULT ServiceAccountLogin::Now(int64_t* seconds) const {
  *seconds = clock_ ? clock_() : -1;
  return *seconds < 0 ? E_FAIL : S_OK;
}

// Usable means that at least the renewal margin is left. If the margin were 60 seconds, a token
// expiring at 5000 would be used up to and including 4940. A clock that cannot be read counts as
// no usable token.
bool ServiceAccountLogin::HoldsUsableToken() const {
  int64_t now = 0;
  return !access_token_.IsNull() && SUCCEEDED(Now(&now)) && now <= token_expiry_ - kTokenRenewalMarginSeconds;
}

// Returns a copy the caller owns. A login failure comes back as the HRESULT, unlike in
// TryAuthorizeRequest, which reports it through login_error.
HRESULT ServiceAccountLogin::GetAccessToken(char16_t** token) {
  FRAME_BEGIN("ServiceAccountLogin::GetAccessToken", TRACE_CAT_AUTH);
  if (token != nullptr) *token = nullptr;
  FRAME_CHECK_ARG(token != nullptr);
  if (!HoldsUsableToken()) FRAME_CHECK_HR_NO_ASSERT(Authenticate(scope_.get(), user_email_.get()));
  FRAME_CHECK_HR(CoTaskMemStrDup(access_token_.get(), token));
  FRAME_RETURN();
}

// Returns copies of the headers and the URL with the bearer token and the quota id added. When the
// login fails, both output texts stay null and the reason is in login_error, so a caller must
// check that value even if the call itself does not fail.
HRESULT ServiceAccountLogin::TryAuthorizeRequest(uint32_t pass_kind, uint32_t /*service_number*/,
                                                 const char16_t* /*verb*/, const char16_t* url,
                                                 const char16_t* /*account*/, const char16_t* headers,
                                                 MemoryStream* /*request_body*/, char16_t** out_url,
                                                 char16_t** out_headers, int32_t* login_error) {
  FRAME_BEGIN("ServiceAccountLogin::TryAuthorizeRequest", TRACE_CAT_AUTH);
  if (out_url != nullptr) *out_url = nullptr;
  if (out_headers != nullptr) *out_headers = nullptr;
  if (login_error != nullptr) *login_error = kLoginErrorNone;
  FRAME_CHECK_ARG(url != nullptr);
  FRAME_CHECK_ARG(headers != nullptr);
  FRAME_CHECK_ARG(out_url != nullptr);
  FRAME_CHECK_ARG(out_headers != nullptr);
  FRAME_CHECK_ARG(login_error != nullptr);

  // After a 401 the token is renewed even when it has not expired.
  if (pass_kind != 0 || !HoldsUsableToken()) {
    const HRESULT hr = Authenticate(scope_.get(), user_email_.get());
    if (FAILED(hr)) {
      *login_error = LoginErrorFromHresult(hr);
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"No access token (0x%08x): login error %d.", hr, *login_error);
      FRAME_RETURN();
    }
  }
  CoTaskMemStringW signed_headers;
  FRAME_CHECK_HR(signed_headers.Assign(headers));
  // The header is appended directly, so the text passed in must be empty or end in a line feed.
  // "Accept: text/plain\n" becomes that line followed by "Authorization: Bearer ...\n"; without
  // the feed the two would run together.
  FRAME_CHECK_HR(signed_headers.Append(u"Authorization: Bearer "));
  FRAME_CHECK_HR(signed_headers.Append(access_token_.get()));
  FRAME_CHECK_HR(signed_headers.Append(u"\n"));
  CoTaskMemStringW signed_url;
  FRAME_CHECK_HR(signed_url.Assign(url));
  // The quota id always belongs to the held token's user: Authenticate sets both, and DropToken
  // clears both.
  FRAME_CHECK_HR(AppendQueryParameter(signed_url, u"quotaUser", quota_id_.get()));
  *out_url = signed_url.Detach();
  *out_headers = signed_headers.Detach();
  FRAME_RETURN();
}

HRESULT ServiceAccountLogin::GetAuthenticationEmailId(char16_t** email) {
  if (email == nullptr) return E_INVALIDARG;
  *email = nullptr;
  return CoTaskMemStrDup(user_email_.get(), email);
}

HRESULT ServiceAccountLogin::GetStoreOwnerEmailId(char16_t** email) { return GetAuthenticationEmailId(email); }

uint32_t ServiceAccountLogin::GetRetryDelaySeconds() {
  // The back-off entry is created by the first token request; before that there is nothing to wait
  // for.
  return token_backoff_ ? token_backoff_->GetSecondsRemaining() : 0;
}

// Runs one whole login: build the JWT, post it, judge the answer, then replace the held state.
// Everything that can fail because of the network or the server comes before DropToken, so such a
// failure leaves the earlier token in place.
HRESULT ServiceAccountLogin::Authenticate(const char16_t* scope, const char16_t* user) {
  FRAME_BEGIN("ServiceAccountLogin::Authenticate", TRACE_CAT_AUTH);
  FRAME_CHECK_ARG(scope != nullptr);
  FRAME_CHECK_ARG(user != nullptr);
  // Copies: the arguments may be this login's own texts, replaced below.
  const std::u16string scope_text(scope);
  const std::u16string user_text(user);

  std::string jwt;
  FRAME_CHECK_HR(BuildJwt(user_text.c_str(), scope_text.c_str(), service_account_email_.get(), key_.get(), &jwt));
  uint32_t status = 0;
  CoTaskMemStringW response_headers;
  RefPtr<MemoryStream> body;
  const HRESULT sent = RequestAccessToken(jwt, &status, response_headers.Receive(), body.Receive());
  // The signed assertion could be exchanged for a token until it expires, so it is wiped whether
  // or not the request went through.
  WipeString(jwt);
  FRAME_CHECK_HR_NO_ASSERT(sent);

  // A server failure (5xx) refused nothing: the service is not available, a
  // network failure that is retried, never a lost login. Otherwise the body
  // decides.
  if (status >= 500 && status <= 599) {
    WipeStream(body.get());
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"The token endpoint answered HTTP %u: the service is not available.", status);
    FRAME_FAIL_NO_ASSERT(HR_NETWORK_BUSY);
  }
  JWTResponse* parsed = nullptr;
  // The answer holds the access token: a failure must not trace its text.
  const HRESULT read = JsonParser::ParseSecretObjectFromJson(body.get(), &parsed);
  WipeStream(body.get());
  OwnedPtr<JWTResponse> response(parsed);
  if (FAILED(read)) {
    // An HTML page or a cut document refused nothing: the answer was not
    // understood, which is no lost login.
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"The token answer (HTTP %u) is no token response: it was not understood.",
                status);
    FRAME_FAIL_NO_ASSERT(HR_WINHTTP_INVALID_SERVER_RESPONSE);
  }
  // A non-empty token decides; an "error" beside it is not looked at. ParseAll lets an empty token
  // through, so the length is tested here and an empty one is treated as a refusal.
  if (response->access_token.IsNull() || response->access_token.Length() == 0) {
    FRAME_FAIL_NO_ASSERT(GetErrorCode(response->error.get(), response->error_description.get()));
  }
  int64_t now = 0;
  // Read after the answer has arrived, because the token's lifetime is counted from this moment.
  FRAME_CHECK_HR(Now(&now));
  CoTaskMemStringW quota_id;
  FRAME_CHECK_HR(CreateUserQuotaId(user_text.c_str(), quota_id.Receive()));
  // From here on the old state is gone. If one of the copies below fails, the expiry is still 0,
  // so a token already copied is not taken for a usable one.
  DropToken();
  FRAME_CHECK_HR(access_token_.AssignN(response->access_token.get(),
                                       static_cast<unsigned>(response->access_token.Length())));
  FRAME_CHECK_HR(scope_.Assign(scope_text.c_str()));
  FRAME_CHECK_HR(user_email_.Assign(user_text.c_str()));
  quota_id_ = std::move(quota_id);
  // An answer at 1700000000 with 3599 seconds expires at 1700003599. If "expires_in" keeps its
  // default of 0, the expiry equals the present time.
  token_expiry_ = now + response->expires_in;
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Obtained an access token valid for %I64d seconds.", response->expires_in);
  FRAME_RETURN();
}

// Turns the endpoint's refusal into a login code. It returns a failure on every path, so an answer
// without a token cannot pass for a login. Null texts are replaced by empty ones for the trace,
// since a string view must not be built from null.
HRESULT ServiceAccountLogin::GetErrorCode(const char16_t* error, const char16_t* error_description) {
  // Both texts are the endpoint's: its description may echo the request and
  // with it the signed assertion.
  TRACE_LINE("ServiceAccountLogin::GetErrorCode", TRACE_LEVEL_ERROR, TRACE_CAT_AUTH,
             u"Received error response when requesting an access token. error=%s, error_description=%s",
             RedactPeerText(std::u16string_view(error != nullptr ? error : u"")).c_str(),
             RedactPeerText(std::u16string_view(error_description != nullptr ? error_description : u"")).c_str());
  if (AreStringsEqualNoCase(error, u"unauthorized_client")) return HR_LOGIN_NOT_AUTHORIZED_FOR_DOMAIN;
  // This one error covers several causes, and only the description separates an unknown user from
  // a wrong clock. Any other description gives the general failure.
  if (AreStringsEqualNoCase(error, u"invalid_grant")) {
    if (AreStringsEqualNoCase(error_description, u"Not a valid email.")) return HR_LOGIN_NO_SUCH_USER;
    if (AreStringsEqualNoCase(error_description, kClockSkewDescription)) return HR_LOGIN_CLOCK_SKEW;
    return HR_LOGIN_FAILED;
  }
  if (AreStringsEqualNoCase(error, u"invalid_scope")) return E_UNEXPECTED;
  if (AreStringsEqualNoCase(error, u"access_denied")) return HR_LOGIN_MISSING_SCOPES;
  // An unknown error, or no error and no token: never a success without one.
  return HR_LOGIN_FAILED;
}

// Builds "header.claims.signature", each part in base64url. The signature covers the encoded text
// exactly as it is sent, so nothing may be changed or encoded again after signing.
HRESULT ServiceAccountLogin::BuildJwt(const char16_t* user, const char16_t* scope,
                                      const char16_t* service_account_email, EVP_PKEY* key, std::string* jwt) {
  FRAME_BEGIN("ServiceAccountLogin::BuildJwt", TRACE_CAT_AUTH);
  FRAME_CHECK_ARG(user != nullptr);
  FRAME_CHECK_ARG(scope != nullptr);
  FRAME_CHECK_ARG(service_account_email != nullptr);
  FRAME_CHECK_ARG(key != nullptr);
  FRAME_CHECK_ARG(jwt != nullptr);
  jwt->clear();

  JWTHeader* header_object = nullptr;
  FRAME_CHECK_HR(JWTHeader::CreateInstance(&header_object));
  OwnedPtr<JWTHeader> header(header_object);
  JWTClaimSet* claims_object = nullptr;
  FRAME_CHECK_HR(JWTClaimSet::CreateInstance(service_account_email, scope, user, &claims_object));
  OwnedPtr<JWTClaimSet> claims(claims_object);
  FRAME_CHECK_HR(claims->SetAudienceURL(token_url_.c_str()));
  int64_t now = 0;
  // A clock that cannot be read stops the login here, before a claim set with a meaningless time
  // is signed.
  FRAME_CHECK_HR(Now(&now));
  FRAME_CHECK_HR(claims->SetAssertionTime(now));

  std::string header_text;
  std::string claims_text;
  FRAME_CHECK_HR(JsonToBase64url(header.get(), &header_text));
  FRAME_CHECK_HR(JsonToBase64url(claims.get(), &claims_text));
  std::string signing_input = header_text + "." + claims_text;
  BYTE* signature = nullptr;
  uint32_t signature_length = 0;
  // SignStringA reads up to the first zero character. Base64url text and the dot contain none, so
  // the whole input is signed.
  FRAME_CHECK_HR(SignStringA(signing_input.c_str(), key, &signature, &signature_length));
  // The array comes from new[], which matches the delete[] of this holder. It is freed even if
  // encoding the signature fails.
  std::unique_ptr<BYTE[]> signature_holder(signature);
  std::string signature_text;
  // The 256 bytes of a 2048-bit key's signature become 342 characters: 85 groups of three bytes
  // give 340, and the last byte gives 2 without padding.
  FRAME_CHECK_HR(BytesToBase64url(signature, signature_length, &signature_text));
  *jwt = signing_input + "." + signature_text;
  FRAME_RETURN();
}

// Posts the form with the assertion and hands back the status, headers and body unjudged;
// Authenticate interprets them. During a back-off it fails without sending anything.
HRESULT ServiceAccountLogin::RequestAccessToken(const std::string& jwt, uint32_t* status,
                                                char16_t** response_headers, MemoryStream** response_body) {
  FRAME_BEGIN("ServiceAccountLogin::RequestAccessToken", TRACE_CAT_MIGRATION);
  CoTaskMemStringW grant_type;
  // The grant type holds colons, which must be escaped in a form body. The JWT needs no escaping,
  // as it consists of letters, digits, "-", "_" and ".".
  FRAME_CHECK_HR(grant_type.AppendUrlEncoded(false, kJwtBearerGrantType));
  std::string body = "grant_type=" + Utf16ToUtf8(grant_type.get()) + "&assertion=" + jwt;
  RefPtr<MemoryStream> request_body;
  const HRESULT made =
      GetStreamFromBytes(reinterpret_cast<const BYTE*>(body.data()), static_cast<uint32_t>(body.size()),
                         request_body.Receive());
  WipeString(body);
  FRAME_CHECK_HR(made);
  // Both objects are made on first use and then kept. The back-off has to survive from one login
  // attempt to the next, or the recorded failures would be forgotten.
  if (!token_http_) token_http_.reset(new (std::nothrow) WinHttp(0));
  if (!token_backoff_) token_backoff_.reset(new (std::nothrow) ExponentialOverloadProtectionEntry(1));
  if (!token_http_ || !token_backoff_) FRAME_FAIL(E_OUTOFMEMORY);
  if (token_backoff_->ProtectionIsOn()) {
    WipeStream(request_body.get());
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"The token endpoint could not be reached; %u seconds of waiting remain.",
                token_backoff_->GetSecondsRemaining());
    // The same code as for a 5xx answer, so callers handle both as a busy network and not as a
    // refused login.
    FRAME_FAIL_NO_ASSERT(HR_NETWORK_BUSY);
  }
  // The request carries the signed assertion and the answer the token:
  // neither body is traced.
  const HRESULT sent = token_http_->ExecuteHttpRequestIStreamResponse(token_url_.c_str(), kHttpVerbPost, kTokenRequestHeaders,
                                                              request_body.get(), false, false, nullptr, status,
                                                              response_headers, response_body, nullptr);
  WipeStream(request_body.get());
  // A request that got no answer (refused, reset, timed out) backs off;
  // any answer ends the back-off.
  if (IsNetworkError(sent)) {
    token_backoff_->RecordNetworkFailure();
  } else if (SUCCEEDED(sent)) {
    token_backoff_->Reset();
  }
  // A failure that is not a network error has neither extended nor ended the back-off; it is only
  // passed on.
  FRAME_CHECK_HR_NO_ASSERT(sent);
  FRAME_RETURN();
}
