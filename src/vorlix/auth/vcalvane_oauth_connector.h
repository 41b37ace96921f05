// The validation connector that proves the cloud service can be reached: a
// GET of the API host's connectivity probe, without authorisation; any HTTP
// answer counts as success. It keeps the run's service-account credentials
// for the destination validators.
#pragma once

#include <string>

#include "platform/hresult.h"
#include "utilities/validation/base_connector.h"

// The run's service-account credentials: the JSON key file, or the account's
// e-mail with its PKCS#12 key file and that file's password.
struct ServiceAccountCredentials {
  std::u16string json_key_path;
  std::u16string service_account_email;
  std::u16string key_path;
  std::u16string key_password;

  ~ServiceAccountCredentials();
};

class VCalvaneOAuthConnector : public BaseConnector {
 public:
  // E_INVALIDARG for a null out; the connector comes back initialised.
  static HRESULT CreateInstance(const ServiceAccountCredentials& credentials, VCalvaneOAuthConnector** out);

  const char16_t* GetTitle() override { return u"Connecting to Vorlix Tessaly server"; }
  int32_t GetConnectorType() override { return kConnectorCloudServiceAccount; }
  // 0x8007139F unless initialised; E_ABORT once cancelled; the probe's
  // failure, or S_OK (connected) for any answer.
  HRESULT Connect() override;
  HRESULT Disconnect() override;

  const ServiceAccountCredentials& credentials() const { return credentials_; }

 private:
  VCalvaneOAuthConnector() = default;
  HRESULT Init(const ServiceAccountCredentials& credentials);

  ServiceAccountCredentials credentials_;
  std::u16string probe_url_;
};
