#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

#include "pkcs12_files.h"
#include "secrets_support.h"
#include "support/temp_folder.h"
#include "vorlix/auth/encryption_utils.h"

namespace {

constexpr char kPassphrase[] = "notasecret-but-long";

class KeySigningTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    rsa_key_ = EVP_RSA_gen(2048);
    ec_key_ = EVP_EC_gen("P-256");
  }
  static void TearDownTestSuite() {
    EVP_PKEY_free(rsa_key_);
    EVP_PKEY_free(ec_key_);
  }
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    ASSERT_NE(nullptr, rsa_key_);
    ASSERT_NE(nullptr, ec_key_);
  }
  std::string MakeFile(const std::string& name, EVP_PKEY* key, Pkcs12Cipher cipher) {
    const std::string path = folder_.File(name);
    EXPECT_TRUE(WritePkcs12File(path, key, kPassphrase, cipher));
    return path;
  }

  static EVP_PKEY* rsa_key_;
  static EVP_PKEY* ec_key_;
  TempFolder folder_;
};

EVP_PKEY* KeySigningTest::rsa_key_ = nullptr;
EVP_PKEY* KeySigningTest::ec_key_ = nullptr;

TEST_F(KeySigningTest, AesAndLegacyRc2FilesLoadTheirKey) {
  for (const Pkcs12Cipher cipher : {Pkcs12Cipher::kAes, Pkcs12Cipher::kLegacyRc2}) {
    SCOPED_TRACE(static_cast<int>(cipher));
    const std::string path = MakeFile("key.p12", rsa_key_, cipher);
    OwnedKey any;
    ASSERT_EQ(S_OK, P12FileToPrivateKey(path.c_str(), kPassphrase, &any.key));
    EXPECT_EQ(1, EVP_PKEY_eq(any.key, rsa_key_));
    OwnedKey rsa;
    ASSERT_EQ(S_OK, P12FileToRsaKey(path.c_str(), kPassphrase, &rsa.key));
    EXPECT_EQ(1, EVP_PKEY_eq(rsa.key, rsa_key_));
    EXPECT_EQ(0u, ERR_peek_error());
  }
}

TEST_F(KeySigningTest, UnusableFilesFail) {
  const std::string good = MakeFile("good.p12", rsa_key_, Pkcs12Cipher::kAes);
  WriteBytes(folder_.File("text.p12"), "-----BEGIN PRIVATE KEY-----\nnot pkcs12\n");
  WriteBytes(folder_.File("empty.p12"), "");
  std::string truncated = FileBytes(good);
  truncated.resize(truncated.size() / 2);
  WriteBytes(folder_.File("truncated.p12"), truncated);
  // A whole file that refuses the password says so; any other file fails.
  const struct {
    std::string path;
    const char* passphrase;
    HRESULT expected;
  } cases[] = {
      {good, "wrong passphrase", HR_LOGIN_KEY_PASSWORD_REFUSED},
      {good, "", HR_LOGIN_KEY_PASSWORD_REFUSED},
      {folder_.File("text.p12"), kPassphrase, E_FAIL},
      {folder_.File("empty.p12"), kPassphrase, E_FAIL},
      {folder_.File("truncated.p12"), kPassphrase, E_FAIL},
      {folder_.File("missing.p12"), kPassphrase, E_FAIL},
      {folder_.path(), kPassphrase, E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " / " + c.passphrase);
    EVP_PKEY* key = reinterpret_cast<EVP_PKEY*>(0x1);
    EXPECT_EQ(c.expected, P12FileToPrivateKey(c.path.c_str(), c.passphrase, &key));
    EXPECT_EQ(nullptr, key);
    EXPECT_EQ(c.expected, P12FileToRsaKey(c.path.c_str(), c.passphrase, &key));
    EXPECT_EQ(nullptr, key);
    EXPECT_EQ(0u, ERR_peek_error());  // the error queue is left clean
  }
  EVP_PKEY* key = nullptr;
  EXPECT_EQ(E_INVALIDARG, P12FileToPrivateKey(nullptr, kPassphrase, &key));
  EXPECT_EQ(E_INVALIDARG, P12FileToPrivateKey(good.c_str(), nullptr, &key));
  EXPECT_EQ(E_INVALIDARG, P12FileToPrivateKey(good.c_str(), kPassphrase, nullptr));
  EXPECT_EQ(E_INVALIDARG, P12FileToRsaKey(good.c_str(), kPassphrase, nullptr));
}

TEST_F(KeySigningTest, EcKeyIsNoRsaKey) {
  const std::string path = MakeFile("ec.p12", ec_key_, Pkcs12Cipher::kAes);
  OwnedKey any;
  ASSERT_EQ(S_OK, P12FileToPrivateKey(path.c_str(), kPassphrase, &any.key));
  EXPECT_EQ(EVP_PKEY_EC, EVP_PKEY_get_base_id(any.key));
  EVP_PKEY* rsa = reinterpret_cast<EVP_PKEY*>(0x1);
  EXPECT_EQ(E_FAIL, P12FileToRsaKey(path.c_str(), kPassphrase, &rsa));
  EXPECT_EQ(nullptr, rsa);
  BYTE* signature = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(E_INVALIDARG, SignStringA("x", any.key, &signature, &length));
}

bool Verifies(EVP_PKEY* key, const std::string& text, const BYTE* signature, uint32_t length) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_PKEY_CTX* key_context = nullptr;
  const bool ok = EVP_DigestVerifyInit(context, &key_context, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) == 1 &&
                  EVP_DigestVerify(context, signature, length, reinterpret_cast<const unsigned char*>(text.data()),
                                   text.size()) == 1;
  EVP_MD_CTX_free(context);
  ERR_clear_error();
  return ok;
}

TEST_F(KeySigningTest, SignaturesAreModulusLongPkcs1OverSha256) {
  const std::string path = MakeFile("key.p12", rsa_key_, Pkcs12Cipher::kLegacyRc2);
  OwnedKey key;
  ASSERT_EQ(S_OK, P12FileToRsaKey(path.c_str(), kPassphrase, &key.key));
  for (const std::string& text : {std::string(""), std::string("eyJhbGciOiJSUzI1NiJ9.eyJpc3MiOiJ4In0")}) {
    BYTE* raw = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(S_OK, SignStringA(text.c_str(), key.key, &raw, &length));
    std::unique_ptr<BYTE[]> signature(raw);
    EXPECT_EQ(256u, length);
    EXPECT_TRUE(Verifies(rsa_key_, text, signature.get(), length));
    EXPECT_FALSE(Verifies(rsa_key_, text + "x", signature.get(), length));
    // PKCS #1 v1.5 is deterministic: the same text signs the same.
    BYTE* again = nullptr;
    uint32_t again_length = 0;
    ASSERT_EQ(S_OK, SignStringA(text.c_str(), key.key, &again, &again_length));
    std::unique_ptr<BYTE[]> second(again);
    EXPECT_EQ(0, memcmp(signature.get(), second.get(), length));
  }
  BYTE* signature = reinterpret_cast<BYTE*>(0x1);
  uint32_t length = 7;
  EXPECT_EQ(E_INVALIDARG, SignStringA(nullptr, key.key, &signature, &length));
  EXPECT_EQ(nullptr, signature);
  EXPECT_EQ(0u, length);
  EXPECT_EQ(E_INVALIDARG, SignStringA("x", nullptr, &signature, &length));
  EXPECT_EQ(E_INVALIDARG, SignStringA("x", key.key, nullptr, &length));
  EXPECT_EQ(E_INVALIDARG, SignStringA("x", key.key, &signature, nullptr));
}

}  // namespace
