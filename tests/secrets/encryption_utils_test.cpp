#include "vorlix/auth/encryption_utils.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/task_memory.h"
#include "secrets_support.h"

namespace {

constexpr char16_t kProductKey[] = u"Software\\Vorlix\\Vorlix Calvane Migration";
constexpr char16_t kSalt[] = u"imap-admin@example.com";
constexpr char16_t kPassword[] = u"Pa55-w\u00f6rd \u2603 long enough";

// The stored secret read back; the HRESULT of the load in *hr.
std::u16string Load(const char16_t* salt, HRESULT* hr) {
  char16_t* secret = nullptr;
  *hr = TryDecryptAndGetSecret(salt, RegistryRoot::kCurrentUser, &secret);
  std::u16string text = secret != nullptr ? secret : u"";
  CoTaskMemFree(secret);
  return text;
}

// The stored value's type and bytes.
DWORD StoredValue(DWORD* type, std::vector<BYTE>* bytes) {
  RegistryKey key;
  const DWORD error = RegistryKey::Open(RegistryRoot::kCurrentUser, kProductKey, &key);
  return error != ERROR_SUCCESS ? error : key.QueryRawValue(u"AdminPassword", type, bytes);
}

void StoreRaw(const std::vector<BYTE>& bytes) {
  RegistryKey key;
  ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Create(RegistryRoot::kCurrentUser, kProductKey, &key));
  ASSERT_EQ(ERROR_SUCCESS, key.SetRawValue(u"AdminPassword", 1, bytes));
}

class EncryptionUtilsTest : public SecretsTest {};

TEST_F(EncryptionUtilsTest, GenerateSaltIsFixedByTheSaltTextAlone) {
  const struct {
    const char16_t* text;
    std::array<BYTE, kSaltBytes> bytes;
  } cases[] = {
      {u"a", {0x76, 0xFA, 0x0C, 0x99, 0x85, 0xAE, 0x67, 0xBB, 0x72, 0xF3, 0x6E, 0x3C, 0x3A, 0xF5, 0x4F, 0xA5}},
      {u"imap-admin@example.com",
       {0x11, 0xEE, 0x29, 0xB3, 0x90, 0xF1, 0x35, 0x5E, 0x24, 0xDE, 0x69, 0x0B, 0xA3, 0x9F, 0xD2, 0x30}},
      {u"Z\u00fcrich \u2603",
       {0xFE, 0x7D, 0xCF, 0xBB, 0x49, 0x67, 0x49, 0xB9, 0x70, 0x6C, 0x3A, 0xB2, 0x48, 0xF8, 0xD4, 0x4E}},
  };
  for (const auto& c : cases) {
    std::array<BYTE, kSaltBytes> entropy{};
    ASSERT_EQ(S_OK, GenerateSalt(c.text, entropy.data()));
    EXPECT_EQ(c.bytes, entropy) << Utf16ToUtf8(c.text);
  }
  BYTE entropy[kSaltBytes];
  EXPECT_EQ(E_INVALIDARG, GenerateSalt(u"", entropy));
  EXPECT_EQ(E_INVALIDARG, GenerateSalt(nullptr, entropy));
  EXPECT_EQ(E_INVALIDARG, GenerateSalt(u"a", nullptr));
}

TEST_F(EncryptionUtilsTest, StoredPasswordRoundTripsAsRawBytesUnderTheStringType) {
  ASSERT_EQ(S_OK, EncryptAndSetSecret(kSalt, kPassword, RegistryRoot::kCurrentUser));
  HRESULT hr = E_FAIL;
  EXPECT_EQ(kPassword, Load(kSalt, &hr));
  EXPECT_EQ(S_OK, hr);

  DWORD type = 0;
  std::vector<BYTE> bytes;
  ASSERT_EQ(ERROR_SUCCESS, StoredValue(&type, &bytes));
  EXPECT_EQ(1u, type);  // REG_SZ
  const size_t n = std::u16string_view(kPassword).size();
  EXPECT_EQ(2 * n + 31, bytes.size());
  // Not the clear text in any form.
  const std::string settings = FileBytes(SettingsPath());
  EXPECT_EQ(std::string::npos, settings.find("Pa55"));
  EXPECT_EQ(std::string::npos, settings.find(std::string("P\0a\0", 4)));

  // Storing again replaces the value; the newest password is read.
  ASSERT_EQ(S_OK, EncryptAndSetSecret(kSalt, u"x", RegistryRoot::kCurrentUser));
  EXPECT_EQ(u"x", Load(kSalt, &hr));
}

TEST_F(EncryptionUtilsTest, ProtectedBytesTooFailEveryOtherWay) {
  std::vector<BYTE> protected_bytes;
  ASSERT_EQ(S_OK, Encrypt(kSalt, kPassword, &protected_bytes));
  char16_t* secret = nullptr;
  ASSERT_EQ(S_OK, Decrypt(kSalt, protected_bytes.data(), static_cast<DWORD>(protected_bytes.size()), &secret));
  EXPECT_EQ(std::u16string(kPassword), secret);
  CoTaskMemFree(secret);
  secret = reinterpret_cast<char16_t*>(0x1);
  EXPECT_EQ(HR_INVALID_DATA,
            Decrypt(u"other", protected_bytes.data(), static_cast<DWORD>(protected_bytes.size()), &secret));
  EXPECT_EQ(nullptr, secret);
  EXPECT_EQ(E_INVALIDARG, Decrypt(kSalt, protected_bytes.data(), 0, &secret));
  EXPECT_EQ(E_INVALIDARG, Decrypt(kSalt, nullptr, 4, &secret));
  EXPECT_EQ(E_INVALIDARG, Decrypt(u"", protected_bytes.data(), 4, &secret));
  EXPECT_EQ(E_INVALIDARG, Decrypt(kSalt, protected_bytes.data(), 4, nullptr));
  EXPECT_EQ(E_INVALIDARG, Encrypt(kSalt, u"", &protected_bytes));
  EXPECT_TRUE(protected_bytes.empty());
  EXPECT_EQ(E_INVALIDARG, Encrypt(kSalt, kPassword, nullptr));
}

