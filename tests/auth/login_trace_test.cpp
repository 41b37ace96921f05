// With every trace level and category on, no token, JWT, key or passphrase
// reaches the trace file.
#include <gtest/gtest.h>

#include <string>

#include "auth/login_support.h"
#include "secrets/pkcs12_files.h"

namespace {

using LoginTraceTest = LoginTest;

TEST_F(LoginTraceTest, NoSecretIsTraced) {
  const std::string passphrase = "plum-tree-passphrase-7";
  const std::string p12 = folder_.File("key.p12");
  ASSERT_TRUE(WritePkcs12File(p12, AccountKey(), passphrase.c_str(), Pkcs12Cipher::kAes));
  ServiceAccountLogin* login = nullptr;
  ASSERT_EQ(S_OK, ServiceAccountLogin::CreateInstance(Utf8ToUtf16(kServiceAccount).c_str(), Utf8ToUtf16(p12).c_str(),
                                                      Utf8ToUtf16(passphrase).c_str(), &login));
  Adopt(login, kAlice, kMailScope);
  ASSERT_EQ(S_OK, GetItems(kAlice).hr);
  // A renewal after a 401, and a JSON key login as well.
  cloud_.Script("GET", "/api/users/alice@tessaly.test/items", fake_cloud::Response::Status(401));
  ASSERT_EQ(S_OK, GetItems(kAlice).hr);
  MakeLogin(kBob);
  ASSERT_EQ(S_OK, GetItems(kBob).hr);

  std::vector<std::string> secrets = {passphrase};
  for (const fake_cloud::Request& call : RequestsTo("/token")) {
    const std::string jwt = call.body.substr(call.body.find("assertion=") + 10);
    secrets.push_back(jwt);
    secrets.push_back(jwt.substr(jwt.rfind('.') + 1));  // the signature alone
  }
  for (const fake_cloud::Request& request : cloud_.Requests()) {
    const std::string authorization = request.HeaderValue("Authorization");
    if (!authorization.empty()) secrets.push_back(authorization.substr(7));
  }
  ASSERT_EQ(3u, RequestsTo("/token").size());
  ASSERT_GE(secrets.size(), 8u);
  // A line of the key's PEM body.
  const std::string pem = KeyPem(AccountKey(), PemForm::kPkcs8);
  secrets.push_back(pem.substr(pem.find('\n') + 1, 60));

  // The trace file is written: the login's own lines are there.
  EXPECT_FALSE(trace_.LinesWith("ServiceAccountLogin::Authenticate").empty());
  EXPECT_FALSE(trace_.LinesWith("Auth token expired or bad password.").empty());
  for (const std::string& secret : secrets) {
    ASSERT_FALSE(secret.empty());
    EXPECT_TRUE(trace_.LinesWith(secret).empty()) << "traced: " << secret.substr(0, 24);
  }
}

}  // namespace
