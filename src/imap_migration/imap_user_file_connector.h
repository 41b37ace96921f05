// The user-list file connector of IMAP runs: proves before a migration that
// the run's user-list file reads and parses, and hands the diagnostics its
// IMAP users with their passwords and the destination users. Its outcome
// text is "Success" or the reason of the failure (for bad lines, each of
// them with its line number).
#pragma once

#include <string>
#include <vector>

#include "imap_migration/imap_migration_source.h"
#include "utilities/core/holders.h"
#include "utilities/validation/base_connector.h"

class IMAPMigrationConfig;
class ServerMigrationConfig;

class ImapUserFileConnector : public BaseUserFileConnector {
 public:
  // A connector over the configuration's user-list file, initialised (not
  // connected). E_INVALIDARG for a null configuration or out.
  static HRESULT CreateInstance(IMAPMigrationConfig* config, ImapUserFileConnector** connector);
  // The source registry's factory: E_INVALIDARG unless the configuration is
  // an IMAP one.
  static HRESULT CreateForRegistry(ServerMigrationConfig* config, IValidationConnector** connector);

  const char16_t* GetTitle() override { return u"Reading file with the list of users"; }
  // Reads and parses the file once: E_UNEXPECTED unless initialised, E_ABORT
  // when cancelled, E_FAIL without a file, else the reading's or the
  // parsing's result; connected on success.
  HRESULT Connect() override;
  HRESULT Disconnect() override;

  // The parsed lists, owned by the connector.
  HRESULT GetVorlixUsers(const std::vector<std::u16string>** destinations) override;
  HRESULT GetFirstVorlixUser(const char16_t** destination) override;
  // E_FAIL without a user; E_INVALIDARG without a password.
  HRESULT GetFirstImapUserAndPassword(const char16_t** imap_user, const char16_t** password);
  HRESULT GetImapUsersAndPasswords(const std::vector<std::u16string>** imap_users,
                                   const std::vector<std::u16string>** passwords);
  // The configuration with a new reference; 0x8007139F without one.
  HRESULT GetIMAPMigrationConfig(IMAPMigrationConfig** config);

 private:
  ImapUserFileConnector() = default;
  ~ImapUserFileConnector() override;

  // The outcome text of a failure: the text given, else the code's message.
  void SetFailure(HRESULT hr, const std::u16string& text);

  ImapUserList users_;
  std::u16string user_list_file_;
  bool administrator_login_ = false;
  RefPtr<IMAPMigrationConfig> config_;
};
