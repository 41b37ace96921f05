/*
 * Runs secret storage, a PKCS#12 load with a right and a wrong passphrase, and a signature while a
 * trace is captured, then searches the captured lines for the material those calls handled. The
 * capture has to start before the first operation, because only what is traced after that can be
 * searched. The key bytes to look for are not known beforehand, so they are fetched from the key
 * file and the loaded key once the operations are done.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pkcs12_files.h"
#include "platform/data_protection.h"
#include "platform/task_memory.h"
#include "secrets_support.h"
#include "support/temp_folder.h"
#include "support/trace_capture.h"
#include "vorlix/auth/encryption_utils.h"

namespace {

// The loop variable is unsigned so that 0xAB prints as "ab"; a negative char would widen to
// ffffffab and be cut to "ff". The buffer holds two digits and the terminator, so the format must
// yield exactly two characters.
std::string Hex(const std::string& bytes, const char* format) {
  std::string text;
  char digits[3];
  for (unsigned char byte : bytes) {
    std::snprintf(digits, sizeof(digits), format, byte);
    text += digits;
  }
  return text;
}

// With every level and category traced, the secret operations, failed ones
// included, leave no password, passphrase or key bytes in the trace.
TEST(SecretsTraceTest, TraceHoldsNoSecrets) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  TraceCapture trace;
  ASSERT_TRUE(trace.Start(folder.path()));

  const std::string password = "Tr4ce-Password-Unique";
  const std::u16string wide_password(password.begin(), password.end());
  const char passphrase[] = "Tr4ce-Passphrase-Unique";
  ASSERT_EQ(S_OK, EncryptAndSetSecret(u"admin", wide_password.c_str(), RegistryRoot::kCurrentUser));
  char16_t* secret = nullptr;
  ASSERT_EQ(S_OK, TryDecryptAndGetSecret(u"admin", RegistryRoot::kCurrentUser, &secret));
  CoTaskMemFree(secret);
  EXPECT_EQ(HR_INVALID_DATA, TryDecryptAndGetSecret(u"other", RegistryRoot::kCurrentUser, &secret));

  EVP_PKEY* rsa = EVP_RSA_gen(2048);
  ASSERT_NE(nullptr, rsa);
  const std::string p12 = folder.File("key.p12");
  ASSERT_TRUE(WritePkcs12File(p12, rsa, passphrase, Pkcs12Cipher::kAes));
  EVP_PKEY_free(rsa);
  OwnedKey key;
  ASSERT_EQ(S_OK, P12FileToRsaKey(p12.c_str(), passphrase, &key.key));
  EVP_PKEY* none = nullptr;
  EXPECT_EQ(HR_LOGIN_KEY_PASSWORD_REFUSED, P12FileToRsaKey(p12.c_str(), "Wrong-Passphrase-Unique", &none));
  BYTE* signature = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(S_OK, SignStringA("header.claims", key.key, &signature, &length));
  delete[] signature;

  std::string key_path;
  ASSERT_EQ(S_OK, GetDataProtectionKeyPath(&key_path));
  const std::string protection_key = FileBytes(key_path);
  ASSERT_EQ(kDataProtectionKeyBytes, protection_key.size());
  unsigned char* der = nullptr;
  // With a null pointer passed in, OpenSSL allocates the buffer itself, hence the OPENSSL_free
  // below.
  const int der_size = i2d_PrivateKey(key.key, &der);
  ASSERT_GT(der_size, 0);
  const std::string private_key(reinterpret_cast<char*>(der), static_cast<size_t>(der_size));
  OPENSSL_free(der);

  std::string traced;
  for (const std::string& line : trace.LinesWith("")) traced += line + "\n";
  ASSERT_NE(std::string::npos, traced.find("EncryptAndSetSecret"));  // the operations did trace
  // Short pieces are searched so that a partial dump is found too. The private key's tail is used
  // because its DER begins with structure and the public modulus.
  for (const std::string& forbidden :
       {password, std::string(passphrase), std::string("Wrong-Passphrase-Unique"), protection_key.substr(0, 8),
        Hex(protection_key.substr(0, 8), "%02x"), Hex(protection_key.substr(0, 8), "%02X"),
        private_key.substr(private_key.size() - 16), Hex(private_key.substr(private_key.size() - 16), "%02x"),
        Hex(private_key.substr(private_key.size() - 16), "%02X")}) {
    EXPECT_EQ(std::string::npos, traced.find(forbidden));
  }
}

}  // namespace
