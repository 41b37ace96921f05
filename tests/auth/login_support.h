// Logins of the test service account against the fake's token endpoint.
#pragma once

#include <string>

#include "auth/auth_support.h"

class LoginTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    RegisterAccount();
    AddUserRoute();
  }
  void TearDown() override {
    delete connection_;
    connection_ = nullptr;
    login_.Release();
    CloudTest::TearDown();
  }

  // A JSON key file of the account key (PKCS#8 unless told).
  std::string WriteJsonKey(const std::string& name, JsonKeyFields fields = JsonKeyFields()) {
    if (fields.private_key.empty()) fields.private_key = KeyPem(AccountKey(), PemForm::kPkcs8);
    const std::string path = folder_.File(name);
    WriteTextFile(path, JsonKeyText(fields));
    return path;
  }

  // login_ for the user and scope from a JSON key file, on the injected clock,
  // with a connection over it.
  void MakeLogin(const std::string& user, const std::string& scope = kMailScope) {
    ServiceAccountLogin* login = nullptr;
    ASSERT_EQ(S_OK, ServiceAccountLogin::CreateInstance(Utf8ToUtf16(WriteJsonKey("key.json")).c_str(), &login));
    Adopt(login, user, scope);
  }
  void Adopt(ServiceAccountLogin* login, const std::string& user, const std::string& scope) {
    login_.Attach(login);
    login_->SetClockForTesting([this] { return now_.load(); });
    ASSERT_EQ(S_OK, login_->SetScope(Utf8ToUtf16(scope).c_str()));
    ASSERT_EQ(S_OK, login_->SetUserEmail(Utf8ToUtf16(user).c_str()));
    delete connection_;
    connection_ = nullptr;
    ASSERT_EQ(S_OK, CommonConnection::CreateInstance(login_.get(), 0, 0, true, false, nullptr, &connection_));
  }

  RequestOutcome GetItems(const std::string& user) { return Send(connection_, 0, u"GET", ItemsUrl(user)); }

  // The token the login holds now (may fetch one).
  std::string AccessToken(HRESULT* hr = nullptr) {
    CoTaskMemStringW token;
    const HRESULT got = login_->GetAccessToken(token.Receive());
    if (hr != nullptr) *hr = got;
    return token.IsNull() ? std::string() : Utf16ToUtf8(token.get());
  }

  RefPtr<ServiceAccountLogin> login_;
  CommonConnection* connection_ = nullptr;
};
