// The login tests' world: their own settings store and trace file, a fake
// cloud whose token endpoint knows a service account (keys made here, none
// committed) and its users, the service hosts pointed at the fake, an
// injected clock shared by the login and the fake, and one request through a
// connection with its outcome gathered.
#pragma once

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fakes/cloud/fake_cloud.h"
#include "fakes/cloud/fake_cloud_scopes.h"
#include "hardening/task_watchdog.h"
#include "platform/code_page.h"
#include "platform/registry.h"
#include "platform/task_memory.h"
#include "support/temp_folder.h"
#include "support/trace_capture.h"
#include "transport/transport_support.h"  // ClosedPort
#include "utilities/core/holders.h"
#include "utilities/stream_helpers.h"
#include "vorlix/auth/service_account_login.h"
#include "vorlix/transport/common_connection.h"
#include "vorlix/http/morva_config.h"
#include "vorlix/http/network_config.h"
#include "vorlix/transport/product_registry_key.h"
#include "vorlix/transport/service_url.h"

inline constexpr char kServiceAccount[] = "migrator@project.tessaly.test";
inline constexpr char kDomain[] = "tessaly.test";
inline constexpr char kAlice[] = "alice@tessaly.test";
inline constexpr char kBob[] = "bob@tessaly.test";
inline constexpr char kOutsider[] = "carol@elsewhere.test";
// The service's own scopes: its routes refuse a token granted without theirs.
inline constexpr const char* kMailScope = fake_cloud::kScopeMailInsert;
inline constexpr const char* kCalendarScope = fake_cloud::kScopeCalendar;
// A fixed start of the injected clock (2023-11-14).
inline constexpr int64_t kStartTime = 1700000000;

using KeyHolder = std::shared_ptr<EVP_PKEY>;

// A new 2048-bit RSA key (or, with ec, a P-256 key).
inline KeyHolder NewKey(bool ec = false) {
  EVP_PKEY* key = ec ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048);
  return KeyHolder(key, EVP_PKEY_free);
}

// The service account's key, made once per program.
inline EVP_PKEY* AccountKey() {
  static KeyHolder key = NewKey();
  return key.get();
}

enum class PemForm { kPkcs8, kPkcs1, kPublic };

inline std::string KeyPem(EVP_PKEY* key, PemForm form) {
  std::shared_ptr<BIO> bio(BIO_new(BIO_s_mem()), BIO_free_all);
  if (form == PemForm::kPkcs8) {
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  } else if (form == PemForm::kPublic) {
    PEM_write_bio_PUBKEY(bio.get(), key);
  } else {
    // "BEGIN RSA PRIVATE KEY": the key's own (PKCS#1) structure.
    OSSL_ENCODER_CTX* encoder =
        OSSL_ENCODER_CTX_new_for_pkey(key, OSSL_KEYMGMT_SELECT_KEYPAIR, "PEM", "type-specific", nullptr);
    if (encoder != nullptr) OSSL_ENCODER_to_bio(encoder, bio.get());
    OSSL_ENCODER_CTX_free(encoder);
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, size > 0 ? static_cast<size_t>(size) : 0);
}

inline std::string JsonQuoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
  }
  return out + "\"";
}

// The members of a service account's JSON key file; an empty value leaves
// the member out.
struct JsonKeyFields {
  std::string private_key_id = "4f1c2a";
  std::string private_key;
  std::string client_email = kServiceAccount;
  std::string client_id = "109876543210";
  std::string project_id = "migration-project";
  std::string type = "service_account";
};

inline std::string JsonKeyText(const JsonKeyFields& fields) {
  const std::pair<const char*, const std::string*> members[] = {
      {"type", &fields.type},
      {"project_id", &fields.project_id},
      {"private_key_id", &fields.private_key_id},
      {"private_key", &fields.private_key},
      {"client_email", &fields.client_email},
      {"client_id", &fields.client_id},
  };
  std::string text = "{";
  for (const auto& [name, value] : members) {
    if (value->empty()) continue;
    if (text.size() > 1) text += ",\n";
    text += JsonQuoted(name) + ": " + JsonQuoted(*value);
  }
  return text + "}\n";
}

inline void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

