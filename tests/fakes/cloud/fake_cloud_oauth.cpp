// The fake's OAuth 2.0 token endpoint (JWT bearer grant), its token store and
// the connectivity probe.
#include <json/json.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <strings.h>

#include <ctime>
#include <sstream>

#include "fakes/cloud/fake_cloud.h"
#include "fakes/cloud/fake_cloud_route_support.h"

namespace fake_cloud {

// A registered service account with its key already parsed. Accounts are held by shared_ptr so
// that a token request can pick one under mutex_ and go on using it after the lock is released.
struct FakeCloud::Account {
  ServiceAccount settings;
  std::shared_ptr<EVP_PKEY> key;
};

namespace {

constexpr char kJwtBearerGrant[] = "urn:ietf:params:oauth:grant-type:jwt-bearer";
constexpr char kClockSkewText[] =
    "Invalid JWT: Token must be a short-lived token (60 minutes) and in a reasonable timeframe. Check your iat and "
    "exp values and use a clock with skew to account for clock differences between systems.";
constexpr int64_t kAllowedSkewSeconds = 300;
constexpr int64_t kMaxAssertionLifetimeSeconds = 3600;

bool EqualNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded: "+" is a blank, "%XX" a byte.
std::string DecodeFormField(const std::string& text) {
  // Malformed escapes are kept as they are: "%4" at the end stays "%4". "a%2Bb+c" becomes "a+b c",
  // as a decoded plus is not looked at again.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Pairs are split before decoding, so an encoded "&" or "=" stays inside its field. A pair without
// "=" is skipped, and the last of several fields with the same name wins.
std::map<std::string, std::string> ParseForm(const std::string& body) {
  std::map<std::string, std::string> fields;
  std::istringstream in(body);
  std::string pair;
  while (std::getline(in, pair, '&')) {
    const size_t equals = pair.find('=');
    if (equals == std::string::npos) continue;
    fields[DecodeFormField(pair.substr(0, equals))] = DecodeFormField(pair.substr(equals + 1));
  }
  return fields;
}

Response JsonResponse(int status, const Json::Value& value) {
  Response response = Response::Status(status, WriteCompactJson(value));
  response.WithHeader("Content-Type", "application/json; charset=utf-8");
  return response;
}

Response OAuthError(const std::string& error, const std::string& description) {
  Json::Value body;
  body["error"] = error;
  body["error_description"] = description;
  // Only a client that may not act for the user's domain gets 401; every other error,
  // access_denied included, is a 400.
  return JsonResponse(error == "unauthorized_client" ? 401 : 400, body);
}

std::shared_ptr<EVP_PKEY> ReadPublicKey(const std::string& pem) {
  // The BIO reads straight from pem's memory without a copy, so pem must outlive it, which it does
  // within this function.
  std::shared_ptr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free_all);
  if (!bio) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  if (key == nullptr) {
    // The failed attempt has consumed the text; the reset rewinds it so that the same PEM can be
    // tried as a private key, which contains the public half.
    BIO_reset(bio.get());
    // A non-null last argument is used as the passphrase, which keeps OpenSSL from prompting for
    // one at the terminal.
    key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(""));
  }
  // Only RSA keys are taken because assertions are verified as RS256. EVP_PKEY_free accepts null,
  // so one branch serves both cases.
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

bool VerifyRs256(EVP_PKEY* key, const std::string& signed_text, const std::string& signature) {
  std::shared_ptr<EVP_MD_CTX> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return false;
  // Compared with 1 because a mismatch gives 0 and other failures may give negative values, which
  // would count as true in a plain test.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size()) == 1;
}

std::vector<std::string> SplitScopes(const std::string& text) {
  std::vector<std::string> scopes;
  std::istringstream in(text);
  std::string scope;
  while (in >> scope) scopes.push_back(scope);
  return scopes;
}

// 24 random bytes become 48 hex digits, 53 characters with the prefix. Returns "" when the random
// generator fails, which the token endpoint turns into a 500.
std::string NewToken() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) return std::string();
  static const char kDigits[] = "0123456789abcdef";
  std::string token = "fake.";
  for (const unsigned char b : bytes) {
    token.push_back(kDigits[b >> 4]);
    token.push_back(kDigits[b & 0x0F]);
  }
  return token;
}

