// The service-account login against the fake's token endpoint: bearer token
// and quota id on requests, token reuse and renewal on the injected clock,
// renewal after a 401, the JWT's form, identity changes and the times after
// 2038.
#include <gtest/gtest.h>

#include <string>

#include "auth/login_support.h"
#include "vorlix/auth/oauth_login_data.h"

namespace {

constexpr char kAliceQuotaId[] = "c48f279c8be49ac606cc7a1dbd5cbb26";

std::string Base64urlDecode(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string bytes;
  uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    buffer = (buffer << 6) | static_cast<uint32_t>(kAlphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return bytes;
}

TEST_F(LoginTest, FirstRequestFetchesOneTokenAndCarriesIt) {
  MakeLogin(kAlice);
  const RequestOutcome outcome = GetItems(kAlice);
  ASSERT_EQ(S_OK, outcome.hr);
  EXPECT_EQ(0, outcome.login_error);
  EXPECT_EQ(VDSTATUS_OK, outcome.status);
  EXPECT_EQ("ok", outcome.body);
  EXPECT_EQ(1u, TokenCalls());
  const std::vector<fake_cloud::Request> api = RequestsTo("/api/users/alice@tessaly.test/items");
  ASSERT_EQ(1u, api.size());
  ASSERT_EQ(1u, cloud_.IssuedTokens().size());
  const std::string token = AccessToken();
  EXPECT_FALSE(token.empty());
  EXPECT_EQ("Bearer " + token, api[0].HeaderValue("Authorization"));
  EXPECT_EQ("application/json ", api[0].HeaderValue("Content-Type"));  // the caller's line as given
  EXPECT_EQ(std::string("quotaUser=") + kAliceQuotaId, api[0].query);
  EXPECT_EQ(kAlice, cloud_.IssuedTokens()[0].subject);
  // GetAccessToken handed out the held token: no further call.
  EXPECT_EQ(1u, TokenCalls());
  char16_t* email = nullptr;
  ASSERT_EQ(S_OK, login_->GetAuthenticationEmailId(&email));
  EXPECT_EQ(kAlice, Utf16ToUtf8(email));
  CoTaskMemFree(email);
  ASSERT_EQ(S_OK, login_->GetStoreOwnerEmailId(&email));
  EXPECT_EQ(kAlice, Utf16ToUtf8(email));
  CoTaskMemFree(email);
}

TEST_F(LoginTest, TokenReusedUntilFiveMinutesBeforeExpiry) {
  cloud_.SetTokenLifetime(3600);
  MakeLogin(kAlice);
  ASSERT_EQ(S_OK, GetItems(kAlice).hr);
  ASSERT_EQ(1u, TokenCalls());
  struct Step {
    int64_t seconds_left;
    size_t token_calls;
  };
  const Step steps[] = {{301, 1}, {300, 1}, {299, 2}};
  for (const Step& step : steps) {
    now_ = kStartTime + 3600 - step.seconds_left;
    const RequestOutcome outcome = GetItems(kAlice);
    EXPECT_EQ(S_OK, outcome.hr) << step.seconds_left;
    EXPECT_EQ(VDSTATUS_OK, outcome.status) << step.seconds_left;
    EXPECT_EQ(step.token_calls, TokenCalls()) << step.seconds_left;
  }
  // The renewed token is the one sent.
  EXPECT_EQ("Bearer " + AccessToken(), RequestsTo("/api/users/alice@tessaly.test/items").back().HeaderValue(
                                           "Authorization"));
}

TEST_F(LoginTest, PassAfter401RenewsAValidToken) {
  MakeLogin(kAlice);
  ASSERT_EQ(S_OK, GetItems(kAlice).hr);
  const std::string first = AccessToken();
  cloud_.Script("GET", "/api/users/alice@tessaly.test/items", fake_cloud::Response::Status(401));
  const RequestOutcome outcome = GetItems(kAlice);
  ASSERT_EQ(S_OK, outcome.hr);
  EXPECT_EQ(VDSTATUS_OK, outcome.status);
  EXPECT_EQ(2u, TokenCalls());
  const std::string second = AccessToken();
  EXPECT_NE(first, second);
  EXPECT_EQ("Bearer " + second, cloud_.Requests().back().HeaderValue("Authorization"));
}

TEST_F(LoginTest, ExpiredTokenAtTheServiceIsRenewedOnce) {
  // The service forgets tokens sooner than the login expects: its 401 makes
  // the pass with kind 1 fetch a new one.
  cloud_.SetTokenLifetime(3600);
  MakeLogin(kAlice);
  ASSERT_EQ(S_OK, GetItems(kAlice).hr);
  cloud_.SetTokenLifetime(7200);
  cloud_.SetClock([this] { return now_.load() + 3600; });
  const RequestOutcome outcome = GetItems(kAlice);
  ASSERT_EQ(S_OK, outcome.hr);
  EXPECT_EQ(VDSTATUS_OK, outcome.status);
  EXPECT_EQ(2u, TokenCalls());
}

TEST_F(LoginTest, JwtIsTheMappingsStyledJsonInBase64url) {
  MakeLogin(kAlice, std::string(kMailScope) + " " + kCalendarScope);
  ASSERT_EQ(S_OK, GetItems(kAlice).hr);
  const std::vector<fake_cloud::Request> calls = RequestsTo("/token");
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ("application/x-www-form-urlencoded", calls[0].HeaderValue("Content-Type"));
  const std::string prefix = "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=";
  ASSERT_EQ(prefix, calls[0].body.substr(0, prefix.size()));
  const std::string jwt = calls[0].body.substr(prefix.size());
  EXPECT_EQ(std::string::npos, jwt.find_first_of("=+/"));
  const size_t first = jwt.find('.');
  const size_t second = jwt.find('.', first + 1);
  ASSERT_NE(std::string::npos, second);
  EXPECT_EQ(std::string::npos, jwt.find('.', second + 1));
  EXPECT_EQ("{\n   \"alg\" : \"RS256\",\n   \"typ\" : \"JWT\"\n}\n", Base64urlDecode(jwt.substr(0, first)));
  const std::string claims = "{\n   \"aud\" : \"" + cloud_.TokenUrl() +
                             "\",\n   \"exp\" : 1700003600,\n   \"iat\" : 1700000000,\n   \"iss\" : \"" +
                             kServiceAccount + "\",\n   \"scope\" : \"" + kMailScope + " " + kCalendarScope +
                             "\",\n   \"sub\" : \"" + kAlice + "\"\n}\n";
  EXPECT_EQ(claims, Base64urlDecode(jwt.substr(first + 1, second - first - 1)));
  // A 2048-bit signature is 256 bytes.
  EXPECT_EQ(256u, Base64urlDecode(jwt.substr(second + 1)).size());
}

TEST_F(LoginTest, TimesAfter2038) {
  now_ = int64_t{1} << 32;  // year 2106
  MakeLogin(kAlice);
  const RequestOutcome outcome = GetItems(kAlice);
  ASSERT_EQ(S_OK, outcome.hr);
  EXPECT_EQ(VDSTATUS_OK, outcome.status);
  const std::string body = RequestsTo("/token")[0].body;
  const std::string jwt = body.substr(body.find("assertion=") + 10);
  const std::string claims = Base64urlDecode(jwt.substr(jwt.find('.') + 1, jwt.rfind('.') - jwt.find('.') - 1));
  EXPECT_NE(std::string::npos, claims.find("\"iat\" : 4294967296,"));
  EXPECT_NE(std::string::npos, claims.find("\"exp\" : 4294970896,"));
  // Kept until five minutes before its end, read from an expires_in past
  // the 32-bit range.
  ASSERT_EQ(S_OK, GetItems(kAlice).hr);
  EXPECT_EQ(1u, TokenCalls());
}

TEST_F(LoginTest, ExpiresInBeyond32BitsIsRead) {
  RefPtr<MemoryStream> stream;
  ASSERT_EQ(S_OK, GetStreamFromString(
                      u"{\"access_token\":\"t\",\"token_type\":\"Bearer\",\"expires_in\":4102444800}", stream.Receive()));
  JWTResponse* response = nullptr;
  ASSERT_EQ(S_OK, JsonParser::ParseObjectFromJson(stream.get(), &response));
  EXPECT_EQ(int64_t{4102444800}, response->expires_in);
  delete response;
  ASSERT_EQ(S_OK, GetStreamFromString(u"{\"access_token\":\"t\",\"token_type\":\"Bearer\",\"expires_in\":\"soon\"}",
                                      stream.Receive()));
  EXPECT_TRUE(FAILED(JsonParser::ParseObjectFromJson(stream.get(), &response)));
  EXPECT_EQ(nullptr, response);
  // Neither an error nor a token with its type.
  ASSERT_EQ(S_OK, GetStreamFromString(u"{\"access_token\":\"t\"}", stream.Receive()));
  EXPECT_EQ(E_FAIL, JsonParser::ParseObjectFromJson(stream.get(), &response));
}

class IdentityTest : public LoginTest {
 protected:
  bool HasToken(const std::string& subject, const std::vector<std::string>& scopes) const {
    for (const fake_cloud::IssuedToken& token : cloud_.IssuedTokens()) {
      if (token.subject == subject && token.scopes == scopes) return true;
    }
    return false;
  }
};

TEST_F(IdentityTest, NewUserOrScopeDropsTheHeldToken) {
  MakeLogin(kAlice);
  ASSERT_EQ(S_OK, GetItems(kAlice).hr);
  ASSERT_EQ(1u, TokenCalls());
  // Setting the same values keeps the token.
  ASSERT_EQ(S_OK, login_->SetUserEmail(Utf8ToUtf16(kAlice).c_str()));
  ASSERT_EQ(S_OK, login_->SetScope(Utf8ToUtf16(kMailScope).c_str()));
  ASSERT_EQ(S_OK, GetItems(kAlice).hr);
  EXPECT_EQ(1u, TokenCalls());

  // Bob's requests carry Bob's token and quota id, never Alice's.
  ASSERT_EQ(S_OK, login_->SetUserEmail(Utf8ToUtf16(kBob).c_str()));
  RequestOutcome outcome = GetItems(kBob);
  ASSERT_EQ(S_OK, outcome.hr);
  EXPECT_EQ(VDSTATUS_OK, outcome.status);
  EXPECT_EQ(2u, TokenCalls());
  EXPECT_TRUE(HasToken(kBob, {kMailScope}));
  const fake_cloud::Request bob = cloud_.Requests().back();
  EXPECT_EQ("quotaUser=c9f2f69b9efafd2d2cfe7dd0aae49da8", bob.query);
  // And Bob's token does not open Alice's items.
  outcome = GetItems(kAlice);
  EXPECT_EQ(VDSTATUS_FORBIDDEN, outcome.status);

  ASSERT_EQ(S_OK, login_->SetScope(Utf8ToUtf16(kCalendarScope).c_str()));
  ASSERT_EQ(S_OK, GetItems(kBob).hr);
  EXPECT_EQ(3u, TokenCalls());
  EXPECT_TRUE(HasToken(kBob, {kCalendarScope}));
}

TEST_F(LoginTest, ArgumentsAreChecked) {
  MakeLogin(kAlice);
  CoTaskMemStringW url;
  CoTaskMemStringW headers;
  int32_t error = 0;
  EXPECT_EQ(E_INVALIDARG, login_->TryAuthorizeRequest(0, 0, u"GET", nullptr, nullptr, u"", nullptr, url.Receive(),
                                                      headers.Receive(), &error));
  EXPECT_EQ(E_INVALIDARG, login_->TryAuthorizeRequest(0, 0, u"GET", u"http://127.0.0.1/", nullptr, nullptr,
                                                      nullptr, url.Receive(), headers.Receive(), &error));
  EXPECT_EQ(E_INVALIDARG, login_->TryAuthorizeRequest(0, 0, u"GET", u"http://127.0.0.1/", nullptr, u"", nullptr,
                                                      url.Receive(), headers.Receive(), nullptr));
  EXPECT_EQ(E_INVALIDARG, login_->SetScope(nullptr));
  EXPECT_EQ(E_INVALIDARG, login_->SetUserEmail(nullptr));
  EXPECT_EQ(E_INVALIDARG, login_->GetAccessToken(nullptr));
  EXPECT_EQ(0u, TokenCalls());
  ServiceAccountLogin* made = nullptr;
  EXPECT_EQ(E_INVALIDARG, ServiceAccountLogin::CreateInstance(nullptr, &made));
  EXPECT_EQ(E_INVALIDARG, ServiceAccountLogin::CreateInstance(u"a@b", nullptr, u"x", &made));
  EXPECT_EQ(nullptr, made);
}

TEST_F(LoginTest, AuthorisedHeadersEndWithTheBearerLine) {
  MakeLogin(kAlice);
  CoTaskMemStringW url;
  CoTaskMemStringW headers;
  int32_t error = -1;
  ASSERT_EQ(S_OK, login_->TryAuthorizeRequest(0, 0, u"GET", u"http://127.0.0.1/x?a=1", nullptr, u"H: 1\r\n", nullptr,
                                              url.Receive(), headers.Receive(), &error));
  EXPECT_EQ(0, error);
  EXPECT_EQ(std::string("http://127.0.0.1/x?a=1&quotaUser=") + kAliceQuotaId, Utf16ToUtf8(url.get()));
  EXPECT_EQ("H: 1\r\nAuthorization: Bearer " + AccessToken() + "\n", Utf16ToUtf8(headers.get()));
}

}  // namespace
