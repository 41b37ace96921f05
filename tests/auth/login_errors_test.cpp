// The token endpoint's error answers, each through GetAccessToken (its
// failure code) and through a connection (a login error, no API request);
// an unreachable endpoint, server failures and an answer that is not JSON.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "auth/login_support.h"
#include "support/stepped_clock.h"

namespace {

class TokenErrorTest : public LoginTest {
 protected:
  void ScriptToken(const std::string& body) {
    cloud_.Script("POST", "/token", fake_cloud::Response::Status(400, body), 2);
  }
};

TEST_F(TokenErrorTest, EachErrorAnswerHasItsCode) {
  const std::string skew =
      "Invalid JWT: Token must be a short-lived token (60 minutes) and in a reasonable timeframe. Check your iat and "
      "exp values and use a clock with skew to account for clock differences between systems.";
  struct Case {
    const char* name;
    std::string user;
    std::string scope;
    std::function<void()> prepare;
    HRESULT hr;
    int32_t login_error;
  };
  const Case cases[] = {
      {"user outside the account's domains", kOutsider, kMailScope, [] {}, MakeHresult(0x80041011), 15},
      {"unknown user", "nobody@tessaly.test", kMailScope, [] {}, MakeHresult(0x80041007), 6},
      {"INVALID_GRANT with the lower-case text", kAlice, kMailScope,
       [this] { ScriptToken("{\"error\":\"INVALID_GRANT\",\"error_description\":\"not a valid email.\"}"); },
       MakeHresult(0x80041007), 6},
      {"clock ahead of the service", kAlice, kMailScope, [this] { cloud_.SetClock([] { return kStartTime - 1000; }); },
       MakeHresult(0x8004100F), 17},
      {"clock-skew text in capitals", kAlice, kMailScope,
       [this, skew] {
         std::string upper = skew;
         for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
         ScriptToken("{\"error\":\"invalid_grant\",\"error_description\":\"" + upper + "\"}");
       },
       MakeHresult(0x8004100F), 17},
      {"other invalid_grant", kAlice, kMailScope,
       [this] { ScriptToken("{\"error\":\"invalid_grant\",\"error_description\":\"Bad Request\"}"); },
       MakeHresult(0x80041001), 14},
      {"unknown error", kAlice, kMailScope, [this] { ScriptToken("{\"error\":\"temporarily_unavailable\"}"); },
       MakeHresult(0x80041001), 14},
      {"empty access_token", kAlice, kMailScope,
       [this] { ScriptToken("{\"access_token\":\"\",\"token_type\":\"Bearer\",\"expires_in\":3600}"); },
       MakeHresult(0x80041001), 14},
      {"empty scope", kAlice, "", [] {}, E_UNEXPECTED, 14},
      {"scope not granted", kAlice, "https://contacts.tessaly.test/all", [] {}, MakeHresult(0x80041012), 16},
      // A server failure refused nothing: the service is busy, a network
      // failure (login error 10), whatever its body says.
      {"server failure with a page", kAlice, kMailScope,
       [this] { cloud_.Script("POST", "/token", fake_cloud::Response::Status(503, "<html>busy</html>"), 2); },
       MakeHresult(0x80070036), 10},
      {"server failure with an error answer", kAlice, kMailScope,
       [this] {
         cloud_.Script("POST", "/token", fake_cloud::Response::Status(500, "{\"error\":\"backend_error\"}"), 2);
       },
       MakeHresult(0x80070036), 10},
      // An answer that is no token response refused nothing either: it was
      // not understood (login error 11), never a wrong password.
      {"answer an HTML page", kAlice, kMailScope,
       [this] { cloud_.Script("POST", "/token", fake_cloud::Response::Status(200, "<html>busy</html>"), 2); },
       MakeHresult(0x80072F78), 11},
      {"answer a cut token response", kAlice, kMailScope,
       [this] {
         cloud_.Script("POST", "/token",
                       fake_cloud::Response::Status(200, "{\"access_token\":\"ya29.cut\",\"expires_in\":36"), 2);
       },
       MakeHresult(0x80072F78), 11},
  };
  for (const Case& c : cases) {
    cloud_.SetClock([this] { return now_.load(); });
    c.prepare();
    MakeLogin(c.user, c.scope);
    HRESULT hr = S_OK;
    EXPECT_EQ("", AccessToken(&hr)) << c.name;
    EXPECT_EQ(c.hr, hr) << c.name;
    cloud_.ClearRequests();
    // A new login: the failed one's token client may be backing off.
    MakeLogin(c.user, c.scope);
    const RequestOutcome outcome = GetItems(c.user);
    EXPECT_EQ(S_OK, outcome.hr) << c.name;
    EXPECT_EQ(c.login_error, outcome.login_error) << c.name;
    EXPECT_EQ("", outcome.body) << c.name;
    EXPECT_EQ(1u, TokenCalls()) << c.name;
    EXPECT_EQ(1u, cloud_.RequestCount()) << c.name << ": nothing but the token call is sent";
  }
}

// A token endpoint that refuses connections: a network failure (login error
// 10), and the login's token requests back off (2, 4, 8 seconds and up to
// one more) on the process clock, a wait the connection reports as its own.
TEST_F(TokenErrorTest, UnreachableTokenEndpoint) {
  SteppedClock clock;
  SetSystemClock(&clock);
  SetOtherString(kOAuthTokenUrlValueName, "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/token");
  MakeLogin(kAlice);
  EXPECT_EQ(0u, login_->GetRetryDelaySeconds());
  uint32_t delay = 2;
  for (int attempt = 0; attempt < 3; ++attempt, delay *= 2) {
    HRESULT hr = S_OK;
    EXPECT_EQ("", AccessToken(&hr));
    EXPECT_EQ(HR_WINHTTP_NO_CONFIGURATION, hr);
    const uint32_t wait = login_->GetRetryDelaySeconds();
    EXPECT_GE(wait, delay);
    EXPECT_LE(wait, delay + 1);
    EXPECT_EQ(wait, connection_->GetThrottleDelaySeconds());
    // Sooner than that the token is not even asked for.
    const RequestOutcome outcome = GetItems(kAlice);
    EXPECT_EQ(S_OK, outcome.hr);
    EXPECT_EQ(10, outcome.login_error);
    EXPECT_EQ(MakeHresult(0x80072EFD), HresultFromLoginError(outcome.login_error));
    EXPECT_EQ(static_cast<size_t>(attempt) + 1, trace_.LinesWith("Error result 7, hr = 0x80072efd").size());
    clock.AdvanceSeconds(wait);
  }
  EXPECT_EQ(0u, cloud_.RequestCount());
  SetSystemClock(nullptr);
}

TEST_F(TokenErrorTest, ErrorCodeTable) {
  struct Case {
    const char16_t* error;
    const char16_t* description;
    HRESULT hr;
  };
  const Case cases[] = {
      {u"unauthorized_client", u"anything", MakeHresult(0x80041011)},
      {u"Unauthorized_Client", nullptr, MakeHresult(0x80041011)},
      {u"invalid_grant", u"Not a valid email.", MakeHresult(0x80041007)},
      {u"invalid_grant", u"Not a valid email", MakeHresult(0x80041001)},
      {u"invalid_grant", nullptr, MakeHresult(0x80041001)},
      {u"invalid_scope", u"x", E_UNEXPECTED},
      {u"ACCESS_DENIED", u"x", MakeHresult(0x80041012)},
      {u"something_else", u"x", MakeHresult(0x80041001)},
      {nullptr, nullptr, MakeHresult(0x80041001)},
      {u"", u"", MakeHresult(0x80041001)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.hr, ServiceAccountLogin::GetErrorCode(c.error, c.description))
        << Utf16ToUtf8(c.error != nullptr ? c.error : u"(null)");
  }
  EXPECT_FALSE(trace_.LinesWith("Received error response when requesting an access token. error=ACCESS_DENIED").empty());
}

}  // namespace