struct RequestOutcome {
  HRESULT hr = E_FAIL;
  int32_t login_error = -1;
  VDSTATUS status = 99;
  uint32_t http_status = 0;
  std::string body;
  std::string headers;
};

inline std::string StreamText(MemoryStream* stream) {
  if (stream == nullptr) return std::string();
  std::string text(stream->GetSize(), '\0');
  uint32_t read = 0;
  stream->Seek(0, STREAM_SEEK_SET, nullptr);
  stream->Read(text.data(), static_cast<uint32_t>(text.size()), &read);
  text.resize(read);
  return text;
}

// One request through the form: 0 ExecuteHttpRequest, 1 version 2.1,
// 2 version 3.0 with status, 3 version 3.0.
inline RequestOutcome Send(CommonConnection* connection, int form, const char16_t* verb, const std::string& url,
                           bool force_if_match = false, const char16_t* extra_headers = nullptr) {
  RequestOutcome outcome;
  const std::u16string wide_url = Utf8ToUtf16(url);
  const char16_t* headers = u"Content-Type: application/json \r\n";
  RefPtr<MemoryStream> body;
  CoTaskMemStringW response_headers;
  switch (form) {
    case 0:
      outcome.hr = connection->ExecuteHttpRequest(verb, wide_url.c_str(), nullptr, headers, nullptr,
                                                  &outcome.login_error, &outcome.status, body.Receive(),
                                                  response_headers.Receive(), nullptr);
      break;
    case 1:
      outcome.hr = connection->ExecuteHttpRequestVersion2(verb, wide_url.c_str(), nullptr, headers, nullptr,
                                                          &outcome.login_error, &outcome.status, body.Receive(),
                                                          response_headers.Receive());
      break;
    case 2:
      outcome.hr = connection->ExecuteHttpRequestVersion3WithStatus(
          verb, wide_url.c_str(), nullptr, headers, nullptr, force_if_match, extra_headers, &outcome.login_error,
          &outcome.status, &outcome.http_status, body.Receive(), response_headers.Receive());
      break;
    default:
      outcome.hr = connection->ExecuteHttpRequestVersion3(verb, wide_url.c_str(), nullptr, headers, nullptr,
                                                          force_if_match, extra_headers, &outcome.login_error,
                                                          &outcome.status, body.Receive(),
                                                          response_headers.Receive());
      break;
  }
  outcome.body = StreamText(body.get());
  if (!response_headers.IsNull()) outcome.headers = Utf16ToUtf8(response_headers.get());
  return outcome;
}

class CloudTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    ASSERT_TRUE(trace_.Start(folder_.path()));
    SetRegistryFileForTesting(RegistryRoot::kLocalMachine, folder_.File("machine/registry"));
    // The master database (the connector's failure messages) stays in here.
    const char* data_home = getenv("XDG_DATA_HOME");
    saved_data_home_ = data_home != nullptr ? data_home : "";
    had_data_home_ = data_home != nullptr;
    setenv("XDG_DATA_HOME", folder_.File("data").c_str(), 1);
    MorvaConfig::ResetForTesting();
    NetworkConfig::Clear();
    ASSERT_TRUE(cloud_.Start());
    cloud_.SetClock([this] { return now_.load(); });
    SetOtherString(kApiBaseUrlValueName, cloud_.BaseUrl());
    SetOtherString(kOAuthTokenUrlValueName, cloud_.TokenUrl());
  }
  void TearDown() override {
    cloud_.Stop();
    NetworkConfig::Clear();
    MorvaConfig::ResetForTesting();
    if (had_data_home_) {
      setenv("XDG_DATA_HOME", saved_data_home_.c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    SetRegistryFileForTesting(RegistryRoot::kLocalMachine, "");
    trace_.Stop();
  }

  void SetOtherString(const char16_t* name, const std::string& value) {
    RegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Create(RegistryRoot::kCurrentUser, kOtherSettingsRegistryKey, &key));
    ASSERT_EQ(ERROR_SUCCESS, key.SetString(name, Utf8ToUtf16(value)));
  }

  // The service account with the account key, its domain, Alice, Bob and an
  // outsider; the mail and calendar scopes granted.
  void RegisterAccount() {
    RegisterAccountFor(kDomain, {kMailScope, kCalendarScope});
    cloud_.AddUser(kAlice);
    cloud_.AddUser(kBob);
    cloud_.AddUser(kOutsider);
  }

  // The service account with the account key for the domain's users and
  // the scopes.
  void RegisterAccountFor(const std::string& domain, const std::vector<std::string>& scopes) {
    fake_cloud::ServiceAccount account;
    account.email = kServiceAccount;
    account.public_key_pem = KeyPem(AccountKey(), PemForm::kPublic);
    account.domains = {domain};
    account.scopes = scopes;
    ASSERT_TRUE(cloud_.RegisterServiceAccount(account));
  }

  // GET "/api/users/<user>/items": 200 "ok" for a token granted for that
  // user, else the fake's 401 or 403.
  void AddUserRoute() {
    cloud_.AddRoute("GET", "/api/users/*", [](const fake_cloud::Request& request, fake_cloud::FakeCloud& cloud) {
      const std::string rest = request.path.substr(sizeof("/api/users/") - 1);
      fake_cloud::Response refusal;
      if (!cloud.CheckAccess(request, rest.substr(0, rest.find('/')), "", &refusal)) return refusal;
      return fake_cloud::Response::Status(200, "ok");
    });
  }

  std::string ItemsUrl(const std::string& user) const { return cloud_.BaseUrl() + "/api/users/" + user + "/items"; }

  // The requests of the log to the path.
  std::vector<fake_cloud::Request> RequestsTo(const std::string& path) const {
    std::vector<fake_cloud::Request> found;
    for (const fake_cloud::Request& request : cloud_.Requests()) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }
  size_t TokenCalls() const { return RequestsTo("/token").size(); }
  // The requests of the log whose path starts with the prefix, in order.
  std::vector<fake_cloud::Request> RequestsUnder(const std::string& prefix) const {
    std::vector<fake_cloud::Request> found;
    for (const fake_cloud::Request& request : cloud_.Requests()) {
      if (request.path.rfind(prefix, 0) == 0) found.push_back(request);
    }
    return found;
  }

  // The raw target without the transport's own query keys ("vsessionid",
  // "quotaUser"): what the client asked for.
  static std::string ClientTarget(const fake_cloud::Request& request) {
    const size_t question = request.target.find('?');
    if (question == std::string::npos) return request.target;
    std::string kept;
    const std::string query = request.target.substr(question + 1);
    size_t start = 0;
    while (start <= query.size()) {
      size_t end = query.find('&', start);
      if (end == std::string::npos) end = query.size();
      const std::string pair = query.substr(start, end - start);
      if (pair.rfind("vsessionid=", 0) != 0 && pair.rfind("quotaUser=", 0) != 0) {
        kept += (kept.empty() ? "" : "&") + pair;
      }
      start = end + 1;
    }
    return request.target.substr(0, question) + (kept.empty() ? "" : "?" + kept);
  }

  // A service-account login acting for the user with the scope, on the
  // injected clock (the account key is written into the test's folder).
  RefPtr<ServiceAccountLogin> MakeScopedLogin(const std::string& user, const std::string& scope) {
    const std::string key = folder_.File("key.json");
    JsonKeyFields fields;
    fields.private_key = KeyPem(AccountKey(), PemForm::kPkcs8);
    WriteTextFile(key, JsonKeyText(fields));
    ServiceAccountLogin* login = nullptr;
    EXPECT_EQ(S_OK, ServiceAccountLogin::CreateInstance(Utf8ToUtf16(key).c_str(), &login));
    RefPtr<ServiceAccountLogin> held(login);
    if (login == nullptr) return held;
    login->SetClockForTesting([this] { return now_.load(); });
    EXPECT_EQ(S_OK, login->SetScope(Utf8ToUtf16(scope).c_str()));
    EXPECT_EQ(S_OK, login->SetUserEmail(Utf8ToUtf16(user).c_str()));
    return held;
  }

  TaskWatchdog watchdog_{std::chrono::seconds(60)};
  TempFolder folder_;
  TraceCapture trace_;
  fake_cloud::FakeCloud cloud_;
  std::atomic<int64_t> now_{kStartTime};

 private:
  std::string saved_data_home_;
  bool had_data_home_ = false;
};
