// The mail, groups and directory clients' world: the login tests' fake and
// service account, logins for a mailbox owner and for the administrator,
// and helpers that read the fake's request log.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/auth_support.h"
#include "migration_db/migration_engine_flags.h"
#include "utilities/core/dynamic_array.h"
#include "vorlix/auth/migration_scopes.h"

inline constexpr char kAdmin[] = "admin@tessaly.test";

// The scopes a migration's login asks for, as the service names them.
inline std::vector<std::string> MigrationScopes() {
  std::vector<std::string> scopes;
  for (const char16_t* scope : kMigrationScopes) scopes.push_back(Utf16ToUtf8(scope));
  return scopes;
}

class ClientTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    // The clients work with the migration's login.
    RegisterAccountFor(kDomain, MigrationScopes());
    cloud_.AddUser(kAlice);
    cloud_.AddUser(kBob);
    cloud_.AddUser(kOutsider);
    cloud_.AddUser(kAdmin);
    cloud_.AddAdministrator(kAdmin);
    saved_admin_ = FLAGS_vorlix_admin;
    FLAGS_vorlix_admin = u"admin@tessaly.test";
    key_path_ = folder_.File("key.json");
    JsonKeyFields fields;
    fields.private_key = KeyPem(AccountKey(), PemForm::kPkcs8);
    WriteTextFile(key_path_, JsonKeyText(fields));
  }
  void TearDown() override {
    FLAGS_vorlix_admin = saved_admin_;
    CloudTest::TearDown();
  }

  // A login acting for the user, on the injected clock.
  RefPtr<ServiceAccountLogin> MakeLogin(const std::string& user) {
    ServiceAccountLogin* login = nullptr;
    EXPECT_EQ(S_OK, ServiceAccountLogin::CreateInstance(Utf8ToUtf16(key_path_).c_str(), &login));
    RefPtr<ServiceAccountLogin> held;
    held.Attach(login);
    if (login == nullptr) return held;
    login->SetClockForTesting([this] { return now_.load(); });
    std::string scopes;
    for (const std::string& scope : MigrationScopes()) scopes += (scopes.empty() ? "" : " ") + scope;
    EXPECT_EQ(S_OK, login->SetScope(Utf8ToUtf16(scopes).c_str()));
    EXPECT_EQ(S_OK, login->SetUserEmail(Utf8ToUtf16(user).c_str()));
    return held;
  }

  // The logged requests other than token requests.
  std::vector<fake_cloud::Request> ApiRequests() const {
    std::vector<fake_cloud::Request> found;
    for (const fake_cloud::Request& request : cloud_.Requests()) {
      if (request.path != "/token") found.push_back(request);
    }
    return found;
  }

  std::string key_path_;

 private:
  const char16_t* saved_admin_ = u"";
};

// The label names of one upload, as the uploaders hand them over.
class LabelList {
 public:
  explicit LabelList(std::vector<std::u16string> names) : names_(std::move(names)) {
    for (const std::u16string& name : names_) array_.Append(name.c_str());
  }
  ~LabelList() { array_.Free(); }
  const DynamicArray<const char16_t*>* get() const { return &array_; }

 private:
  std::vector<std::u16string> names_;
  DynamicArray<const char16_t*> array_;
};
