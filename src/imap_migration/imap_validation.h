// The IMAP side of a run's diagnostics: a connector that holds the IMAP
// server settings (it makes no connection: the logins are the validator's),
// the validator that logs each listed user, or the administrator, on to the
// IMAP server and reports which logins fail and why, and the factory of
// the IMAP slot's validation provider.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"
#include "utilities/validation/base_connector.h"
#include "utilities/validation/base_validator.h"

class IMAPMigrationConfig;
class IValidationProvider;
class ImapUserFileConnector;
class ServerMigrationConfig;

class ImapServerConnector : public BaseConnector {
 public:
  // Created and initialised (Init).
  static HRESULT CreateInstance(const char16_t* server, int32_t port, int32_t security,
                                const char16_t* administrator_id, const char16_t* administrator_password,
                                ImapServerConnector** out);
  // 0x8007139F unless just created; E_INVALIDARG for a null server. The
  // administrator is kept only when both its id and password are given.
  HRESULT Init(const char16_t* server, int32_t port, int32_t security, const char16_t* administrator_id,
               const char16_t* administrator_password);

  const char16_t* GetTitle() override { return u"Connecting to IMAP server"; }
  int32_t GetConnectorType() override { return kConnectorImapServer; }
  // E_UNEXPECTED unless initialised; cancelled: E_ABORT; else "Success"
  // and connected, whether the server can be reached or not.
  HRESULT Connect() override;
  HRESULT Disconnect() override;

  // Null when no administrator was kept.
  const char16_t* administrator_id() const { return administrator_id_.get(); }
  const char16_t* administrator_password() const { return administrator_password_.get(); }

 private:
  ImapServerConnector() = default;
  ~ImapServerConnector() override;

  CoTaskMemStringW server_;
  int32_t port_ = 0;
  int32_t security_ = 0;
  CoTaskMemStringW administrator_id_;
  CoTaskMemStringW administrator_password_;
};

class ImapUserConfigurationValidator : public BaseValidator {
 public:
  static HRESULT CreateInstance(ImapUserConfigurationValidator** out);

  const char16_t* GetTitle() override { return u"Validating IMAP user configuration information"; }
  // Keeps connectors of types 1, 2 and 3 (each replacing an earlier one of
  // its type); others are ignored.
  HRESULT AttachConnector(IValidationConnector* connector) override;
  // Logs on the administrator (when it logs on for the users) or the listed
  // users, the first 10 unless all users are asked for. Each run starts with
  // an empty outcome text: "Success", or a line per failing user (one
  // summary when all failed alike) and the last failure's code.
  // 0x8007139F without a user-list connector.
  HRESULT Validate(bool all_users) override;
  HRESULT ValidateAdminUser();

 private:
  ImapUserConfigurationValidator() = default;
  ~ImapUserConfigurationValidator() override;

  // One login attempt and its disconnect.
  static HRESULT TryLogin(const char16_t* user, IMAPMigrationConfig* config);
  // "Success" when no line was written; E_UNEXPECTED otherwise.
  HRESULT FinishWithoutFailure();

  RefPtr<ImapServerConnector> server_;
  RefPtr<ImapUserFileConnector> user_list_;
  RefPtr<IValidationConnector> destination_;
};

class ImapConfigValidationProvider {
 public:
  // The provider with, in order, the IMAP server connector, the user-list
  // connector, the validator and the destination's service-account
  // connector. A failure releases what was made and is returned.
  static HRESULT CreateInstance(ServerMigrationConfig* config, IValidationProvider** out);
};
