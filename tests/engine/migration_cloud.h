// The fake cloud as a migration run meets it: started on 127.0.0.1 with the
// run's service account (the migration's scopes, acting for one domain),
// the service hosts pointed at it, and the account's JSON key written to a
// file.
#pragma once

#include <string>

#include "auth/auth_support.h"
#include "fakes/cloud/fake_cloud.h"
#include "platform/registry.h"
#include "vorlix/auth/migration_scopes.h"
#include "vorlix/transport/product_registry_key.h"
#include "vorlix/transport/service_url.h"

inline bool SetOtherSetting(const char16_t* name, const std::string& value) {
  RegistryKey key;
  return RegistryKey::Create(RegistryRoot::kCurrentUser, kOtherSettingsRegistryKey, &key) == ERROR_SUCCESS &&
         key.SetString(name, Utf8ToUtf16(value)) == ERROR_SUCCESS;
}

// False when a step fails.
inline bool StartMigrationCloud(fake_cloud::FakeCloud* cloud, const std::string& domain, const std::string& key_path) {
  MorvaConfig::ResetForTesting();
  NetworkConfig::Clear();
  if (!cloud->Start()) return false;
  fake_cloud::ServiceAccount account;
  account.email = kServiceAccount;
  account.public_key_pem = KeyPem(AccountKey(), PemForm::kPublic);
  account.domains = {domain};
  for (const char16_t* scope : kMigrationScopes) account.scopes.push_back(Utf16ToUtf8(scope));
  if (!cloud->RegisterServiceAccount(account) || !SetOtherSetting(kApiBaseUrlValueName, cloud->BaseUrl()) ||
      !SetOtherSetting(kOAuthTokenUrlValueName, cloud->TokenUrl())) {
    return false;
  }
  JsonKeyFields fields;
  fields.private_key = KeyPem(AccountKey(), PemForm::kPkcs8);
  WriteTextFile(key_path, JsonKeyText(fields));
  return true;
}

inline void StopMigrationCloud(fake_cloud::FakeCloud* cloud) {
  cloud->Stop();
  NetworkConfig::Clear();
  MorvaConfig::ResetForTesting();
}
