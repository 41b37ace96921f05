// A token endpoint and an API that echo the request they refuse: whatever
// credential the echo carries (the signed assertion, a bearer token) stays
// out of every file the run writes, at every trace level.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "auth/login_support.h"

namespace {

using fake_cloud::FakeCloud;
using fake_cloud::Request;
using fake_cloud::Response;

class EchoTest : public LoginTest {
 protected:
  // Every file under the test's folder, whole.
  std::vector<std::pair<std::string, std::string>> WrittenFiles() const {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      files.emplace_back(entry.path().string(), text.str());
    }
    return files;
  }
};

TEST_F(EchoTest, EchoedRequestsLeaveNoCredentialInAnyFile) {
  MakeLogin(kAlice);
  ASSERT_EQ(S_OK, GetItems(kAlice).hr);
  const std::string token = AccessToken();
  ASSERT_FALSE(token.empty());

  // The API refuses the request and quotes its authorisation, in the body
  // and in a header.
  cloud_.AddRoute("GET", "/api/users/*", [](const Request& request, FakeCloud&) {
    const std::string authorization = request.HeaderValue("Authorization");
    return Response::Status(400, "{\"error\":{\"message\":\"Bad header Authorization: " + authorization + "\"}}")
        .WithHeader("X-Echo", authorization);
  });
  EXPECT_EQ(S_OK, GetItems(kAlice).hr);

  // The token endpoint quotes the whole grant: once with 400, once with 200
  // and an error, once with the token's own field names around it.
  int calls = 0;
  cloud_.AddRoute("POST", "/token", [&calls](const Request& request, FakeCloud&) {
    ++calls;
    std::string description = "Bad request: " + request.body;
    if (calls == 3) description = "refresh_token=" + request.body.substr(request.body.rfind('=') + 1);
    return Response::Status(calls == 2 ? 200 : 400,
                            "{\"error\":\"invalid_request\",\"error_description\":\"" + description + "\"}");
  });
  for (const char* user : {kBob, kAlice, kBob}) {
    MakeLogin(user);
    HRESULT hr = S_OK;
    EXPECT_EQ("", AccessToken(&hr)) << user;
    EXPECT_EQ(MakeHresult(0x80041001), hr) << user;
  }
  ASSERT_EQ(3, calls);

  std::vector<std::string> secrets = {token};
  for (const Request& call : RequestsTo("/token")) {
    const size_t at = call.body.find("assertion=");
    ASSERT_NE(std::string::npos, at);
    const std::string jwt = call.body.substr(at + 10);
    secrets.push_back(jwt);
    secrets.push_back(jwt.substr(jwt.rfind('.') + 1));  // the signature alone
  }
  ASSERT_EQ(4u, RequestsTo("/token").size());

  // The refusals were traced, their credentials left out.
  EXPECT_FALSE(trace_.LinesWith("error_description=Bad request: grant_type=").empty());
  EXPECT_FALSE(trace_.LinesWith("assertion=<redacted>").empty());
  EXPECT_FALSE(trace_.LinesWith("refresh_token=<redacted>").empty());
  EXPECT_FALSE(trace_.LinesWith("Bad header Authorization: <redacted>").empty());
  EXPECT_FALSE(trace_.LinesWith("X-Echo: Bearer <redacted>").empty());
  trace_.Stop();
  const auto files = WrittenFiles();
  ASSERT_FALSE(files.empty());
  for (const auto& [path, text] : files) {
    for (const std::string& secret : secrets) {
      ASSERT_GE(secret.size(), 8u);
      EXPECT_EQ(std::string::npos, text.find(secret)) << path << " holds " << secret.substr(0, 24);
    }
  }
}

}  // namespace