std::string DomainOf(const std::string& email) {
  const size_t at = email.rfind('@');
  return at == std::string::npos ? std::string() : email.substr(at + 1);
}

}  // namespace

// The key is parsed before the lock is taken, and a PEM without a usable RSA key leaves the
// account list unchanged.
bool FakeCloud::RegisterServiceAccount(const ServiceAccount& account) {
  auto entry = std::make_shared<Account>();
  entry->settings = account;
  entry->key = ReadPublicKey(account.public_key_pem);
  if (!entry->key) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  accounts_.push_back(std::move(entry));
  return true;
}

void FakeCloud::AddUser(const std::string& email) {
  std::lock_guard<std::mutex> lock(mutex_);
  users_.push_back(email);
}

// Applies to tokens issued from now on; a token's expiry is fixed when it is granted.
void FakeCloud::SetTokenLifetime(int64_t seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  token_lifetime_ = seconds;
}

void FakeCloud::SetClock(std::function<int64_t()> clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  clock_ = std::move(clock);
}

int64_t FakeCloud::Now() const {
  // The clock is copied out and called without the lock, so a test's clock may itself call into
  // the cloud. Now() locks mutex_, so it must not be called by code that already holds it.
  std::function<int64_t()> clock;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    clock = clock_;
  }
  return clock ? clock() : static_cast<int64_t>(std::time(nullptr));
}

std::vector<IssuedToken> FakeCloud::IssuedTokens() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<IssuedToken> issued;
  // Includes expired tokens, and follows the order of the token map, not the order of issue.
  for (const auto& [token, granted] : tokens_) issued.push_back(granted);
  return issued;
}

// An empty user accepts a token of any subject, an empty scope one with any scopes. An unknown or
// expired token gives 401; a known one for another user or without the scope gives 403. refusal is
// written only when the result is false.
bool FakeCloud::CheckAccess(const Request& request, const std::string& user, const std::string& scope,
                            Response* refusal) const {
  const std::string authorization = request.HeaderValue("Authorization");
  const std::string prefix = "Bearer ";
  const int64_t now = Now();
  IssuedToken granted;
  bool known = false;
  if (authorization.compare(0, prefix.size(), prefix) == 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tokens_.find(authorization.substr(prefix.size()));
    if (it != tokens_.end()) {
      granted = it->second;
      known = true;
    }
  }
  // The expiry second itself is already too late: a token issued at 1000 for 3600 seconds works up
  // to 4599 and is refused at 4600.
  if (!known || now >= granted.expiry) {
    *refusal = Response::Status(401, "{\"error\":{\"code\":401,\"message\":\"Invalid Credentials\"}}");
    return false;
  }
  bool scope_granted = scope.empty();
  for (const std::string& held : granted.scopes) scope_granted = scope_granted || held == scope;
  if ((!user.empty() && !EqualNoCase(user, granted.subject)) || !scope_granted) {
    *refusal = Response::Status(403, "{\"error\":{\"code\":403,\"message\":\"forbidden\"}}");
    return false;
  }
  return true;
}

void FakeCloud::InstallOAuthRoutes() {
  AddRoute("GET", "/probe_204", [](const Request&, FakeCloud&) { return Response::Status(204); });
  AddRoute("POST", "/token", [](const Request& request, FakeCloud& cloud) { return cloud.AnswerTokenRequest(request); });
}

