// The login's keys: PKCS#12 files and JSON key files (PKCS#1 and PKCS#8
// PEM), and what is refused.
#include <gtest/gtest.h>

#include <string>

#include "auth/login_support.h"
#include "secrets/pkcs12_files.h"

namespace {

using KeyTest = LoginTest;

TEST_F(KeyTest, EachKeyFormGetsATokenAndOpensTheApi) {
  struct Case {
    const char* name;
    PemForm pem;
    bool project_id;
  };
  const Case cases[] = {
      {"JSON with PKCS#8", PemForm::kPkcs8, true},
      {"JSON with PKCS#1", PemForm::kPkcs1, true},
      {"JSON without project_id", PemForm::kPkcs1, false},
  };
  for (const Case& c : cases) {
    JsonKeyFields fields;
    fields.private_key = KeyPem(AccountKey(), c.pem);
    if (!c.project_id) fields.project_id.clear();
    ServiceAccountLogin* login = nullptr;
    ASSERT_EQ(S_OK, ServiceAccountLogin::CreateInstance(Utf8ToUtf16(WriteJsonKey("form.json", fields)).c_str(), &login))
        << c.name;
    Adopt(login, kAlice, kMailScope);
    const size_t calls = TokenCalls();
    const RequestOutcome outcome = GetItems(kAlice);
    EXPECT_EQ(S_OK, outcome.hr) << c.name;
    EXPECT_EQ(VDSTATUS_OK, outcome.status) << c.name;
    EXPECT_EQ(calls + 1, TokenCalls()) << c.name;
  }

  // The PKCS#12 form, with its passphrase.
  const std::string p12 = folder_.File("key.p12");
  ASSERT_TRUE(WritePkcs12File(p12, AccountKey(), "plum tree 7", Pkcs12Cipher::kAes));
  ServiceAccountLogin* login = nullptr;
  ASSERT_EQ(S_OK, ServiceAccountLogin::CreateInstance(Utf8ToUtf16(kServiceAccount).c_str(),
                                                      Utf8ToUtf16(p12).c_str(), u"plum tree 7", &login));
  Adopt(login, kBob, kCalendarScope);
  const RequestOutcome outcome = GetItems(kBob);
  EXPECT_EQ(S_OK, outcome.hr);
  EXPECT_EQ(VDSTATUS_OK, outcome.status);
  EXPECT_EQ("ok", outcome.body);

  // A wrong password is told apart from a damaged file (a whole file that
  // is not PKCS#12), so that the run can name it.
  const std::string cut = folder_.File("cut.p12");
  WriteTextFile(cut, "not a PKCS#12 file");
  const struct {
    const char* name;
    const std::string* path;
    const char16_t* password;
    HRESULT hr;
  } refused[] = {
      {"wrong password", &p12, u"wrong", HR_LOGIN_KEY_PASSWORD_REFUSED},
      {"empty password", &p12, u"", HR_LOGIN_KEY_PASSWORD_REFUSED},
      {"not PKCS#12", &cut, u"plum tree 7", E_FAIL},
  };
  for (const auto& c : refused) {
    login = nullptr;
    EXPECT_EQ(c.hr, ServiceAccountLogin::CreateInstance(Utf8ToUtf16(kServiceAccount).c_str(),
                                                        Utf8ToUtf16(*c.path).c_str(), c.password, &login))
        << c.name;
    EXPECT_EQ(nullptr, login) << c.name;
  }
}

TEST_F(KeyTest, BadJsonKeyFilesAreRefused) {
  KeyHolder ec = NewKey(true);
  struct Case {
    const char* name;
    std::string text;
    HRESULT hr;
  };
  JsonKeyFields no_client_id;
  no_client_id.private_key = KeyPem(AccountKey(), PemForm::kPkcs8);
  no_client_id.client_id.clear();
  JsonKeyFields no_type = no_client_id;
  no_type.client_id = "1";
  no_type.type.clear();
  JsonKeyFields not_a_key = no_type;
  not_a_key.type = "service_account";
  not_a_key.private_key = "-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n";
  JsonKeyFields public_only = not_a_key;
  public_only.private_key = KeyPem(AccountKey(), PemForm::kPublic);
  JsonKeyFields ec_key = not_a_key;
  ec_key.private_key = KeyPem(ec.get(), PemForm::kPkcs8);
  const Case cases[] = {
      {"without client_id", JsonKeyText(no_client_id), MakeHresult(0x80041013)},
      {"without type", JsonKeyText(no_type), MakeHresult(0x80041013)},
      {"not JSON", "private_key=abc\n", MakeHresult(0x80041013)},
      {"a JSON array", "[1, 2]\n", MakeHresult(0x80041013)},
      {"PEM that is no key", JsonKeyText(not_a_key), HR_LOGIN_BAD_SERVICE_ACCOUNT_JSON},
      {"a public key", JsonKeyText(public_only), HR_LOGIN_BAD_SERVICE_ACCOUNT_JSON},
      {"not an RSA key", JsonKeyText(ec_key), HR_LOGIN_BAD_SERVICE_ACCOUNT_JSON},
  };
  for (const Case& c : cases) {
    const std::string path = folder_.File("bad.json");
    WriteTextFile(path, c.text);
    ServiceAccountLogin* login = reinterpret_cast<ServiceAccountLogin*>(1);
    EXPECT_EQ(c.hr, ServiceAccountLogin::CreateInstance(Utf8ToUtf16(path).c_str(), &login)) << c.name;
    EXPECT_EQ(nullptr, login) << c.name;
  }
  EXPECT_FALSE(trace_.LinesWith("Parsing the service account JSON failed with error 0x").empty());
  ServiceAccountLogin* login = nullptr;
  EXPECT_TRUE(FAILED(ServiceAccountLogin::CreateInstance(Utf8ToUtf16(folder_.File("missing.json")).c_str(), &login)));
  EXPECT_EQ(0u, cloud_.RequestCount());
}

// Key files that are nearly right hold the whole private key: the refusal
// traces why, never the file's text.
TEST_F(KeyTest, MalformedKeyFilesLeaveNoKeyInTheTrace) {
  JsonKeyFields fields;
  fields.private_key = KeyPem(AccountKey(), PemForm::kPkcs8);
  const std::string whole = JsonKeyText(fields);
  std::string trailing_comma = whole;
  trailing_comma.insert(trailing_comma.rfind('}'), ",");
  JsonKeyFields no_client_id = fields;
  no_client_id.client_id.clear();
  std::string numeric_client_id = whole;
  const std::string quoted_id = "\"" + fields.client_id + "\"";
  numeric_client_id.replace(numeric_client_id.find(quoted_id), quoted_id.size(), fields.client_id);
  JsonKeyFields no_type = fields;
  no_type.type.clear();
  const std::pair<const char*, std::string> shapes[] = {
      {"a trailing comma", trailing_comma},
      {"without client_id", JsonKeyText(no_client_id)},
      {"client_id as a number", numeric_client_id},
      {"without type", JsonKeyText(no_type)},
  };
  for (const auto& [name, text] : shapes) {
    const std::string path = folder_.File("shape.json");
    WriteTextFile(path, text);
    ServiceAccountLogin* login = nullptr;
    EXPECT_EQ(MakeHresult(0x80041013), ServiceAccountLogin::CreateInstance(Utf8ToUtf16(path).c_str(), &login)) << name;
    EXPECT_EQ(nullptr, login) << name;
  }
  // Each refusal is traced with the size of what was read and no content.
  EXPECT_EQ(4u, trace_.LinesWith("the input holds secrets and is not traced").size());
  EXPECT_EQ(1u, trace_.LinesWith("JSON Reader Parse failed: Line ").size());
  const std::string trace = trace_.Text();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(std::string::npos, trace.find("PRIVATE KEY"));
  const std::string& pem = fields.private_key;
  // Every line of the key's body.
  for (size_t line = pem.find('\n'); line != std::string::npos && line + 41 < pem.size();
       line = pem.find('\n', line + 1)) {
    const std::string piece = pem.substr(line + 1, 40);
    if (piece.find('-') != std::string::npos) continue;
    EXPECT_EQ(std::string::npos, trace.find(piece)) << "traced: " << piece;
  }
  EXPECT_EQ(std::string::npos, trace.find(fields.client_id));
}

// Token answers that are not quite right still carry the token: the refusal
// traces no part of the answer.
TEST_F(KeyTest, BadTokenAnswersLeaveNoTokenInTheTrace) {
  MakeLogin(kAlice);
  const char* answers[] = {
      R"({"access_token":"tok-SECRET-without-type","expires_in":3600})",
      R"({"access_token":"tok-SECRET-text-expiry","token_type":"Bearer","expires_in":"3600"})",
      R"({"access_token":"tok-SECRET-cut-short","token_type":"Bearer",)",
  };
  for (const char* answer : answers) {
    cloud_.Script("POST", "/token", fake_cloud::Response::Status(200, answer));
    HRESULT hr = S_OK;
    EXPECT_EQ("", AccessToken(&hr)) << answer;
    EXPECT_TRUE(FAILED(hr)) << answer;
  }
  EXPECT_EQ(3u, trace_.LinesWith("the input holds secrets and is not traced").size());
  const std::string trace = trace_.Text();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(std::string::npos, trace.find("tok-SECRET")) << trace;
}

TEST_F(KeyTest, UnknownKeyIsRefusedByTheService) {
  KeyHolder other = NewKey();
  JsonKeyFields fields;
  fields.private_key = KeyPem(other.get(), PemForm::kPkcs8);
  ServiceAccountLogin* login = nullptr;
  ASSERT_EQ(S_OK, ServiceAccountLogin::CreateInstance(Utf8ToUtf16(WriteJsonKey("other.json", fields)).c_str(), &login));
  Adopt(login, kAlice, kMailScope);
  HRESULT hr = S_OK;
  EXPECT_EQ("", AccessToken(&hr));
  EXPECT_EQ(MakeHresult(0x80041001), hr);
  EXPECT_FALSE(trace_.LinesWith("error=invalid_grant, error_description=Invalid JWT Signature.").empty());
  const RequestOutcome outcome = GetItems(kAlice);
  EXPECT_EQ(14, outcome.login_error);
  EXPECT_TRUE(RequestsTo("/api/users/alice@tessaly.test/items").empty());
}

}  // namespace