TEST_F(EncryptionUtilsTest, FailedLoadsLeaveTheStoredValueUntouched) {
  ASSERT_EQ(S_OK, EncryptAndSetSecret(kSalt, kPassword, RegistryRoot::kCurrentUser));
  DWORD type = 0;
  std::vector<BYTE> stored;
  ASSERT_EQ(ERROR_SUCCESS, StoredValue(&type, &stored));
  HRESULT hr = S_OK;

  // Another salt text.
  std::string settings = FileBytes(SettingsPath());
  EXPECT_EQ(u"", Load(u"someone-else@example.com", &hr));
  EXPECT_EQ(MakeHresult(0x8007000D), hr);
  EXPECT_EQ(settings, FileBytes(SettingsPath()));

  // Each flipped byte.
  for (size_t i = 0; i < stored.size(); i += 7) {
    std::vector<BYTE> changed = stored;
    changed[i] ^= 0x20;
    StoreRaw(changed);
    settings = FileBytes(SettingsPath());
    EXPECT_EQ(u"", Load(kSalt, &hr));
    EXPECT_EQ(MakeHresult(0x8007000D), hr) << i;
    EXPECT_EQ(settings, FileBytes(SettingsPath()));
  }

  // Another settings root: without a key, then with a key of its own.
  UseRoot("other");
  StoreRaw(stored);
  settings = FileBytes(SettingsPath());
  EXPECT_EQ(u"", Load(kSalt, &hr));
  EXPECT_EQ(MakeHresult(0x8007000D), hr);
  ASSERT_EQ(S_OK, EncryptAndSetSecret(u"other-admin", u"other", RegistryRoot::kCurrentUser));
  StoreRaw(stored);
  settings = FileBytes(SettingsPath());
  EXPECT_EQ(u"", Load(kSalt, &hr));
  EXPECT_EQ(MakeHresult(0x8007000D), hr);
  EXPECT_EQ(settings, FileBytes(SettingsPath()));
}

TEST_F(EncryptionUtilsTest, MissingValueIsFalseAndMissingKeyNotFound) {
  HRESULT hr = S_OK;
  EXPECT_EQ(u"", Load(kSalt, &hr));
  EXPECT_EQ(MakeHresult(0x80070002), hr);
  RegistryKey key;
  ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Create(RegistryRoot::kCurrentUser, kProductKey, &key));
  ASSERT_EQ(ERROR_SUCCESS, key.SetDword(u"DisableOverloadProtection", 0));
  EXPECT_EQ(u"", Load(kSalt, &hr));
  EXPECT_EQ(S_FALSE, hr);
  // An empty stored value is not a password.
  StoreRaw({});
  EXPECT_EQ(u"", Load(kSalt, &hr));
  EXPECT_EQ(MakeHresult(0x8007000D), hr);
}

TEST_F(EncryptionUtilsTest, BadInputChangesNoFile) {
  ASSERT_EQ(S_OK, EncryptAndSetSecret(kSalt, kPassword, RegistryRoot::kCurrentUser));
  const std::string settings = FileBytes(SettingsPath());
  const std::string key = FileBytes(KeyPath());
  const struct {
    const char16_t* salt;
    const char16_t* secret;
  } cases[] = {{nullptr, kPassword}, {u"", kPassword}, {kSalt, nullptr}, {kSalt, u""}, {nullptr, nullptr}};
  for (const auto& c : cases) {
    EXPECT_EQ(E_INVALIDARG, EncryptAndSetSecret(c.salt, c.secret, RegistryRoot::kCurrentUser));
  }
  char16_t* secret = reinterpret_cast<char16_t*>(0x1);
  EXPECT_EQ(E_INVALIDARG, TryDecryptAndGetSecret(u"", RegistryRoot::kCurrentUser, &secret));
  EXPECT_EQ(nullptr, secret);
  EXPECT_EQ(E_INVALIDARG, TryDecryptAndGetSecret(nullptr, RegistryRoot::kCurrentUser, &secret));
  EXPECT_EQ(E_INVALIDARG, TryDecryptAndGetSecret(kSalt, RegistryRoot::kCurrentUser, nullptr));
  EXPECT_EQ(settings, FileBytes(SettingsPath()));
  EXPECT_EQ(key, FileBytes(KeyPath()));

  // A root the program may not write.
  EXPECT_EQ(E_ACCESSDENIED, EncryptAndSetSecret(kSalt, kPassword, RegistryRoot::kLocalMachine));
  EXPECT_EQ(settings, FileBytes(SettingsPath()));
}

TEST_F(EncryptionUtilsTest, FailedStoreKeepsTheStoredPassword) {
  ASSERT_EQ(S_OK, EncryptAndSetSecret(kSalt, kPassword, RegistryRoot::kCurrentUser));
  const std::string settings = FileBytes(SettingsPath());
  const std::string key = FileBytes(KeyPath());
  WriteBytes(KeyPath(), key.substr(0, 31));  // a damaged key
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT),
            EncryptAndSetSecret(kSalt, u"new password", RegistryRoot::kCurrentUser));
  EXPECT_EQ(settings, FileBytes(SettingsPath()));
  WriteBytes(KeyPath(), key);
  HRESULT hr = E_FAIL;
  EXPECT_EQ(kPassword, Load(kSalt, &hr));
}

}  // namespace