// Takes the assertion apart, verifies its signature, then checks audience, times, user, domain and
// scopes in that order, and the first failure decides the answer. A token is stored only after all
// have passed.
Response FakeCloud::AnswerTokenRequest(const Request& request) {
  std::map<std::string, std::string> form = ParseForm(request.body);
  if (form["grant_type"] != kJwtBearerGrant) return OAuthError("unsupported_grant_type", "Invalid grant_type.");
  const std::string& assertion = form["assertion"];
  const size_t first = assertion.find('.');
  const size_t second = first == std::string::npos ? std::string::npos : assertion.find('.', first + 1);
  std::string header_text;
  std::string claims_text;
  std::string signature;
  Json::Value header;
  Json::Value claims;
  if (second == std::string::npos || !Base64urlDecode(assertion.substr(0, first), false, &header_text) ||
      !Base64urlDecode(assertion.substr(first + 1, second - first - 1), false, &claims_text) ||
      !Base64urlDecode(assertion.substr(second + 1), false, &signature) || !ParseJsonObject(header_text, &header) ||
      !ParseJsonObject(claims_text, &claims)) {
    return OAuthError("invalid_grant", "Invalid JWT.");
  }
  // Pins the algorithm to the one VerifyRs256 implements, so the assertion cannot choose another.
  // A missing field is null and fails the comparison too.
  if (header["alg"] != "RS256" || header["typ"] != "JWT") return OAuthError("invalid_grant", "Invalid JWT header.");

  std::shared_ptr<Account> account;
  std::vector<std::string> users;
  int64_t lifetime = 0;
  {
    // Copies what the checks need, so that the signature is verified without the lock and Now()
    // can take it later.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& candidate : accounts_) {
      if (claims["iss"].isString() && EqualNoCase(candidate->settings.email, claims["iss"].asString())) {
        // The search goes on after a match, so of several accounts with the same address the one
        // registered last is used.
        account = candidate;
      }
    }
    users = users_;
    lifetime = token_lifetime_;
  }
  // The signature covers the first two segments in their encoded form, exactly as received. An
  // unknown issuer gets the same answer as a wrong signature.
  if (!account || !VerifyRs256(account->key.get(), assertion.substr(0, second), signature)) {
    return OAuthError("invalid_grant", "Invalid JWT Signature.");
  }
  if (claims["aud"] != TokenUrl()) return OAuthError("invalid_grant", "Invalid JWT: Failed audience check.");
  const int64_t now = Now();
  if (!claims["iat"].isInt64() || !claims["exp"].isInt64()) return OAuthError("invalid_grant", kClockSkewText);
  const int64_t iat = claims["iat"].asInt64();
  const int64_t exp = claims["exp"].asInt64();
  // With now at 10000, iat may be 9700 to 10300, both included. For an iat of 10000, exp may be
  // 10001 to 13600.
  if (iat > now + kAllowedSkewSeconds || iat < now - kAllowedSkewSeconds || exp <= iat ||
      exp - iat > kMaxAssertionLifetimeSeconds) {
    return OAuthError("invalid_grant", kClockSkewText);
  }
  const std::string subject = claims["sub"].isString() ? claims["sub"].asString() : std::string();
  bool known_user = false;
  for (const std::string& user : users) known_user = known_user || EqualNoCase(user, subject);
  if (!known_user) return OAuthError("invalid_grant", "Not a valid email.");
  bool domain_allowed = false;
  // Domains must match as a whole, so "example.com" does not cover "sub.example.com". An account
  // with no domains can act for nobody, unlike an empty scope list below, which allows every
  // scope.
  for (const std::string& domain : account->settings.domains) {
    domain_allowed = domain_allowed || EqualNoCase(domain, DomainOf(subject));
  }
  if (!domain_allowed) {
    return OAuthError("unauthorized_client",
                      "Client is unauthorized to retrieve access tokens using this method, or client not authorized "
                      "for any of the scopes requested.");
  }
  const std::vector<std::string> scopes = SplitScopes(claims["scope"].isString() ? claims["scope"].asString() : "");
  if (scopes.empty()) return OAuthError("invalid_scope", "Empty or missing scope not allowed.");
  // Every requested scope has to be allowed; one that is not refuses the request instead of being
  // left out of the grant.
  for (const std::string& scope : scopes) {
    bool granted = account->settings.scopes.empty();
    for (const std::string& allowed : account->settings.scopes) granted = granted || allowed == scope;
    if (!granted) return OAuthError("access_denied", "Requested client not authorized.");
  }

  const std::string token = NewToken();
  if (token.empty()) return Response::Status(500);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Uses the lifetime read at the start, so the stored expiry and the expires_in of the answer
    // agree even if SetTokenLifetime is called meanwhile.
    tokens_[token] = IssuedToken{subject, scopes, now + lifetime};
  }
  Json::Value answer;
  answer["access_token"] = token;
  answer["token_type"] = "Bearer";
  answer["expires_in"] = static_cast<Json::Int64>(lifetime);
  return JsonResponse(200, answer);
}

}  // namespace fake_cloud
